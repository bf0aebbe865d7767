#include "app/Viewer.h"

#include "app/SignalBridge.h"
#include "app/Splitter.h"
#include "app/copy_file_replacing.h"
#include "app/linked_document.h"
#include "document/FileNameCodec.h"
#include "document/RenderSettings.h"
#include "document/ResourceManager.h"
#include "panels/BeamerWindow.h"
#include "panels/Toc.h"
#include "search/SearchBar.h"
#include "view/Canvas.h"
#include "view/GridLayout.h"
#include "view/Layout.h"
#include "view/SingleLayout.h"
#include "view/add_action.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

QString window_title(const QString &file) {
    return QString::fromUtf8("%1 \u2014 morvalen")
        .arg(FileNameCodec::display_name(QFileInfo(file).fileName()));
}

// Truncation toward zero of the single-precision product, computed from the
// signed height so that "up" and "down" are exact mirrors.
int scaled_height(int h, float factor) {
    return int(float(h) * factor);
}

}  // namespace

QSize Viewer::default_size(QSize requested) {
    QSize size(500, 500);
    if (requested.width() >= 0) {
        size.setWidth(std::max(requested.width(), minimum_size.width()));
    }
    if (requested.height() >= 0) {
        size.setHeight(std::max(requested.height(), minimum_size.height()));
    }
    return size;
}

Viewer::Viewer(const QString &file, const StartOptions &options, QWidget *parent)
    : Viewer(file, options, nullptr, parent) {}

Viewer::Viewer(const QString &file, const StartOptions &options, OpenedDocument *opened,
               QWidget *parent)
    : QWidget(parent) {
    start_process = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    settings = WindowSettings::from_config(options);
    res = opened ? new ResourceManager(*opened, RenderSettings::from_config(), options.start_page)
                 : new ResourceManager(file, RenderSettings::from_config(), options.start_page);
    if (!res->is_valid() && settings.quit_on_init_fail) {
        valid = false;
        return;
    }
    bridge = new SignalBridge;
    if (!bridge->install()) {
        valid = false;
        return;
    }
    connect(bridge, &SignalBridge::reload_requested, this, [this] { reload(true); });
    connect(res, &ResourceManager::document_replaced, this, &Viewer::finish_reload);
    connect(res, &ResourceManager::reload_failed, this,
            [this](const QString &file, const QString &reason) {
                reload_clamps = false;
                pending_position.reset();
                strip.password_entry().setEnabled(true);
                strip.show_reload_failure(file, reason);
            });

    // A document that cannot be read or is locked shows the strip, and a
    // locked one that cannot be searched ends the start here: only a
    // readable one waits with the rest.
    const bool first_frame_first =
        options.complete_after_first_paint && res->is_valid() && !res->is_locked();

    // What decides the size of the first pages comes first: the canvas, the
    // strip and the progress bar around it, the window's size and the page
    // it shows. The first pages are queued as soon as that stands; the
    // search bar and the table of contents are made while they render, or
    // after the first frame.
    build_pages(first_frame_first ? Canvas::Build::first_frame : Canvas::Build::whole);
    build_window(options);
    go_to_start(options);
    queue_first_pages();
    if (!first_frame_first) {
        if (!complete_window(file)) {
            // A window never shown leaves no place behind.
            remember_position = false;
            valid = false;
        }
        return;
    }
    // The rest follows the first paint; a key or a click before it finds
    // the window whole, and a window never painted is completed anyway.
    QCoreApplication::instance()->installEventFilter(this);
    QTimer::singleShot(unpainted_complete_ms, this, [this] { complete_window(res->get_file()); });
}

bool Viewer::complete_window(const QString &file) {
    if (complete) {
        return true;
    }
    complete = true;
    QCoreApplication::instance()->removeEventFilter(this);
    canvas->complete();
    if (!build_search_bar(file)) {
        return false;
    }
    build_toc();

    // Takes effect once the strip, and with it the entry, is visible.
    strip.password_entry().setFocus();

    // Every command works in the presentation window too.
    setup_keys(this);
    setup_keys(beamer);
    canvas->setup_keys(beamer);
    emit completed();
    return true;
}

