#include "view/Canvas.h"

#include "config/Config.h"
#include "document/ResourceManager.h"
#include "view/CanvasSettings.h"
#include "view/GotoLine.h"
#include "view/GridLayout.h"
#include "view/PresenterLayout.h"
#include "view/SingleLayout.h"
#include "view/add_action.h"

#include <poppler-link.h>

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A role set to no button must never match an event's button.
bool is_role(Qt::MouseButton role, Qt::MouseButton button) {
    return role != Qt::NoButton && role == button;
}

bool holds_role(Qt::MouseButton role, Qt::MouseButtons held) {
    return role != Qt::NoButton && (held & role);
}

// %1 … %n by their numbers, any of them left out, in one pass: a % in the
// document's label stays as it is.
QString fill_placeholders(const QString &format, const QStringList &values) {
    QString text;
    for (int i = 0; i < format.size(); i++) {
        const int n = i + 1 < format.size() ? format[i + 1].digitValue() : -1;
        if (format[i] == '%' && n >= 1 && n <= values.size()) {
            text += values[n - 1];
            i++;
        } else {
            text += format[i];
        }
    }
    return text;
}

}  // namespace

Canvas::Canvas(ResourceManager *res, QWidget *parent, Build build) : QWidget(parent), res(res) {
    setFocusPolicy(Qt::StrongFocus);

    const CanvasSettings settings = CanvasSettings::from_config();
    background_color = settings.background_color;
    background_color_fullscreen = settings.background_color_fullscreen;
    mouse_wheel_factor = settings.pointer.mouse_wheel_factor;
    click_link_button = settings.pointer.click_link_button;
    drag_view_button = settings.pointer.drag_view_button;
    select_text_button = settings.pointer.select_text_button;

    single_layout = new SingleLayout(res, main_view_slot, 0);
    layouts.push_back(single_layout);
    grid_layout = new GridLayout(res, main_view_slot, 0, 1);
    layouts.push_back(grid_layout);
    presenter_layout = new PresenterLayout(res, 0);
    layouts.push_back(presenter_layout);
    const QString &default_layout = settings.default_layout;
    if (default_layout == "grid") {
        cur_layout = grid_layout;
    } else if (default_layout == "presenter") {
        cur_layout = presenter_layout;
    } else {
        cur_layout = single_layout;
    }
    // The host hears of a move before the layout operation returns: it
    // connects directly.
    for (Layout *layout : layouts) {
        layout->set_update_callback(
            [this](int page, bool page_changed) { emit layout_updated(page, page_changed); });
        layout->set_external_link_callback(
            [this](const QString &file, int page) { emit open_linked_document(file, page); });
    }
    // Answers of the document core's readers; the layouts are not QObjects.
    connect(res, &ResourceManager::page_model_ready, this,
            [this](int page) { cur_layout->page_model_ready(page); });
    connect(res, &ResourceManager::page_label_read, this, [this](int page) {
        if (page == cur_layout->get_page()) {
            update_page_overlay();
        }
    });
    connect(res, &ResourceManager::page_label_found, this, &Canvas::page_label_found);
    // Known before the first paint: the host lays the window out and paints
    // once into an image before it is shown, to queue the first pages.
    update_device_pixel_ratio();

    hide_mouse_timeout = settings.pointer.hide_mouse_timeout;
    setMouseTracking(true);
    hide_mouse_timer.setSingleShot(true);
    target_mark_timer.setSingleShot(true);
    connect(&target_mark_timer, &QTimer::timeout, this, [this] {
        for (Layout *layout : layouts) {
            layout->clear_target_mark();
        }
        update();
    });
    connect(&hide_mouse_timer, SIGNAL(timeout()), this, SLOT(hide_mouse_pointer()),
            Qt::UniqueConnection);

    page_overlay = new QLabel(this);
    page_overlay->setMargin(1);
    page_overlay->setAutoFillBackground(true);
    // Its numbers read left to right whatever the language.
    page_overlay->setLayoutDirection(Qt::LeftToRight);
    // Shown once it has its text.
    page_overlay->hide();

    if (build == Build::whole) {
        complete();
    } else {
        for (Layout *layout : layouts) {
            layout->hold_prefetch(true);
        }
    }
}

