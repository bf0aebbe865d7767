#pragma once

#include "view/Layout.h"

#include <QRect>

// The presenter's own view: the current page (the slide the audience sees)
// large, and the next page (the preview) smaller beside or below it. The
// slide and the preview have view slots of their own, so that neither evicts
// the images of the main slot (the other layouts and the presentation
// window). Moves by whole pages like the single layout.
class PresenterLayout : public Layout {
public:
    PresenterLayout(ResourceManager *res, int page);
    ~PresenterLayout() override;

    void rebuild(bool clamp) override;
    void resize(int width, int height) override;
    void advance_invisible_hit(bool forward) override;
    void render(QPainter *painter) override;
    bool page_visible(int page) const override;
    PageLocation get_location_at(int x, int y) const override;

private:
    // The parts of the view given to the slide and to the preview, from the
    // arrangement decided at the last resize.
    QSize slide_area() const;
    QRect preview_area() const;
    // Where the slide of page p is drawn inside the slide area; empty for a
    // page outside the document. Its width is also what prefetching asks for.
    QRect slide_rect(int p) const;
    // Where the preview of page p is drawn; for a page beyond the document
    // the whole preview area, so that a click there still maps somewhere.
    QRect preview_rect(int p) const;

    float slide_ratio = 0;
    float effective_ratio = 0;
    bool side_by_side = true;
};