bool Viewer::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
        case QEvent::Paint:
            // Once the frame is out (the paint is part of flushing it), and
            // only one that shows the pages: until their images arrive the
            // window is better left to take them.
            if (watched == canvas) {
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (!canvas->last_paint_drew_blank()) {
                            complete_window(res->get_file());
                        }
                    },
                    Qt::QueuedConnection);
            }
            break;
        // A key is matched against the shortcuts after the override is
        // sent, so keys bound here still catch it.
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            complete_window(res->get_file());
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void Viewer::build_pages(Canvas::Build canvas_parts) {
    // A window of its own: no parent.
    beamer = new BeamerWindow(res);
    splitter = new Splitter(this);
    canvas = new Canvas(res, splitter, canvas_parts);
    connect(res, &ResourceManager::page_rendered, canvas, &Canvas::page_rendered);
    connect(res, &ResourceManager::page_rendered, beamer, &BeamerWindow::page_rendered);
    // Sizes read after the first view: the layouts place the pages anew on
    // the page they show.
    connect(res, &ResourceManager::page_sizes_changed, this, [this] {
        canvas->get_layout()->rebuild(false);
        canvas->update();
        beamer->get_layout()->rebuild(false);
        beamer->update();
    });
    connect(canvas, &Canvas::layout_updated, this, &Viewer::layout_updated, Qt::DirectConnection);
    connect(canvas, &Canvas::show_progress, this, &Viewer::show_progress);
    connect(canvas, &Canvas::show_presentation, this, &Viewer::show_presentation);
    connect(canvas, &Canvas::hide_presentation, beamer, &QWidget::hide);
    // A link followed in the presentation window moves the main view too.
    connect(beamer, &BeamerWindow::layout_updated, this, &Viewer::layout_updated,
            Qt::DirectConnection);
    connect(beamer, &BeamerWindow::scroll_main_view, this,
            [this](int pages) { canvas->get_layout()->scroll_page(pages, true); });
    connect(beamer, &BeamerWindow::frozen_changed, canvas, &Canvas::update_page_overlay);
    connect(beamer, &BeamerWindow::hidden, canvas, &Canvas::presentation_hidden);
    connect(canvas, &Canvas::open_linked_document, this, &Viewer::open_linked_document);
    connect(beamer, &BeamerWindow::open_linked_document, this, &Viewer::open_linked_document);
    canvas->set_frozen_page_callback(
        [this] { return beamer && beamer->is_frozen() ? beamer->get_layout()->get_page() : -1; });
    canvas->announce_presentation();
    canvas->update_page_overlay();

    splitter->addWidget(canvas);
}

void Viewer::build_window(const StartOptions &options) {
    // Installed at once, so that every widget added to it becomes a child
    // right away: the strip is shown below, and a parentless widget that is
    // shown opens as a window of its own.
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    if (!settings.icon_theme.isEmpty()) {
        QIcon::setThemeName(settings.icon_theme);
    }

    layout->addWidget(&strip);
    connect(&strip, &MessageStrip::password_entered, this, [this] {
        reload(true);
        // Keys typed while the document opens go to the pages, not into a
        // password already sent.
        strip.password_entry().setEnabled(false);
        canvas->setFocus(Qt::OtherFocusReason);
    });
    // Told again once the search bar exists.
    update_message_strip();

    progress_bar.setMinimum(1);
    progress_bar.setMaximum(res->get_page_count());
    progress_bar.setValue(canvas->get_layout()->get_page() + 1);
    progress_bar.setTextVisible(true);

    layout->addWidget(splitter);
    layout->addWidget(&progress_bar);

    setWindowTitle(window_title(res->get_file()));
    setMinimumSize(minimum_size);
    // The size -geometry gives the window when it is shown, so that the
    // first pages are queued at the width they will be seen at.
    resize(default_size(options.window_size));

    // The canvas paints a translucent background colour; everything else
    // around it stays opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    progress_bar.setAutoFillBackground(true);
    strip.setAutoFillBackground(true);
}

void Viewer::go_to_start(const StartOptions &options) {
    // A page given on the command line wins over the remembered place.
    remember_position = settings.remember_position;
    place_pending = remember_position && !options.start_page_given;
    if (res->is_valid()) {
        canvas->get_layout()->scroll_page(options.start_page, false);
        restore_place();
    }
    if (options.fullscreen) {
        setWindowState(windowState() ^ Qt::WindowFullScreen);
    }
}

