#include "panels/BeamerWindow.h"

#include "document/ResourceManager.h"
#include "view/PointerSettings.h"
#include "view/SingleLayout.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cstdlib>

BeamerWindow::BeamerWindow(ResourceManager *res, QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Closing it only hides it; it must never end the program, even when it
    // is the last window shown.
    setAttribute(Qt::WA_QuitOnClose, false);
    layout = new SingleLayout(res, main_view_slot, 0);
    // The host hears of a move before the layout operation returns, as with
    // the canvas's layouts.
    layout->set_update_callback(
        [this](int page, bool page_changed) { emit layout_updated(page, page_changed); });
    layout->set_external_link_callback(
        [this](const QString &file, int page) { emit open_linked_document(file, page); });
    layout->set_device_pixel_ratio(devicePixelRatioF());
    // A link clicked before its page's links were read is followed then.
    connect(res, &ResourceManager::page_model_ready, this,
            [this](int page) { layout->page_model_ready(page); });
    // For the hand over links; the audience sees no tool tips here.
    setMouseTracking(true);
    const PointerSettings settings = PointerSettings::from_config();
    mouse_wheel_factor = settings.mouse_wheel_factor;
    click_link_button = settings.click_link_button;
}

BeamerWindow::~BeamerWindow() {
    delete layout;
}

void BeamerWindow::set_frozen(bool value) {
    frozen = value;
    emit frozen_changed(frozen);
}

void BeamerWindow::toggle_fullscreen() {
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void BeamerWindow::page_rendered(int page) {
    if (layout->page_visible(page)) {
        update();
    }
}

// The canvas's background colours do not apply: a projector shows black
// around the page.
void BeamerWindow::paintEvent(QPaintEvent *) {
    // A projector often has another ratio than the presenter's screen.
    layout->set_device_pixel_ratio(devicePixelRatioF());
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    layout->render(&painter);
}

void BeamerWindow::resizeEvent(QResizeEvent *) {
    layout->set_device_pixel_ratio(devicePixelRatioF());
    layout->resize(width(), height());
    update();
}

// Moves the main view, which this window then follows. As on the canvas, a
// factor of 0 switches wheel paging off and a negative one turns it round;
// parts of a notch add up.
void BeamerWindow::wheelEvent(QWheelEvent *event) {
    const QPoint angle = event->angleDelta();
    const bool vertical = std::abs(angle.y()) >= std::abs(angle.x());
    if (!vertical || QGuiApplication::keyboardModifiers() != Qt::NoModifier) {
        return;
    }
    const int pages = -page_wheel.add(angle.y(), mouse_wheel_factor);
    if (pages != 0) {
        emit scroll_main_view(pages);
    }
}

void BeamerWindow::mouseMoveEvent(QMouseEvent *event) {
    if (event->buttons() != Qt::NoButton) {
        return;
    }
    const PageLocation loc = layout->get_location_at(event->x(), event->y());
    if (layout->link_at(loc.page, loc.x, loc.y) != nullptr) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void BeamerWindow::mousePressEvent(QMouseEvent *event) {
    if (click_link_button != Qt::NoButton && event->button() == click_link_button) {
        click_x = event->x();
        click_y = event->y();
    }
}

// Only a click that did not move at all follows a link.
void BeamerWindow::mouseReleaseEvent(QMouseEvent *event) {
    if (click_link_button == Qt::NoButton || event->button() != click_link_button ||
        event->x() != click_x || event->y() != click_y) {
        return;
    }
    const PageLocation loc = layout->get_location_at(click_x, click_y);
    layout->activate_link_at(loc.page, loc.x, loc.y);
}

void BeamerWindow::hideEvent(QHideEvent *event) {
    if (!event->spontaneous()) {
        emit hidden();
    }
}