void Canvas::complete() {
    if (completed) {
        return;
    }
    completed = true;
    setup_keys(this);
    set_role_cursor();
    goto_line = new GotoLine(res->get_page_count(), this);
    goto_line->move(0, height() - goto_line->height());
    goto_line->hide();
    connect(goto_line, SIGNAL(returnPressed()), this, SLOT(goto_page()), Qt::UniqueConnection);
    page_overlay->show();
    update_page_overlay();
    for (Layout *layout : layouts) {
        layout->hold_prefetch(false);
    }
    // Asks for the pages around the view.
    update();
}

Canvas::~Canvas() {
    delete page_overlay;
    delete goto_line;
    delete single_layout;
    delete grid_layout;
    delete presenter_layout;
}

void Canvas::setup_keys(QWidget *target) {
    add_action(target, "Keys/goto_page", SLOT(focus_goto()), this);
    add_action(target, "Keys/set_single_layout", SLOT(set_single_layout()), this);
    add_action(target, "Keys/set_grid_layout", SLOT(set_grid_layout()), this);
    add_action(target, "Keys/set_presenter_layout", SLOT(set_presenter_layout()), this);
    add_action(target, "Keys/toggle_overlay", SLOT(toggle_overlay()), this);
    add_action(target, "Keys/swap_selection_and_panning_buttons",
               SLOT(swap_selection_and_panning_buttons()), this);
}

void Canvas::set_hit_store(const HitStore *store) {
    for (Layout *layout : layouts) {
        layout->set_hit_store(store);
    }
}

void Canvas::reload(bool clamp) {
    cur_layout->rebuild(clamp);
    if (goto_line) {
        goto_line->set_top(res->get_page_count());
    }
    update();
}

void Canvas::announce_presentation() {
    if (cur_layout == presenter_layout) {
        emit show_presentation(cur_layout->get_page());
    } else {
        emit hide_presentation();
    }
    emit show_progress(cur_layout == presenter_layout);
}

void Canvas::update_page_overlay() {
    if (!completed) {
        return;
    }
    QString text;
    const int frozen_page = frozen_page_callback ? frozen_page_callback() : -1;
    if (frozen_page >= 0) {
        text = QString("Frozen: %1, ").arg(frozen_page + 1);
    }
    // Apart, so that a %1 in the configured text is not taken by the prefix.
    Config *config = Config::get_instance();
    const int page = cur_layout->get_page();
    const QString label = res->get_page_label(page);
    const QString label_text =
        label.isNull() ? QString()
                       : config->get_value("Settings/page_overlay_label_text").toString();
    if (!label_text.isEmpty()) {
        // The label is cut to a share of the width. Right-to-left text in it
        // is isolated, so that it never reorders the numbers around it.
        const QFontMetrics metrics(page_overlay->font());
        const int label_width = std::max(width() / 3, 8 * metrics.averageCharWidth());
        QString shown = metrics.elidedText(label, Qt::ElideRight, label_width);
        const bool right_to_left = std::any_of(shown.begin(), shown.end(), [](QChar c) {
            return c.direction() == QChar::DirR || c.direction() == QChar::DirAL ||
                   c.direction() == QChar::DirAN;
        });
        if (right_to_left) {
            // First strong isolate ... pop directional isolate.
            shown = QChar(0x2068) + shown + QChar(0x2069);
        }
        text += fill_placeholders(
            label_text, {QString::number(page + 1), QString::number(res->get_page_count()), shown});
    } else {
        text += config->get_value("Settings/page_overlay_text")
                    .toString()
                    .arg(page + 1)
                    .arg(res->get_page_count());
    }
    page_overlay->setText(text);
    page_overlay->adjustSize();
    page_overlay->move(width() - page_overlay->width(), height() - page_overlay->height());
}

void Canvas::set_search_visible(bool visible) {
    cur_layout->set_search_visible(visible);
    update();
}

void Canvas::mousePressEvent(QMouseEvent *event) {
    const Qt::MouseButton button = event->button();
    if (is_role(click_link_button, button) || is_role(drag_view_button, button)) {
        press_pos = drag_pos = event->pos();
    }
    if (is_role(drag_view_button, button)) {
        setCursor(Qt::ClosedHandCursor);
        hidden_cursor_shape = Qt::BlankCursor;
    }
    if (is_role(select_text_button, button)) {
        if (triple_click_possible) {
            cur_layout->select_at(event->x(), event->y(), 2);
            triple_click_possible = false;
        } else {
            cur_layout->select_at(event->x(), event->y(), 0);
        }
        setCursor(Qt::IBeamCursor);
        hidden_cursor_shape = Qt::BlankCursor;
    }
}

