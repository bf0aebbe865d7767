#pragma once

#include "view/WheelSteps.h"

#include <QWidget>

class ResourceManager;
class SingleLayout;

// The presentation window: a top-level window of its own that shows one page
// fitted on a black background, for a projector. It draws through a single
// layout of its own on view slot 0 over the main window's document core, so
// its pages come from the same render thread and cache. While frozen it
// keeps its page; following the main view is up to the host, which hears of
// this window's moves (a followed link) through layout_updated and of its
// wheel through scroll_main_view. GUI thread only.
class BeamerWindow : public QWidget {
    Q_OBJECT

public:
    explicit BeamerWindow(ResourceManager *res, QWidget *parent = nullptr);
    ~BeamerWindow() override;

    SingleLayout *get_layout() const { return layout; }
    bool is_frozen() const { return frozen; }
    void set_frozen(bool frozen);

public slots:
    void toggle_fullscreen();
    // A page finished rendering: repaint when it is the one shown.
    void page_rendered(int page);

signals:
    // The window's layout moved (page_changed: to `page`) or asks for a
    // repaint.
    void layout_updated(int page, bool page_changed);
    // The wheel over this window asks the main view to move by `pages`.
    void scroll_main_view(int pages);
    void frozen_changed(bool frozen);
    // A link to another document was clicked here, as Canvas reports it.
    void open_linked_document(const QString &file, int page);
    // Hidden by the program or closed from the window manager; not sent when
    // the window system merely unmaps it (minimised).
    void hidden();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    SingleLayout *layout = nullptr;
    int click_x = -1;
    int click_y = -1;
    int mouse_wheel_factor = 0;
    Qt::MouseButton click_link_button = Qt::NoButton;
    bool frozen = false;
    WheelSteps page_wheel;
};
