#pragma once

#include "app/PositionStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class BeamerWindow;
class Canvas;
class QSocketNotifier;
class QVBoxLayout;
class ResourceManager;
class SearchBar;
class Splitter;
class Toc;

// The main window of one document. Owns and wires every other part; all of
// it runs on the GUI thread. Input arrives only through key actions, child
// widgets and the signal bridge.
class Viewer : public QWidget {
    Q_OBJECT

public:
    explicit Viewer(const QString &file, QWidget *parent = nullptr);
    ~Viewer() override;

    bool is_valid() const { return valid; }
    ResourceManager *get_res() const { return res; }
    Canvas *get_canvas() const { return canvas; }
    SearchBar *get_search_bar() const { return search_bar; }
    BeamerWindow *get_beamer() const { return beamer; }

public slots:
    void layout_updated(int page, bool page_changed);
    void show_progress(bool visible);
    void signal_slot();
    void reload(bool clamp);
    void reload();
    void open(QString filename);
    // A link to another document was clicked (`page` from 1, or 0): it opens
    // in a new process of the program when it is a local file.
    void open_linked_document(const QString &file, int page);

private slots:
    void page_up();
    void page_down();
    void top();
    void bottom();
    void half_screen_up();
    void half_screen_down();
    void screen_up();
    void screen_down();
    void smooth_up();
    void smooth_down();
    void smooth_left();
    void smooth_right();
    void next_hit();
    void previous_hit();
    void next_invisible_hit();
    void previous_invisible_hit();
    void jump_back();
    void jump_forward();
    void zoom_in();
    void zoom_out();
    void reset_zoom();
    void increase_columns();
    void decrease_columns();
    void increase_offset();
    void decrease_offset();
    void rotate_left();
    void rotate_right();
    void quit();
    void search();
    void search_backward();
    void close_search();
    void mark_jump();
    void invert_colors();
    void copy_to_clipboard();
    void toggle_fullscreen();
    void open();
    void save();
    void toggle_toc();
    void freeze_presentation();

private:
    friend class TestViewer;
    friend class TestViewerCommands;
    friend class TestViewerReload;
    friend class TestViewerReading;

    void setup_keys(QWidget *target);
    // The canvas wants the presentation window on `page`.
    void show_presentation(int page);
    // The reload-on-signal bridge: false after reporting what failed.
    bool setup_signal_bridge();
    void scroll_or_turn(int dx, int dy, int pages);
    void update_info_widget();
    // The copy behind save(): the target is replaced only by a complete copy,
    // so a failure leaves it as it was. Returns false after reporting why.
    bool save_to(const QString &target);
    // The strip says why a save failed, until the next reload or good save.
    void show_save_failure(const QString &target, const QString &reason);
    void forget_save_failure();
    // Puts the reader back where they left the document, once per document,
    // as soon as it has pages (a locked one after its password).
    void restore_place();
    // Records where the reader leaves the document.
    void remember_place();

    ResourceManager *res = nullptr;
    Splitter *splitter = nullptr;
    Toc *toc = nullptr;
    Canvas *canvas = nullptr;
    QProgressBar progress_bar;
    SearchBar *search_bar = nullptr;
    QVBoxLayout *layout = nullptr;
    int smooth_scroll_delta = 0;
    float screen_scroll_factor = 0;
    QWidget info_widget;
    QHBoxLayout info_layout;
    QLabel info_label_icon;
    QLabel info_label_text;
    QLineEdit info_password;
    QSocketNotifier *sig_notifier = nullptr;
    // This window's ends of the bridge (write, read); -1 before it exists.
    int bridge_fd[2] = {-1, -1};
    BeamerWindow *beamer = nullptr;
    bool valid = true;
    bool save_failure_shown = false;
    PositionStore positions;
    bool remember_position = false;
    // The document's place is still to be restored.
    bool place_pending = false;
    // Starts a detached process; tests watch what would be started.
    std::function<bool(const QString &program, const QStringList &arguments)> start_process;
};
