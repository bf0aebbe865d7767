#pragma once

#include "app/MessageStrip.h"
#include "app/PositionStore.h"
#include "app/StartOptions.h"
#include "app/WindowSettings.h"
#include "view/Canvas.h"

#include <QProgressBar>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

struct OpenedDocument;
class BeamerWindow;
class QVBoxLayout;
class ResourceManager;
class SearchBar;
class SignalBridge;
class Splitter;
class Toc;

// The main window of one document. Owns and wires every other part; all of
// it runs on the GUI thread. Input arrives only through key actions, child
// widgets and the signal bridge.
class Viewer : public QWidget {
    Q_OBJECT

public:
    explicit Viewer(const QString &file, const StartOptions &options = StartOptions(),
                    QWidget *parent = nullptr);
    // The same with `file` opened beforehand (open_document with
    // options.start_page as its centre; null: opened here).
    Viewer(const QString &file, const StartOptions &options, OpenedDocument *opened,
           QWidget *parent = nullptr);
    ~Viewer() override;

    // The window's size before it is shown: `requested` (-geometry; -1 for
    // an edge not given) within the minimum, else the default.
    static QSize default_size(QSize requested);

    bool is_valid() const { return valid; }
    // Every part is built: the search bar, the table of contents, the keys.
    // A window told to complete after its first paint is whole from its
    // first paint that shows the pages' images, its first key or click, a
    // reload, or unpainted_complete_ms after it was made, whichever comes
    // first.
    bool is_complete() const { return complete; }
    ResourceManager *get_res() const { return res; }
    Canvas *get_canvas() const { return canvas; }
    SearchBar *get_search_bar() const { return search_bar; }
    BeamerWindow *get_beamer() const { return beamer; }

signals:
    // The window has just become whole.
    void completed();

public slots:
    void layout_updated(int page, bool page_changed);
    void show_progress(bool visible);
    // Opens the file again (or the one open() named) off the GUI thread; the
    // document shown stays until the new one replaces it. Reloads asked for
    // meanwhile are merged into one.
    void reload(bool clamp);
    void reload();
    void open(QString filename);
    // Moves the view to a page point (page from 0, x and y in points); while
    // a document is being opened, once it is there (only the latest point
    // counts).
    void go_to_position(int page, double x, double y);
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
    friend class ViewerProbe;

    static constexpr QSize minimum_size{50, 50};
    // A window told to complete after its first paint that is not painted
    // by then (not mapped, say) completes anyway.
    static constexpr int unpainted_complete_ms = 100;

    // The steps of the construction, in this order. The canvas and the
    // presentation window, wired to the document.
    void build_pages(Canvas::Build canvas_parts);
    // The strip, the progress bar and the window's size around the pages.
    void build_window(const StartOptions &options);
    // The start page or the remembered one, and full screen.
    void go_to_start(const StartOptions &options);
    // Lays the window out and queues the first pages at the size they will
    // be shown at, before the window is mapped.
    void queue_first_pages();
    // The parts the first frame does not show: the search bar, the table of
    // contents, the keys and the canvas's own. Once. False when the document
    // cannot be searched and that ends the start.
    bool complete_window(const QString &file);
    // Before the window is whole: its first paint, key or click completes
    // it.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // False when the document cannot be searched and that ends the start.
    bool build_search_bar(const QString &file);
    // Has the search bar open `file` as the main document was opened.
    void load_search_document(const QString &file);
    void build_toc();

    void setup_keys(QWidget *target);
    // The canvas wants the presentation window on `page`.
    void show_presentation(int page);
    void scroll_or_turn(int dx, int dy, int pages);
    // Shows in the strip why there is nothing to read, or hides it.
    void update_message_strip();
    // The copy behind save(): the target is replaced only by a complete copy,
    // so a failure leaves it as it was. Returns false after reporting why
    // on standard error and in the strip, which says it until the next
    // reload or good save.
    bool save_to(const QString &target);
    void forget_save_failure();
    // Puts the reader back where they left the document, once per document,
    // as soon as it has pages (a locked one after its password).
    void restore_place();
    // Records where the reader leaves the document.
    void remember_place();
    // The rest of a reload, once the new document is in.
    void finish_reload();

    ResourceManager *res = nullptr;
    Splitter *splitter = nullptr;
    Toc *toc = nullptr;
    Canvas *canvas = nullptr;
    QProgressBar progress_bar;
    SearchBar *search_bar = nullptr;
    QVBoxLayout *layout = nullptr;
    MessageStrip strip;
    SignalBridge *bridge = nullptr;
    BeamerWindow *beamer = nullptr;
    bool valid = true;
    bool complete = false;
    WindowSettings settings;
    PositionStore positions;
    bool remember_position = false;
    // The document's place is still to be restored.
    bool place_pending = false;
    // What the reload in progress does once the document is in.
    bool reload_clamps = false;
    struct Position {
        int page;
        double x;
        double y;
    };
    std::optional<Position> pending_position;
    // Starts a detached process; tests watch what would be started.
    std::function<bool(const QString &program, const QStringList &arguments)> start_process;
};