void Viewer::queue_first_pages() {
    // The first real paint comes only once the window has been created and
    // mapped, which takes about as long as rendering a page. Laying the
    // window out now gives the layout its size, and one paint into a
    // throwaway image queues the first pages at the widths they will be shown
    // at, so the render thread works while the window is being created. A
    // window manager that resizes the window on mapping costs one render at
    // the old width. Full screen is laid out at the size of the screen it
    // will cover; the size -geometry asks for was set before.
    // The start page may have been rendered while the window was built.
    res->place_arrived_renders();
    if (!res->is_valid() || res->is_locked()) {
        return;
    }
    if (isFullScreen()) {
        if (QScreen *target = screen()) {
            resize(target->geometry().size());
        }
    }
    layout->activate();
    splitter->refresh();
    Layout *current = canvas->get_layout();
    current->resize(canvas->width(), canvas->height());
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    current->render(&painter);
}

bool Viewer::build_search_bar(const QString &file) {
    // It refuses a locked document, so a file that needs a password ends
    // here too with quit-on-init-fail.
    search_bar = new SearchBar(QString(), this);
    load_search_document(file);
    connect(search_bar, &SearchBar::availability_changed, this, &Viewer::update_message_strip);
    search_bar->set_canvas(canvas);
    // Hidden below the progress bar: it takes no room from the pages.
    layout->addWidget(search_bar);
    search_bar->hide();
    search_bar->setAutoFillBackground(true);
    update_message_strip();
    return search_bar->is_valid() || !settings.quit_on_init_fail;
}

void Viewer::build_toc() {
    // Before the canvas, and hidden before it joins the splitter, which
    // would otherwise narrow the canvas laid out above until its next
    // layout pass.
    toc = new Toc(
        res, [this] { return canvas; }, splitter);
    toc->hide();
    toc->setAutoFillBackground(true);
    splitter->insertWidget(0, toc);
    // The proportions are what matters once the table of contents is shown.
    splitter->setSizes({width() / 4, width() * 3 / 4});
}

Viewer::~Viewer() {
    remember_place();
    // Whatever the document core still has to wait for, the windows are
    // gone.
    if (beamer) {
        beamer->hide();
    }
    hide();
    // No reload from now on.
    delete bridge;
    bridge = nullptr;
    // Children go before their splitter and everything before res, which the
    // layouts, the canvas and the table of contents point into until they
    // are gone. The presentation window goes first: the canvas asks it for
    // the frozen page.
    delete beamer;
    beamer = nullptr;
    delete layout;
    delete search_bar;
    delete canvas;
    delete toc;
    delete splitter;
    delete res;
}

void Viewer::layout_updated(int page, bool page_changed) {
    if (page_changed) {
        canvas->get_layout()->scroll_page(page, false);
        if (beamer->isVisible() && !beamer->is_frozen()) {
            beamer->get_layout()->scroll_page(page, false);
        }
        canvas->update_page_overlay();
        progress_bar.setValue(page + 1);
    }
    canvas->update();
    beamer->update();
}

void Viewer::show_presentation(int page) {
    if (!beamer->is_frozen()) {
        beamer->get_layout()->scroll_page(page, false);
    }
    beamer->show();
}

void Viewer::show_progress(bool visible) {
    // The canvas asks while it is being built, before the bar has its place
    // in the layout; a parentless bar would open as a window of its own.
    if (!progress_bar.parentWidget()) {
        progress_bar.setParent(this);
    }
    progress_bar.setVisible(visible);
}

void Viewer::reload(bool clamp) {
    reload_clamps = reload_clamps || clamp;
    res->load_in_background(res->get_file(), strip.password());
}

void Viewer::finish_reload() {
    // A reload before the first paint; the start is over, whatever the
    // search bar thinks of the new document.
    complete_window(res->get_file());
    const bool clamp = reload_clamps;
    reload_clamps = false;
    strip.password_entry().setEnabled(true);
    search_bar->reset_search();
    load_search_document(res->get_file());
    update_message_strip();
    toc->init();
    Layout *current = canvas->get_layout();
    current->clear_selection();
    // The page on screen, rendered while the document was installed, may be
    // there by now: the first paint then draws it.
    res->place_arrived_renders();
    canvas->reload(clamp);
    // The presentation window's page must stay inside the document too.
    beamer->get_layout()->rebuild(clamp);
    beamer->update();
    // A document that had no pages until now (locked, or caught half
    // written) gets its place back.
    restore_place();
    canvas->update_page_overlay();
    progress_bar.setMaximum(res->get_page_count());
    if (pending_position) {
        const Position position = *pending_position;
        pending_position.reset();
        go_to_position(position.page, position.x, position.y);
    }
}

void Viewer::go_to_position(int page, double x, double y) {
    if (res->is_loading()) {
        pending_position = Position{page, x, y};
        return;
    }
    canvas->get_layout()->goto_position(page, x, y);
}

