#include "view/SingleLayout.h"

#include "document/ResourceManager.h"
#include "view/HitStore.h"

#include <QPainter>

SingleLayout::SingleLayout(ResourceManager *res, int view_index, int page)
    : Layout(res, view_index, page) {}

SingleLayout::~SingleLayout() {}

void SingleLayout::advance_invisible_hit(bool forward) {
    // Every hit of the shown page is visible.
    step_to_page_with_hits(forward);
}

void SingleLayout::render(QPainter *painter) {
    // Before the first resize there is nothing to fit the page into, and a
    // request at width 0 would only waste a render.
    if (width <= 0 || height <= 0) {
        return;
    }
    const QRect g = page_geometry(page);
    draw_page_image(painter, page, g.x(), g.y(), g.width(), g.height(), view_index, 0);
    const float scale = g.width() / res->get_page_width(page, true);
    if (search_visible) {
        draw_hits(painter, page, g.topLeft(), scale);
    }
    draw_selection(painter, page, g.topLeft(), scale);

    // Alternating after and before, so that the next page turn either way
    // usually finds its image ready.
    const int prefetch = prefetch_pages();
    for (int i = 1; i <= prefetch; i++) {
        for (int p : {page + i, page - i}) {
            if (res->get_page(p, device_width(page_geometry(p).width()), ViewSlot(view_index)) !=
                nullptr) {
                res->unlock_page(p);
            }
        }
    }
    collapse_around(page, page, view_index);
}

bool SingleLayout::page_visible(int p) const {
    return p == page;
}

PageLocation SingleLayout::get_location_at(int x, int y) const {
    const QRect g = page_geometry(page);
    const float u = (x - g.x()) / static_cast<float>(g.width());
    const float v = (y - g.y()) / static_cast<float>(g.height());
    return location_from_display(page, u, v);
}

// The two branches round differently (a truncated a·H, a rounded W/a); both
// render and get_location_at go through here, so they agree on the pixels.
QRect SingleLayout::page_geometry(int p) const {
    const float a = res->get_page_aspect(p, true);
    // A page outside the document has aspect -1; it is never drawn.
    if (!(a > 0) || width <= 0 || height <= 0) {
        return QRect(0, 0, 0, 0);
    }
    if (static_cast<float>(width) / height > a) {
        const int pw = static_cast<int>(a * height);
        return QRect((width - pw) / 2, 0, pw, height);
    }
    const int ph = static_cast<int>(width / a + 0.5f);
    return QRect(0, (height - ph) / 2, width, ph);
}