void Canvas::mouseReleaseEvent(QMouseEvent *event) {
    const Qt::MouseButton button = event->button();
    if (button == Qt::LeftButton && event->modifiers() == Qt::ControlModifier) {
        const PageLocation loc = cur_layout->get_location_at(event->x(), event->y());
        const double x = std::floor(loc.x * res->get_page_width(loc.page, false) + 0.5);
        const double y = std::floor(loc.y * res->get_page_height(loc.page, false) + 0.5);
        // Without a page (no document, an empty grid cell, the preview
        // beyond the last page, no view size yet) an editor has nothing to
        // show, and the fractions may not be finite.
        if (loc.page >= 0 && loc.page < res->get_page_count() && std::isfinite(x) &&
            std::isfinite(y) && std::abs(x) < INT_MAX && std::abs(y) < INT_MAX) {
            emit synchronize_editor(loc.page, static_cast<int>(x), static_cast<int>(y));
        }
    } else if (is_role(click_link_button, button) && event->pos() == press_pos) {
        // Only a click that did not move at all: a drag or selection that
        // starts on a link must not follow it.
        const PageLocation loc = cur_layout->get_location_at(event->x(), event->y());
        cur_layout->activate_link_at(loc.page, loc.x, loc.y);
    }
    set_role_cursor();
    if (is_role(select_text_button, button)) {
        cur_layout->copy_selection(QClipboard::Selection);
    }
    restart_hide_timer(event->buttons());
}

void Canvas::mouseDoubleClickEvent(QMouseEvent *event) {
    const Qt::MouseButton button = event->button();
    if (is_role(drag_view_button, button)) {
        cur_layout->single_column_at(event->x(), event->y());
    }
    if (is_role(select_text_button, button)) {
        triple_click_possible = true;
        QTimer::singleShot(QApplication::doubleClickInterval(), this, SLOT(disable_triple_click()));
        cur_layout->select_at(event->x(), event->y(), 1);
    }
}

void Canvas::mouseMoveEvent(QMouseEvent *event) {
    const int x = event->x();
    const int y = event->y();
    if (holds_role(drag_view_button, event->buttons())) {
        cur_layout->scroll_smooth(x - drag_pos.x(), y - drag_pos.y());
        drag_pos = event->pos();
        wrap_pointer();
    }
    if (holds_role(select_text_button, event->buttons())) {
        cur_layout->select_at(x, y, 3);
        const int w = width();
        const int h = height();
        const int b = std::min({10, w / 10, h / 10});
        if (x < b) {
            cur_layout->scroll_smooth(2 * std::min(b - x, b), 0);
        }
        if (x > w - b) {
            cur_layout->scroll_smooth(2 * std::max(w - x - b, -b), 0);
        }
        if (y < b) {
            cur_layout->scroll_smooth(0, 2 * std::min(b - y, b));
        }
        if (y > h - b) {
            cur_layout->scroll_smooth(0, 2 * std::max(h - y - b, -b));
        }
    }
    if (hidden_cursor_shape != Qt::BlankCursor) {
        setCursor(hidden_cursor_shape);
        hidden_cursor_shape = Qt::BlankCursor;
    }
    if (event->buttons() == Qt::NoButton) {
        update_link_hover(x, y);
    }
    restart_hide_timer(event->buttons());
}

void Canvas::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    leave_link();
}

void Canvas::update_link_hover(int x, int y) {
    const PageLocation loc = cur_layout->get_location_at(x, y);
    const Poppler::Link *link = cur_layout->link_at(loc.page, loc.x, loc.y);
    if (link == nullptr) {
        leave_link();
        return;
    }
    // What a click would open, shown before it is followed; a link inside
    // the document needs no words.
    QString target;
    if (link->linkType() == Poppler::Link::Browse) {
        target = static_cast<const Poppler::LinkBrowse *>(link)->url();
    } else if (static_cast<const Poppler::LinkGoto *>(link)->isExternal()) {
        target = static_cast<const Poppler::LinkGoto *>(link)->fileName();
    }
    if (!over_link) {
        over_link = true;
        setCursor(Qt::PointingHandCursor);
    }
    if (toolTip() != target) {
        // A tip already shown for a neighbouring link would keep its text.
        QToolTip::hideText();
        setToolTip(target);
    }
}