void Viewer::reload() {
    reload(true);
}

void Viewer::open(QString filename) {
    remember_place();
    // A position asked for in the document being left does not apply here.
    pending_position.reset();
    place_pending = remember_position;
    res->set_file(filename);
    res->clear_jumps();
    setWindowTitle(window_title(filename));
    reload(true);
}

void Viewer::restore_place() {
    if (!place_pending || res->get_page_count() == 0) {
        return;
    }
    place_pending = false;
    const std::optional<PositionStore::Place> place =
        positions.find(QFileInfo(res->get_file()).absoluteFilePath());
    if (!place) {
        return;
    }
    // The grid's arrangement first: the page is then found in it.
    GridLayout *grid = canvas->get_grid_layout();
    grid->set_columns(place->columns, false);
    grid->set_offset(place->offset, false);
    canvas->get_layout()->scroll_page(place->page, false);
}

void Viewer::remember_place() {
    // Without pages there is no place (no file, a failed or locked one).
    // The file shown: open() may have named another that is still opening.
    const QString shown = res->get_shown_file();
    if (!remember_position || canvas == nullptr || shown.isEmpty() || res->get_page_count() == 0) {
        return;
    }
    const GridLayout *grid = canvas->get_grid_layout();
    positions.remember(QFileInfo(shown).absoluteFilePath(),
                       {canvas->get_layout()->get_page(), grid->get_columns(), grid->get_offset()});
}

void Viewer::open_linked_document(const QString &file, int page) {
    const QString path = resolve_linked_document(res->get_file(), file);
    if (path.isNull()) {
        std::cerr << "refusing to open link " << file.toStdString() << std::endl;
        return;
    }
    // A link that names this very file needs no second window.
    if (QFileInfo(path) == QFileInfo(res->get_file())) {
        if (page > 0) {
            canvas->get_layout()->goto_page(page - 1, false);
        }
        return;
    }
    // As a second document on the command line: a process of its own, with
    // no shell in between.
    const QString program = QCoreApplication::applicationFilePath();
    if (!start_process(program, linked_document_arguments(path, page))) {
        std::cerr << "failed to start " << program.toStdString() << std::endl;
    }
}

void Viewer::load_search_document(const QString &file) {
    // With the bytes and the password that opened the main document, on the
    // search thread; what the main document refused it would refuse too.
    if (res->is_valid() && !res->is_locked()) {
        search_bar->load_in_background(file, res->get_password(), res->get_data());
    } else {
        search_bar->unload();
    }
}

void Viewer::update_message_strip() {
    // A locked document is "valid" to the resource manager; the search bar
    // refuses it, so the strip asks for the password. Before the search bar
    // is made, the manager's lock answers for it.
    const bool searchable = search_bar ? search_bar->is_valid() : !res->is_locked();
    if (res->is_valid() && searchable) {
        strip.hide_message();
    } else if (res->get_file().isEmpty()) {
        strip.show_no_file();
    } else if (res->is_locked()) {
        strip.ask_password();
    } else {
        strip.show_open_failure(res->get_file());
    }
}

