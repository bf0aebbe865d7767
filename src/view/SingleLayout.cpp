#include "view/SingleLayout.h"

#include "document/ResourceManager.h"
#include "view/HitStore.h"

#include <QPainter>

SingleLayout::SingleLayout(ResourceManager *res, ViewSlot slot, int page)
    : Layout(res, slot, page) {}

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
    draw_page(painter, page, g, g.width() / res->get_page_width(page, true), slot);
    prefetch_around(page, page, slot, [this](int p) { return page_geometry(p).width(); });
    collapse_around(page, page, slot);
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

QRect SingleLayout::page_geometry(int p) const {
    return fit_centred(QSize(width, height), res->get_page_aspect(p, true));
}
