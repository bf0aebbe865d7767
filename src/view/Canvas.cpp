#include "view/Canvas.h"

#include "view/GotoLine.h"
#include "view/SingleLayout.h"

#include <QLabel>

Canvas::Canvas(Viewer *viewer, QWidget *parent) : QWidget(parent), viewer(viewer) {
    single_layout = new SingleLayout(viewer, 0, 0);
    cur_layout = single_layout;
    valid = true;
}

Canvas::~Canvas() {
    delete single_layout;
}

void Canvas::reload(bool) {}
void Canvas::update_page_overlay() {}
void Canvas::set_search_visible(bool) {}
void Canvas::mousePressEvent(QMouseEvent *) {}
void Canvas::mouseReleaseEvent(QMouseEvent *) {}
void Canvas::mouseDoubleClickEvent(QMouseEvent *) {}
void Canvas::mouseMoveEvent(QMouseEvent *) {}
void Canvas::wheelEvent(QWheelEvent *) {}
void Canvas::paintEvent(QPaintEvent *) {}
void Canvas::resizeEvent(QResizeEvent *) {}
void Canvas::page_rendered(int) {}
void Canvas::goto_page() {}
void Canvas::set_single_layout() {}
void Canvas::set_grid_layout() {}
void Canvas::set_presenter_layout() {}
void Canvas::toggle_overlay() {}
void Canvas::focus_goto() {}
void Canvas::disable_triple_click() {}
void Canvas::hide_mouse_pointer() {}
void Canvas::swap_selection_and_panning_buttons() {}
void Canvas::set_role_cursor() {}
void Canvas::restart_hide_timer(Qt::MouseButtons) {}
void Canvas::wrap_pointer() {}