void Viewer::setup_keys(QWidget *target) {
    add_action(target, "Keys/page_up", SLOT(page_up()), this);
    add_action(target, "Keys/page_down", SLOT(page_down()), this);
    add_action(target, "Keys/top", SLOT(top()), this);
    add_action(target, "Keys/bottom", SLOT(bottom()), this);
    add_action(target, "Keys/half_screen_up", SLOT(half_screen_up()), this);
    add_action(target, "Keys/half_screen_down", SLOT(half_screen_down()), this);
    add_action(target, "Keys/screen_up", SLOT(screen_up()), this);
    add_action(target, "Keys/screen_down", SLOT(screen_down()), this);
    add_action(target, "Keys/smooth_up", SLOT(smooth_up()), this);
    add_action(target, "Keys/smooth_down", SLOT(smooth_down()), this);
    add_action(target, "Keys/smooth_left", SLOT(smooth_left()), this);
    add_action(target, "Keys/smooth_right", SLOT(smooth_right()), this);
    add_action(target, "Keys/next_hit", SLOT(next_hit()), this);
    add_action(target, "Keys/previous_hit", SLOT(previous_hit()), this);
    add_action(target, "Keys/next_invisible_hit", SLOT(next_invisible_hit()), this);
    add_action(target, "Keys/previous_invisible_hit", SLOT(previous_invisible_hit()), this);
    add_action(target, "Keys/jump_back", SLOT(jump_back()), this);
    add_action(target, "Keys/jump_forward", SLOT(jump_forward()), this);
    add_action(target, "Keys/zoom_in", SLOT(zoom_in()), this);
    add_action(target, "Keys/zoom_out", SLOT(zoom_out()), this);
    add_action(target, "Keys/reset_zoom", SLOT(reset_zoom()), this);
    add_action(target, "Keys/increase_columns", SLOT(increase_columns()), this);
    add_action(target, "Keys/decrease_columns", SLOT(decrease_columns()), this);
    add_action(target, "Keys/increase_offset", SLOT(increase_offset()), this);
    add_action(target, "Keys/decrease_offset", SLOT(decrease_offset()), this);
    add_action(target, "Keys/rotate_left", SLOT(rotate_left()), this);
    add_action(target, "Keys/rotate_right", SLOT(rotate_right()), this);
    add_action(target, "Keys/quit", SLOT(quit()), this);
    add_action(target, "Keys/search", SLOT(search()), this);
    add_action(target, "Keys/search_backward", SLOT(search_backward()), this);
    add_action(target, "Keys/close_search", SLOT(close_search()), this);
    add_action(target, "Keys/mark_jump", SLOT(mark_jump()), this);
    add_action(target, "Keys/invert_colors", SLOT(invert_colors()), this);
    add_action(target, "Keys/copy_to_clipboard", SLOT(copy_to_clipboard()), this);
    // The full-screen key toggles the window it was pressed in.
    add_action(target, "Keys/toggle_fullscreen", SLOT(toggle_fullscreen()), target);
    add_action(target, "Keys/reload", SLOT(reload()), this);
    add_action(target, "Keys/open", SLOT(open()), this);
    add_action(target, "Keys/save", SLOT(save()), this);
    add_action(target, "Keys/toggle_toc", SLOT(toggle_toc()), this);
    add_action(target, "Keys/freeze_presentation", SLOT(freeze_presentation()), this);
}

void Viewer::page_up() {
    canvas->get_layout()->scroll_page(-1, true);
}

void Viewer::page_down() {
    canvas->get_layout()->scroll_page(1, true);
}

void Viewer::top() {
    canvas->get_layout()->goto_page(-1, false);
}

void Viewer::bottom() {
    canvas->get_layout()->goto_page(res->get_page_count(), false);
}

// Only a smooth-capable layout scrolls by pixels; the others turn a page.
void Viewer::scroll_or_turn(int dx, int dy, int pages) {
    Layout *current = canvas->get_layout();
    if (current->supports_smooth_scrolling()) {
        current->scroll_smooth(dx, dy);
    } else {
        current->scroll_page(pages, true);
    }
}

// Scroll amounts follow the main window's height even when the key came from
// the presentation window.
void Viewer::half_screen_up() {
    scroll_or_turn(0, scaled_height(height(), 0.5f), -1);
}

void Viewer::half_screen_down() {
    scroll_or_turn(0, scaled_height(-height(), 0.5f), 1);
}

void Viewer::screen_up() {
    scroll_or_turn(0, scaled_height(height(), settings.screen_scroll_factor), -1);
}

void Viewer::screen_down() {
    scroll_or_turn(0, scaled_height(-height(), settings.screen_scroll_factor), 1);
}

void Viewer::smooth_up() {
    scroll_or_turn(0, settings.smooth_scroll_delta, -1);
}

void Viewer::smooth_down() {
    scroll_or_turn(0, -settings.smooth_scroll_delta, 1);
}

void Viewer::smooth_left() {
    scroll_or_turn(settings.smooth_scroll_delta, 0, -1);
}

void Viewer::smooth_right() {
    scroll_or_turn(-settings.smooth_scroll_delta, 0, 1);
}

void Viewer::next_hit() {
    Layout *current = canvas->get_layout();
    if (current->get_search_visible()) {
        current->advance_hit(true);
    }
}

void Viewer::previous_hit() {
    Layout *current = canvas->get_layout();
    if (current->get_search_visible()) {
        current->advance_hit(false);
    }
}

void Viewer::next_invisible_hit() {
    Layout *current = canvas->get_layout();
    if (current->get_search_visible()) {
        current->advance_invisible_hit(true);
    }
}

void Viewer::previous_invisible_hit() {
    Layout *current = canvas->get_layout();
    if (current->get_search_visible()) {
        current->advance_invisible_hit(false);
    }
}

