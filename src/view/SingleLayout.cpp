#include "view/SingleLayout.h"

SingleLayout::SingleLayout(Viewer *viewer, int view_index, int page)
    : Layout(viewer, view_index, page) {}

SingleLayout::~SingleLayout() {}

void SingleLayout::advance_invisible_hit(bool) {}
void SingleLayout::render(QPainter *) {}
bool SingleLayout::page_visible(int p) const {
    return p == page;
}
PageLocation SingleLayout::get_location_at(int, int) const {
    return {page, 0, 0};
}
QRect SingleLayout::page_geometry(int) const {
    return QRect();
}
int SingleLayout::page_width(int) const {
    return 0;
}
