#include "view/PresenterLayout.h"

#include "config/Config.h"
#include "document/ResourceManager.h"
#include "view/HitStore.h"

#include <QPainter>

PresenterLayout::PresenterLayout(ResourceManager *res, int view_index, int page)
    : Layout(res, view_index, page) {
    slide_ratio = Config::get_instance()->get_value("Settings/presenter_slide_ratio").toFloat();
    effective_ratio = slide_ratio;
    rebuild(true);
}

PresenterLayout::~PresenterLayout() {}

void PresenterLayout::rebuild(bool clamp) {
    Layout::rebuild(clamp);
    // A rotation or a reload changes the aspects the arrangement rests on.
    resize(width, height);
}

// Side by side or stacked, whichever gives the slide the larger area; the
// first page stands for the document. The ratio is narrowed when the slide
// area would be wider (or taller) than the widest (or narrowest) page needs,
// so that the preview gets the room instead.
void PresenterLayout::resize(int w, int h) {
    Layout::resize(w, h);
    side_by_side = true;
    effective_ratio = slide_ratio;
    const float pa = res->get_page_aspect(0, true);
    if (width <= 0 || height <= 0 || !(pa > 0)) {
        return;
    }
    const int a = static_cast<int>(slide_ratio * width);
    const int b = static_cast<int>(slide_ratio * height);

    const float ah = static_cast<float>(a) / height;
    long long side_w = a;
    long long side_h = static_cast<int>(a / pa);
    if (ah > pa) {
        side_w = static_cast<int>(height * pa);
        side_h = height;
    }

    // A view too low for a stacked slide of a pixel gives it no area.
    const float av = b > 0 ? static_cast<float>(width) / b : 0;
    long long stacked_w = 0;
    long long stacked_h = 0;
    if (b > 0) {
        stacked_w = width;
        stacked_h = static_cast<int>(width / pa);
        if (av > pa) {
            stacked_w = static_cast<int>(pa * b);
            stacked_h = b;
        }
    }

    if (side_w * side_h > stacked_w * stacked_h) {
        const float widest = res->get_max_aspect(true);
        if (ah > widest) {
            effective_ratio = height * widest / width;
        }
    } else {
        side_by_side = false;
        const float narrowest = res->get_min_aspect(true);
        if (b > 0 && narrowest > av) {
            effective_ratio = (width / narrowest) / height;
        }
    }
}

void PresenterLayout::advance_invisible_hit(bool forward) {
    // As in the single layout: every hit of the slide is visible.
    step_to_page_with_hits(forward);
}

void PresenterLayout::render(QPainter *painter) {
    // Before the first resize there is nothing to arrange, and requests at
    // width 0 would only waste renders.
    if (width <= 0 || height <= 0) {
        return;
    }
    const int p = page;
    const int preview_slot = view_index + 1;
    const QRect slide = slide_rect(p);
    if (!slide.isEmpty()) {
        draw_page_image(painter, p, slide.x(), slide.y(), slide.width(), slide.height(), view_index,
                        view_index);
        const float scale = slide.width() / res->get_page_width(p, true);
        if (search_visible) {
            draw_hits(painter, p, slide.topLeft(), scale);
        }
        draw_selection(painter, p, slide.topLeft(), scale);
    }
    // Beyond the last page the preview area stays empty.
    if (res->get_page_aspect(p + 1, true) > 0) {
        const QRect preview = preview_rect(p + 1);
        if (!preview.isEmpty()) {
            draw_page_image(painter, p + 1, preview.x(), preview.y(), preview.width(),
                            preview.height(), preview_slot, preview_slot);
            const float scale = preview.width() / res->get_page_width(p + 1, true);
            if (search_visible) {
                draw_hits(painter, p + 1, preview.topLeft(), scale);
            }
            draw_selection(painter, p + 1, preview.topLeft(), scale);
        }
    }

    // Only the slide slot is prefetched: a page turn needs the next slide at
    // once, while the preview may come a moment later.
    const int prefetch = prefetch_pages();
    for (int i = 1; i <= prefetch; i++) {
        for (int q : {p + i, p - i}) {
            if (res->get_page(q, device_width(slide_rect(q).width()), ViewSlot(view_index)) !=
                nullptr) {
                res->unlock_page(q);
            }
        }
    }
    // One more page after: the preview of the last slide kept.
    collapse_around(p, p + 1, view_index);
    collapse_around(p, p + 1, preview_slot);
}

bool PresenterLayout::page_visible(int q) const {
    return q == page || q == page + 1;
}

PageLocation PresenterLayout::get_location_at(int x, int y) const {
    auto fractions = [&](const QRect &r, int p) {
        // An empty rectangle (no view size yet) must not divide by zero;
        // the point is then beside the page.
        const float u = r.width() > 0 ? (x - r.x()) / static_cast<float>(r.width()) : -1.0f;
        const float v = r.height() > 0 ? (y - r.y()) / static_cast<float>(r.height()) : -1.0f;
        return location_from_display(p, u, v);
    };
    const PageLocation on_slide = fractions(slide_rect(page), page);
    if (on_slide.x >= 0 && on_slide.x <= 1 && on_slide.y >= 0 && on_slide.y <= 1) {
        return on_slide;
    }
    // Anything else counts as the preview, which may lie beyond the document:
    // then nothing there has links or text.
    return fractions(preview_rect(page + 1), page + 1);
}

// Products in float, truncated.
QSize PresenterLayout::slide_area() const {
    if (side_by_side) {
        return QSize(static_cast<int>(width * effective_ratio), height);
    }
    return QSize(width, static_cast<int>(height * effective_ratio));
}

QRect PresenterLayout::preview_area() const {
    const QSize slide = slide_area();
    if (side_by_side) {
        return QRect(slide.width() + useless_gap, 0, width - (useless_gap + slide.width()),
                     height / 2);
    }
    return QRect(0, slide.height() + useless_gap, width / 2,
                 height - (useless_gap + slide.height()));
}

QRect PresenterLayout::slide_rect(int p) const {
    const QSize area = slide_area();
    const float a = res->get_page_aspect(p, true);
    if (!(a > 0) || area.width() <= 0 || area.height() <= 0) {
        return QRect();
    }
    if (static_cast<float>(area.width()) / area.height() > a) {
        const int w = static_cast<int>(a * area.height());
        return QRect((area.width() - w) / 2, 0, w, area.height());
    }
    const int h = static_cast<int>(area.width() / a + 0.5f);
    return QRect(0, (area.height() - h) / 2, area.width(), h);
}

// Side by side the preview sits at the top of its area, right of the slide;
// stacked it sits below the slide at the right edge of the view.
QRect PresenterLayout::preview_rect(int p) const {
    const QRect area = preview_area();
    const float a = res->get_page_aspect(p, true);
    if (area.width() <= 0 || area.height() <= 0) {
        return QRect();
    }
    int w = area.width();
    int h = area.height();
    if (a > 0) {
        if (static_cast<float>(w) / h > a) {
            w = static_cast<int>(a * h);
        } else {
            h = static_cast<int>(w / a + 0.5f);
        }
    }
    if (side_by_side) {
        return QRect(area.x(), area.y(), w, h);
    }
    return QRect(width - w, area.y(), w, h);
}