void Canvas::leave_link() {
    // A press may have reset the pointer already; the tip stays until here.
    if (!toolTip().isEmpty()) {
        QToolTip::hideText();
        setToolTip(QString());
    }
    if (over_link) {
        set_role_cursor();
    }
}

void Canvas::wheelEvent(QWheelEvent *event) {
    // The dominant axis of the angle delta stands in for the deprecated
    // single-axis delta and orientation.
    const QPoint angle = event->angleDelta();
    const QPoint pixels = event->pixelDelta();
    const bool vertical = std::abs(angle.y()) >= std::abs(angle.x());
    const int d = vertical ? angle.y() : angle.x();
    // A factor of 0 switches wheel paging and zooming off (WheelSteps never
    // steps then); a negative one turns the direction round. Parts of a
    // notch add up, per direction.
    const Qt::KeyboardModifiers m = QGuiApplication::keyboardModifiers();
    if (m == Qt::ControlModifier) {
        const int steps = zoom_wheel.add(d, mouse_wheel_factor);
        if (steps != 0) {
            cur_layout->set_zoom(steps, true);
        }
    } else if (m == Qt::NoModifier) {
        if (!pixels.isNull() && cur_layout->supports_smooth_scrolling()) {
            // A touchpad says how far the fingers moved, on both axes.
            cur_layout->scroll_smooth(pixels.x(), pixels.y());
        } else if (!vertical) {
            cur_layout->scroll_smooth(d, 0);
        } else if (cur_layout->supports_smooth_scrolling()) {
            cur_layout->scroll_smooth(0, d);
        } else {
            const int steps = page_wheel.add(d, mouse_wheel_factor);
            if (steps != 0) {
                cur_layout->scroll_page(-steps, true);
            }
        }
    }
}

void Canvas::update_device_pixel_ratio() {
    const qreal ratio = devicePixelRatioF();
    for (Layout *layout : layouts) {
        layout->set_device_pixel_ratio(ratio);
    }
}

void Canvas::mark_target(int page, const QVector<QRectF> &boxes) {
    for (Layout *layout : layouts) {
        layout->set_target_mark(page, boxes);
    }
    target_mark_timer.stop();
    target_mark_pending = !boxes.isEmpty();
    update();
}

void Canvas::paintEvent(QPaintEvent *) {
    // Asked on every paint: a window moved to a screen of another ratio is
    // repainted, and this is where that shows.
    update_device_pixel_ratio();
    // The moment counts from when the mark is first on screen, not from a
    // window still being mapped.
    if (target_mark_pending) {
        target_mark_pending = false;
        target_mark_timer.start(target_mark_ms);
    }
    QPainter painter(this);
    painter.fillRect(rect(),
                     window()->isFullScreen() ? background_color_fullscreen : background_color);
    cur_layout->take_blank_drawn();
    cur_layout->render(&painter);
    painted_blank = cur_layout->take_blank_drawn();
}

void Canvas::resizeEvent(QResizeEvent *) {
    update_device_pixel_ratio();
    cur_layout->resize(width(), height());
    if (goto_line) {
        goto_line->move(0, height() - goto_line->height());
    }
    page_overlay->move(width() - page_overlay->width(), height() - page_overlay->height());
}

void Canvas::page_rendered(int page) {
    if (cur_layout->page_visible(page)) {
        update();
    }
    // The render thread records a page's label with its image; the overlay
    // may have asked before it could be read.
    if (page == cur_layout->get_page()) {
        update_page_overlay();
    }
}

void Canvas::goto_page() {
    const QString text = goto_line->text().trimmed();
    int n = -1;
    if (GotoLine::is_page_number(text)) {
        n = text.toInt() - 1;
    } else {
        // Looked up off this thread; page_label_found goes on.
        wanted_label = text;
        res->find_page_label(text);
        return;
    }
    wanted_label.clear();
    goto_line->hide();
    setFocus(Qt::OtherFocusReason);
    cur_layout->goto_page_exact(n, false);
}

void Canvas::page_label_found(const QString &label, int page) {
    // Only the answer to what the field still asks for.
    if (wanted_label.isNull() || label != wanted_label || !goto_line || !goto_line->isVisible() ||
        goto_line->text().trimmed() != label) {
        return;
    }
    wanted_label.clear();
    // Left open for a correction: no page has that label.
    if (page < 0) {
        goto_line->selectAll();
        return;
    }
    goto_line->hide();
    setFocus(Qt::OtherFocusReason);
    cur_layout->goto_page_exact(page, false);
}

