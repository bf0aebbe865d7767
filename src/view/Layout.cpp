#include "view/Layout.h"

#include "app/Viewer.h"

#include <QPainter>

QRectF rotate_rect(const QRectF &r, int, float, float) {
    return r;
}
QPointF rotate_point(const QPointF &p, int, float, float) {
    return p;
}
QRect to_screen_rect(const QRectF &, int, int, float) {
    return QRect();
}
QRect to_screen_rect_with_margin(const QRectF &, int, int, float) {
    return QRect();
}

Layout::Layout(Viewer *viewer, int view_index, int page)
    : viewer(viewer), res(viewer->get_res()), view_index(view_index), page(page) {}

Layout::~Layout() {}

void Layout::adopt_state(Layout *) {}
void Layout::rebuild(bool) {}
void Layout::resize(int w, int h) {
    width = w;
    height = h;
}
void Layout::scroll_smooth(int, int) {}
void Layout::scroll_page(int, bool) {}
void Layout::single_column_at(int, int) {}
void Layout::goto_page(int, bool) {}
void Layout::goto_page_exact(int, bool) {}
void Layout::goto_first_hit() {}
void Layout::advance_hit(bool) {}
void Layout::activate_link_at(int, float, float) {}
void Layout::goto_link_destination(Poppler::LinkDestination *) {}
void Layout::goto_position(int, double, double) {}
void Layout::set_zoom(int, bool) {}
void Layout::set_columns(int, bool) {}
void Layout::set_offset(int, bool) {}
void Layout::set_search_visible(bool visible) {
    search_visible = visible;
}
int Layout::get_page() const {
    return page;
}
bool Layout::supports_smooth_scrolling() const {
    return false;
}
bool Layout::get_search_visible() const {
    return search_visible;
}
void Layout::view_hit() {}

void Layout::select_at(int, int, int) {}
void Layout::copy_selection(QClipboard::Mode) {}
void Layout::clear_selection() {}
bool Layout::step_hit(bool) {
    return false;
}
void Layout::draw_hits(QPainter *, int, QPoint, float) {}
void Layout::draw_selection(QPainter *, int, QPoint, float) {}
void Layout::draw_unrendered_page(QPainter *, int, int, int, int) {}
void Layout::draw_page_image(QPainter *, int, int, int, int, int, int, int) {}
PageLocation Layout::location_from_display(int page, double u, double v) const {
    return {page, u, v};
}
int Layout::clamp_page(int target) const {
    return target;
}
const Layout::HitMap *Layout::get_hits() const {
    return nullptr;
}
bool Layout::is_search_forward() const {
    return true;
}
const QRectF *Layout::current_hit() const {
    return nullptr;
}
