#pragma once

#include "document/ViewSlot.h"
#include "view/WheelSteps.h"

#include <QColor>
#include <QPoint>
#include <QRectF>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <vector>

class GotoLine;
class GridLayout;
class HitStore;
class Layout;
class PresenterLayout;
class QLabel;
class ResourceManager;
class SingleLayout;

// The widget that shows the document: owns the three layouts and keeps one
// active, turns paint, resize, mouse and wheel events into layout operations,
// and hosts the page-number field and the page overlay. GUI thread only;
// render completions arrive as queued page_rendered signals. Whoever hosts it
// hears of moves through layout_updated, of the presenter's progress bar
// through show_progress and of the presentation window through
// show_presentation and hide_presentation.
class Canvas : public QWidget {
    Q_OBJECT

public:
    // What the constructor builds: everything, or only what the first frame
    // shows (the pages), the rest coming with complete().
    enum class Build { whole, first_frame };

    Canvas(ResourceManager *res, QWidget *parent, Build build = Build::whole);
    ~Canvas() override;

    // The parts the first frame does without, each of which lays out text
    // or loads a pointer shape: the page number field, the page overlay,
    // the keys and the pointer's shape; and the prefetching of the pages
    // around the view. Once; the constructor calls it unless told to build
    // the first frame only.
    void complete();
    // The last paint drew a page that had no image yet.
    bool last_paint_drew_blank() const { return painted_blank; }

    Layout *get_layout() const { return cur_layout; }
    // The grid, active or not: its columns and offset are part of the place
    // a reader is put back to.
    GridLayout *get_grid_layout() const { return grid_layout; }
    void reload(bool clamp);
    void update_page_overlay();
    void set_search_visible(bool visible);
    // Gives every layout the hits to draw (null: none).
    void set_hit_store(const HitStore *store);
    // Binds the canvas's own six commands on `target` too, so that they also
    // fire while another window (the presentation window) is active.
    void setup_keys(QWidget *target);
    // Emits show_progress and show_presentation or hide_presentation for the
    // active layout; the host calls it once it has connected them.
    void announce_presentation();
    // The page the presentation window is frozen on, or -1 while it follows;
    // asked by every overlay refresh.
    void set_frozen_page_callback(std::function<int()> callback) {
        frozen_page_callback = std::move(callback);
    }
    // Marks boxes of `page` (points of the unrotated page) in every layout
    // for target_mark_ms from the first paint that shows them; a new mark
    // replaces the old one.
    void mark_target(int page, const QVector<QRectF> &boxes);
    static constexpr int target_mark_ms = 1500;

public slots:
    // A page finished rendering: repaint when it is on screen.
    void page_rendered(int page);
    // The presentation window was hidden or closed: images it alone used
    // are released.
    void presentation_hidden();

signals:
    void synchronize_editor(int page, int x, int y);
    // A layout moved (page_changed: to `page`) or asks for a repaint.
    void layout_updated(int page, bool page_changed);
    // The presenter layout wants the progress bar shown, the others hidden.
    void show_progress(bool visible);
    // The presenter layout became active on `page`: the presentation window
    // is wanted there (unless it is frozen).
    void show_presentation(int page);
    // Another layout became active: the presentation window is not wanted.
    void hide_presentation();
    // A link to another document was clicked: `file` as the link names it,
    // `page` counted from 1, or 0 when the link names none.
    void open_linked_document(const QString &file, int page);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void leaveEvent(QEvent *event) override;

private slots:
    void goto_page();
    void page_label_found(const QString &label, int page);
    void set_single_layout();
    void set_grid_layout();
    void set_presenter_layout();
    void toggle_overlay();
    void focus_goto();
    void disable_triple_click();
    void hide_mouse_pointer();
    void swap_selection_and_panning_buttons();

private:
    void set_role_cursor();
    void restart_hide_timer(Qt::MouseButtons held);
    void wrap_pointer();
    // Makes `layout` the active one in the place of the current one, and
    // starts or ends the presentation.
    void activate(Layout *layout);
    void end_presentation(const Layout *left);
    void release_view_slot(ViewSlot slot);
    // Hand pointer and tool tip for the link under a pointer with no button
    // held.
    void update_link_hover(int x, int y);
    void leave_link();
    // Every layout paints at the ratio of the screen the canvas is on now.
    void update_device_pixel_ratio();

    ResourceManager *res;
    Layout *cur_layout = nullptr;
    SingleLayout *single_layout = nullptr;
    GridLayout *grid_layout = nullptr;
    PresenterLayout *presenter_layout = nullptr;
    // The three above, for what each of them is given.
    std::vector<Layout *> layouts;
    bool completed = false;
    bool painted_blank = false;
    GotoLine *goto_line = nullptr;
    // The label the page field looks for (null: none).
    QString wanted_label;
    QLabel *page_overlay = nullptr;
    QPoint drag_pos;
    QPoint press_pos;
    bool triple_click_possible = false;
    int hide_mouse_timeout = 0;
    QTimer hide_mouse_timer;
    Qt::CursorShape hidden_cursor_shape = Qt::BlankCursor;
    QColor background_color;
    QColor background_color_fullscreen;
    int mouse_wheel_factor = 0;
    Qt::MouseButton click_link_button = Qt::NoButton;
    Qt::MouseButton drag_view_button = Qt::NoButton;
    Qt::MouseButton select_text_button = Qt::NoButton;
    std::function<int()> frozen_page_callback;
    // Wheel turns below a step, gathered for page steps and for zoom steps.
    WheelSteps page_wheel;
    WheelSteps zoom_wheel;
    // Ends the target mark; started by the first paint after mark_target.
    QTimer target_mark_timer;
    bool target_mark_pending = false;
    // The pointer is the hand over a link (and the canvas's tool tip that
    // link's target).
    bool over_link = false;
};