void Viewer::jump_back() {
    // Without pages there is nowhere to go, and the list stays as it is for
    // the next good reload.
    if (res->get_page_count() <= 0) {
        return;
    }
    const int page = res->jump_back(canvas->get_layout()->get_page());
    if (page != -1) {
        canvas->get_layout()->scroll_page(page, false);
    }
}

void Viewer::jump_forward() {
    if (res->get_page_count() <= 0) {
        return;
    }
    const int page = res->jump_forward();
    if (page != -1) {
        canvas->get_layout()->scroll_page(page, false);
    }
}

void Viewer::zoom_in() {
    canvas->get_layout()->set_zoom(1, true);
}

void Viewer::zoom_out() {
    canvas->get_layout()->set_zoom(-1, true);
}

void Viewer::reset_zoom() {
    canvas->get_layout()->set_zoom(0, false);
}

void Viewer::increase_columns() {
    canvas->get_layout()->set_columns(1, true);
}

void Viewer::decrease_columns() {
    canvas->get_layout()->set_columns(-1, true);
}

void Viewer::increase_offset() {
    canvas->get_layout()->set_offset(1, true);
}

void Viewer::decrease_offset() {
    canvas->get_layout()->set_offset(-1, true);
}

// The presentation window shows the turn too: its layout fits the page
// anew on every paint, and only a paint asks for the turned image.
void Viewer::rotate_left() {
    res->rotate(-1, true);
    canvas->get_layout()->rebuild(true);
    canvas->update();
    beamer->update();
}

void Viewer::rotate_right() {
    res->rotate(1, true);
    canvas->get_layout()->rebuild(true);
    canvas->update();
    beamer->update();
}

void Viewer::quit() {
    // Gone from the screen at once, even if a render thread keeps the end
    // waiting for its grace.
    beamer->hide();
    hide();
    QCoreApplication::exit(0);
}

void Viewer::search() {
    search_bar->focus_search(true);
}

void Viewer::search_backward() {
    search_bar->focus_search(false);
}

void Viewer::close_search() {
    canvas->setFocus();
    search_bar->hide();
}

void Viewer::mark_jump() {
    res->store_jump(canvas->get_layout()->get_page());
}

void Viewer::invert_colors() {
    res->toggle_invert_colors();
    canvas->update();
    beamer->update();
}

void Viewer::copy_to_clipboard() {
    canvas->get_layout()->copy_selection(QClipboard::Clipboard);
}

void Viewer::toggle_fullscreen() {
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void Viewer::open() {
    const QString file =
        QFileDialog::getOpenFileName(this, "Open File", QString(), "PDF Files (*.pdf)");
    if (!file.isNull()) {
        open(file);
    }
}

void Viewer::save() {
    // Without a file there is nothing on disk to copy; asking for a target
    // would only end in an error.
    if (res->get_file().isEmpty()) {
        return;
    }
    const QString file =
        QFileDialog::getSaveFileName(this, "Save File", QString(), "PDF Files (*.pdf)");
    if (!file.isNull()) {
        save_to(file);
    }
}

bool Viewer::save_to(const QString &target) {
    const QString source = res->get_file();
    const QFileInfo target_info(target);
    if (target_info.exists() && target_info == QFileInfo(source)) {
        forget_save_failure();
        return true;
    }
    auto fail = [this, &target](const QString &reason) {
        std::fprintf(stderr, "failed to save %s: %s\n", QFile::encodeName(target).constData(),
                     reason.toLocal8Bit().constData());
        strip.show_save_failure(target, reason, res->is_locked());
        return false;
    };
    QString reason;
    if (!copy_file_replacing(source, target, &reason)) {
        return fail(reason);
    }
    forget_save_failure();
    return true;
}

void Viewer::forget_save_failure() {
    if (!strip.shows_save_failure()) {
        return;
    }
    // What was typed into a password prompt stays.
    const QString typed = strip.password();
    update_message_strip();
    strip.set_password(typed);
}

void Viewer::toggle_toc() {
    if (toc->isHidden()) {
        toc->show();
        toc->setFocus(Qt::OtherFocusReason);
    } else {
        // A hidden tree cannot hold the focus; the pages take it back.
        toc->hide();
        canvas->setFocus(Qt::OtherFocusReason);
    }
}

void Viewer::freeze_presentation() {
    if (beamer->is_frozen()) {
        beamer->set_frozen(false);
        beamer->get_layout()->scroll_page(canvas->get_layout()->get_page(), false);
    } else {
        beamer->set_frozen(true);
    }
}