void Canvas::set_single_layout() {
    activate(single_layout);
}

void Canvas::set_grid_layout() {
    activate(grid_layout);
}

void Canvas::set_presenter_layout() {
    activate(presenter_layout);
}

void Canvas::activate(Layout *layout) {
    Layout *left = cur_layout;
    layout->adopt_state(cur_layout);
    // The grid's cells and the presenter's arrangement rest on the pages.
    if (layout != single_layout) {
        layout->rebuild(true);
    }
    cur_layout = layout;
    update();
    if (layout == presenter_layout) {
        // The host leaves a frozen presentation window where it is.
        emit show_presentation(cur_layout->get_page());
        emit show_progress(true);
        return;
    }
    end_presentation(left);
    window()->activateWindow();
}

void Canvas::presentation_hidden() {
    // The single and grid layouts draw from the main slot themselves and
    // trim it around their own page with every paint; only the presenter
    // leaves it unused.
    if (cur_layout != presenter_layout) {
        return;
    }
    release_view_slot(main_view_slot);
    // The main slot also sets the page the render thread serves first; keep that on
    // the slide. An empty window drops nothing more and leaves the queue alone.
    const int p = cur_layout->get_page();
    res->collapse(p + 1, p, main_view_slot);
}

// Called with the layout that was active before a switch to the single or
// grid layout.
void Canvas::end_presentation(const Layout *left) {
    emit hide_presentation();
    // Nothing collapses the presenter's slots once it stops painting.
    if (left == presenter_layout) {
        release_view_slot(slide_view_slot);
        release_view_slot(preview_view_slot);
    }
    emit show_progress(false);
}

// Drops every image and queued request of the slot. The window holds page -1
// alone, which no document has: an empty window (last below first) would
// leave the queued requests to fill the slot again.
void Canvas::release_view_slot(ViewSlot slot) {
    res->collapse(-1, -1, slot);
}

void Canvas::toggle_overlay() {
    page_overlay->setVisible(page_overlay->isHidden());
}

void Canvas::focus_goto() {
    goto_line->activateWindow();
    goto_line->show();
    goto_line->setFocus(Qt::OtherFocusReason);
    goto_line->setText(QString::number(cur_layout->get_page() + 1));
    goto_line->selectAll();
    goto_line->move(0, height() - goto_line->height());
}

void Canvas::disable_triple_click() {
    triple_click_possible = false;
}

void Canvas::hide_mouse_pointer() {
    hidden_cursor_shape = cursor().shape();
    setCursor(Qt::BlankCursor);
}

void Canvas::swap_selection_and_panning_buttons() {
    std::swap(drag_view_button, select_text_button);
    set_role_cursor();
}

// The pointer tells the roles: an open hand when the left button drags.
// Setting it discards a shape saved by the pointer hiding.
void Canvas::set_role_cursor() {
    setCursor(drag_view_button == Qt::LeftButton ? Qt::OpenHandCursor : Qt::IBeamCursor);
    hidden_cursor_shape = Qt::BlankCursor;
    // The next move without a button asks again.
    over_link = false;
}

void Canvas::restart_hide_timer(Qt::MouseButtons held) {
    if (held != Qt::NoButton) {
        hide_mouse_timer.stop();
    } else if (hide_mouse_timeout > 0) {
        hide_mouse_timer.start(hide_mouse_timeout);
    }
}

// Moves the pointer to the opposite edge so that a drag never runs out of
// room; drag_pos follows, so the warp itself scrolls nothing.
void Canvas::wrap_pointer() {
    const int w = width();
    const int h = height();
    auto warp = [this] {
        QCursor::setPos(mapToGlobal(drag_pos));
        setCursor(cursor());
    };
    if (drag_pos.x() <= 0) {
        drag_pos.setX(w - 2);
        warp();
    }
    if (drag_pos.x() >= w - 1) {
        drag_pos.setX(1);
        warp();
    }
    if (drag_pos.y() <= 0) {
        drag_pos.setY(h - 2);
        warp();
    }
    if (drag_pos.y() >= h - 1) {
        drag_pos.setY(1);
        warp();
    }
}
