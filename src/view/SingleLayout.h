#pragma once

#include "view/Layout.h"

// One page, the current one, fitted to the view and centred along the other
// axis. Moves by whole pages; no pixel scrolling, zoom, columns or offset.
class SingleLayout : public Layout {
public:
    SingleLayout(ResourceManager *res, ViewSlot slot, int page);
    ~SingleLayout() override;

    void advance_invisible_hit(bool forward) override;
    void render(QPainter *painter) override;
    bool page_visible(int page) const override;
    PageLocation get_location_at(int x, int y) const override;

private:
    // The page's rectangle in the view; render and get_location_at share it
    // so a click maps back onto the drawn page.
    QRect page_geometry(int page) const;
};
