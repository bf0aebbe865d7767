#include "app/start_up.h"

#include "app/JoiningThread.h"
#include "app/PositionStore.h"
#include "app/StartOptions.h"
#include "app/Viewer.h"
#include "app/WindowSettings.h"
#include "app/qt_options.h"
#include "config/Config.h"
#include "document/FileNameCodec.h"
#include "document/OpenedDocument.h"
#include "document/PendingRenders.h"
#include "document/RenderSettings.h"
#include "document/ResourceManager.h"
#include "document/ViewSlot.h"
#include "document/prepare_poppler.h"
#include "integration/Download.h"
#include "integration/SourcePosition.h"
#include "integration/SyncTex.h"
#include "integration/SyncTexService.h"
#include "integration/single_instance.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <fontconfig/fontconfig.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace {

enum { write_default_config_option = 256, synctex_forward_option, reload_option };

const char short_options[] = "+up:fq:hs:v";

const option long_options[] = {
    {"url", no_argument, nullptr, 'u'},
    {"page", required_argument, nullptr, 'p'},
    {"fullscreen", no_argument, nullptr, 'f'},
    {"quit", required_argument, nullptr, 'q'},
    {"single-instance", required_argument, nullptr, 's'},
    {"write-default-config", required_argument, nullptr, write_default_config_option},
    {"synctex-forward", required_argument, nullptr, synctex_forward_option},
    {"reload", no_argument, nullptr, reload_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

void print_line(const char *line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Every further document gets a process of its own, with the options that
// follow it; the outcome is not ours to report.
void hand_over_further_documents(int argc, char **argv, int first_document) {
    QStringList arguments;
    for (int i = first_document + 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QProcess::startDetached(QString::fromLocal8Bit(argv[0]), arguments);
}

// -h, -v and --write-default-config: the exit code.
int answer_option(int option, const char *program_name, const char *argument) {
    if (option == 'h') {
        print_help(program_name);
        return 0;
    }
    if (option == 'v') {
        print_line("morvalen version " MORVALEN_VERSION);
        return 0;
    }
    QString error;
    if (!Config::write_defaults(argument, &error)) {
        std::fprintf(stderr, "failed to write %s: %s\n", argument, error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

void reset_getopt() {
#ifdef __GLIBC__
    // 0 also makes glibc forget where it was inside a word.
    optind = 0;
#else
    optreset = 1;
    optind = 1;
#endif
}

// Answers -h, -v and --write-default-config when the parse meets one of them
// before anything else ends it, as the parse after the application object's
// would: so these work without a display (and without waiting for an
// unreachable one). Returns the exit code, or -1 when the command line is
// left to the normal path. Reports nothing else; that path does.
int answer_without_window(int argc, char **argv) {
    std::vector<char *> words = without_qt_options(argc, argv);
    const int count = int(words.size()) - 1;
    opterr = 0;
    int answer = -1;
    bool stop = false;
    int c;
    while (!stop &&
           (c = getopt_long(count, words.data(), short_options, long_options, nullptr)) != -1) {
        switch (c) {
            case 'h':
            case 'v':
            case write_default_config_option:
                answer = answer_option(c, argv[0], optarg);
                stop = true;
                break;
            case '?':
            case ':':
                stop = true;
                break;
            default:
                break;
        }
    }
    opterr = 1;
    reset_getopt();
    return answer;
}

// "true" or "false" (any word QVariant reads as true counts as true).
bool option_flag(const char *argument) {
    return QVariant(QString::fromLocal8Bit(argument)).toBool();
}

// Reads the program's options into *options, leaving optind at the first
// document. Returns the exit code when the command line is answered here
// (-h, -v, --write-default-config, a bad option), otherwise -1.
int parse_options(int argc, char **argv, StartOptions *options) {
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
            case 'u':
                options->url = true;
                break;
            case 'p':
                options->start_page = start_page_from_argument(optarg);
                options->start_page_given = true;
                break;
            case 'f':
                options->fullscreen = true;
                break;
            case 'q':
                options->quit_on_init_fail = option_flag(optarg);
                break;
            case 's':
                options->single_instance_per_file = option_flag(optarg);
                break;
            case synctex_forward_option:
                options->synctex_forward = QString::fromLocal8Bit(optarg);
                break;
            case reload_option:
                options->reload = true;
                break;
            case write_default_config_option:
            case 'h':
            case 'v':
                return answer_option(c, argv[0], optarg);
            default:
                // getopt_long has already printed its diagnostic.
                return 1;
        }
    }
    return -1;
}

// The local document the command line names and the page it starts on,
// read before the application object exists, so that the document can be
// opened while the toolkit connects to the display; null for a URL, no
// document, or a command line the normal parse will refuse. *fullscreen
// tells whether the window starts full screen, *page_given whether -p was
// given.
QString early_document(int argc, char **argv, int *page, bool *fullscreen, bool *page_given) {
    std::vector<char *> words = without_qt_options(argc, argv);
    const int count = int(words.size()) - 1;
    StartOptions options;
    opterr = 0;
    // -h, -v and --write-default-config were answered before.
    const int answered = parse_options(count, words.data(), &options);
    const int first = optind;
    opterr = 1;
    reset_getopt();
    if (answered >= 0 || options.url || first >= count) {
        return QString();
    }
    *page = options.start_page;
    *fullscreen = options.fullscreen;
    *page_given = options.start_page_given;
    return QString::fromLocal8Bit(words[first]);
}

void print_error(const QString &message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// --reload: the exit code.
int reload_existing_window(const QString &file, const QDBusConnection &bus) {
    if (file.isEmpty()) {
        print_error("--reload needs a document");
        return 1;
    }
    const QString service = find_existing_instance(file, bus);
    if (service.isEmpty() || !reload_in(service, bus)) {
        print_error(QString("no window shows %1").arg(file));
        return 1;
    }
    return 0;
}

// --synctex-forward: finds where the position was set and shows it in the
// window that shows the document. The exit code when that is all, or -1
// when this process is to open a window at *target. Nothing is opened for a
// position the data does not map.
int forward_search(const QString &text, const QString &file, SyncTex::Target *target,
                   const QDBusConnection &bus) {
    if (file.isEmpty()) {
        print_error("--synctex-forward needs a document");
        return 1;
    }
    SourcePosition position;
    QString error;
    if (!parse_source_position(text, QDir::currentPath(), &position, &error)) {
        print_error(error);
        return 1;
    }
    auto refused = [&](SyncTex::Error error) {
        print_error(error == SyncTex::Error::no_data ? no_synctex_data_message(file)
                                                     : no_position_message(text, file));
        return 1;
    };
    // A window that shows the document looks it up in the data it holds; it
    // is told the absolute path, since it may run in another directory.
    const QString service = find_existing_instance(file, bus);
    if (!service.isEmpty()) {
        const std::optional<SyncTex::Error> answer =
            forward_search_in(service, QFileInfo(file).absoluteFilePath(), position, bus);
        if (answer) {
            return *answer == SyncTex::Error::none ? 0 : refused(*answer);
        }
    }
    *target = SyncTex(file).forward(position);
    if (target->error != SyncTex::Error::none) {
        return refused(target->error);
    }
    return -1;
}

// --reload and --synctex-forward for one local document, which a running
// window usually answers: asked before this process connects to the display
// and loads the fonts, which would take most of an editor's wait. The exit
// code, or -1 when the start goes on as usual (with *target set when this
// process is to show the target itself). A command line with anything to
// report is left to the usual parse.
int answer_through_running_window(int argc, char **argv, SyncTex::Target *target) {
    std::vector<char *> words = without_qt_options(argc, argv);
    int count = int(words.size()) - 1;
    StartOptions options;
    // -h, -v and --write-default-config were answered before when the parse
    // reaches them; a bad option ends it first.
    opterr = 0;
    const int parsed = parse_options(count, words.data(), &options);
    opterr = 1;
    const int documents = count - optind;
    const QString file = documents > 0 ? QString::fromLocal8Bit(words[optind]) : QString();
    reset_getopt();
    if (parsed >= 0 || options.url || documents > 1 ||
        (!options.reload && options.synctex_forward.isNull())) {
        return -1;
    }
    // The bus wants an application object; the window's comes later, and so
    // does the session bus it answers on.
    QCoreApplication core(count, words.data());
    const QString connection_name = "running window";
    int code = -1;
    {
        const QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name);
        code = options.reload ? reload_existing_window(file, bus)
                              : forward_search(options.synctex_forward, file, target, bus);
    }
    QDBusConnection::disconnectFromBus(connection_name);
    return code;
}

QtMessageHandler qt_message_handler = nullptr;

// While the application object is being created, Qt's only fatal message is
// that no platform plugin could be started (no display, an unknown
// -platform). It aborts after it; a missing display is no crash, so this
// says so and exits with 1 instead.
void platform_failure_handler(QtMsgType type, const QMessageLogContext &context,
                              const QString &message) {
    if (type != QtFatalMsg) {
        if (qt_message_handler) {
            qt_message_handler(type, context, message);
        }
        return;
    }
    QString available;
    const QString list = "Available platform plugins are:";
    const int at = message.indexOf(list);
    if (at >= 0) {
        QString names = message.mid(at + list.size()).trimmed();
        if (names.endsWith('.')) {
            names.chop(1);
        }
        available = " (available: " + names + ")";
    }
    std::fprintf(stderr, "cannot show a window: no Qt platform plugin could be started%s\n",
                 available.toLocal8Bit().constData());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// The page the window opens `file` on when no -p is given: the place it was
// left at, as the window will find it, or `page`. Looked up only where the
// store of places has nothing to report (a regular file this user can read
// in a directory of theirs), so that its problems are reported once, by the
// window.
int remembered_page(const QString &file, int page) {
    StartOptions options;
    if (!WindowSettings::from_config(options).remember_position) {
        return page;
    }
    const QString places = PositionStore::default_file();
    struct stat st {};
    const QByteArray dir = QFile::encodeName(QFileInfo(places).absolutePath());
    const QByteArray path = QFile::encodeName(places);
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(path.constData(), R_OK) != 0) {
        return page;
    }
    const std::optional<PositionStore::Place> place =
        PositionStore(places).find(QFileInfo(file).absoluteFilePath());
    return place ? place->page : page;
}

// The screen's size, handed to the opening thread once the application
// object knows it; an empty size if it never does, so that the thread never
// waits for good.
class ScreenSizeHandoff {
public:
    explicit ScreenSizeHandoff(std::promise<QSize> promise) : promise(std::move(promise)) {}
    ~ScreenSizeHandoff() { set(QSize()); }
    ScreenSizeHandoff(const ScreenSizeHandoff &) = delete;
    ScreenSizeHandoff &operator=(const ScreenSizeHandoff &) = delete;

    void set(QSize size) {
        if (!done) {
            done = true;
            promise.set_value(size);
        }
    }

private:
    std::promise<QSize> promise;
    bool done = false;
};

std::unique_ptr<QApplication> create_application(int &argc, char **argv) {
    qt_message_handler = qInstallMessageHandler(platform_failure_handler);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(qt_message_handler);
    return app;
}

}  // namespace

void print_help(const char *program_name) {
    print_line("Usage:");
    std::printf("  %s ([OPTIONS] FILE|(-u URL))*\n", program_name);
    std::fflush(stdout);
    print_line("");
    print_line("Options:");
    print_line("  -u, --url                         Open a URL instead of a local file");
    print_line("  -p, --page NUM                    Start showing page NUM");
    print_line("  -f, --fullscreen                  Start in fullscreen mode");
    print_line("  -q, --quit true|false             Quit on initialization failure");
    print_line("  -s, --single-instance true|false  Whether to have a single instance per file");
    print_line(
        "  --synctex-forward POS             Show where TeX set POS (LINE:COLUMN:TEXFILE) of FILE");
    print_line(
        "  --reload                          Make the window showing FILE reload it and exit");
    print_line(
        "  --write-default-config FILE       Write the default configuration to FILE and exit");
    print_line("  -v, --version                     Print version information and exit");
    print_line("  -h, --help                        Print this help and exit");
}

// The single layout fits the page into the canvas, which is the whole window
// while nothing else is shown (a document that opens well). The other
// layouts, and a device pixel ratio other than 1, ask for other widths; the
// image is then only drawn until theirs arrive.
FirstRenders start_page_renders(QSize window_size, bool fullscreen,
                                std::shared_future<QSize> screen_size) {
    FirstRenders renders;
    renders.settings = RenderSettings::from_config();
    const QString layout = Config::get_instance()->get_value("Settings/default_layout").toString();
    if (layout == "grid" || layout == "presenter") {
        return renders;
    }
    QSize area = Viewer::default_size(window_size);
    renders.pages.push_back(
        {-1, main_view_slot, [area, fullscreen, screen_size](float width, float height) mutable {
             if (fullscreen) {
                 area = screen_size.get();
             }
             if (area.isEmpty() || !(height > 0)) {
                 return 0;
             }
             return Layout::fit_centred(area, width / height).width();
         }});
    return renders;
}

int start_page_from_argument(const char *text) {
    // strtol reads the same leading number atoi does; only the range differs.
    errno = 0;
    long long number = std::strtoll(text, nullptr, 10);
    if (number > INT_MAX)
        number = INT_MAX;
    if (number < INT_MIN)
        number = INT_MIN;
    long long page = number - 1;
    return page < INT_MIN ? INT_MIN : int(page);
}

void set_application_attributes() {
    // Every widget is painted in software. An OpenGL-capable window would
    // cost a GLX visual search each time one is created (about 3 ms of the
    // window's start under Xvfb) and buys nothing here.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

int run_morvalen(int argc, char **argv) {
    // Before any word of the command line or any file name is decoded.
    FileNameCodec::install();
    const int answered = answer_without_window(argc, argv);
    if (answered >= 0) {
        return answered;
    }
    // Set when this process is to show a forward search's target itself.
    SyncTex::Target target;
    const int answered_by_window = answer_through_running_window(argc, argv, &target);
    if (answered_by_window >= 0) {
        return answered_by_window;
    }

    // Fontconfig's configuration and font list: the first text a widget lays
    // out waits for them (3-4 ms), and so does Poppler for a font a document
    // does not embed. Loaded while the application object connects to the
    // display; declared before it, which it outlives.
    JoiningThread fonts([] { FcInit(); });
    // Poppler's global state, set up once before the first document loads
    // (about 2 ms), while the opening below reads the file.
    JoiningThread poppler([] { prepare_poppler(); });
    // The document too, with its start page rendered: the window takes it
    // over if the command line names the same file once it is parsed for
    // real.
    int early_page = 0;
    bool early_fullscreen = false;
    bool early_page_given = false;
    const QString early_file =
        early_document(argc, argv, &early_page, &early_fullscreen, &early_page_given);
    // The first thread that asks Qt for its thread data becomes Qt's main
    // thread; the opening below makes objects (the file it reads through).
    QThread::currentThread();
    // Qt applies -geometry only when the window is shown; the first pages are
    // rendered and queued before that, at the size the window will have.
    const QSize window_size = requested_window_size(argc, argv);
    std::promise<QSize> screen_promise;
    FirstRenders first_renders;
    if (!early_file.isNull()) {
        first_renders =
            start_page_renders(window_size, early_fullscreen, screen_promise.get_future().share());
    }
    // The document is handed over as soon as it is open; the start page is
    // then rendered from it and follows through the event loop, so that the
    // window never waits for a rendering (Poppler does not stop inside every
    // page).
    std::promise<OpenedDocument> early_promise;
    std::future<OpenedDocument> early_future = early_promise.get_future();
    // Rendered is the page the window will show.
    const int open_page = early_file.isNull() || early_page_given
                              ? early_page
                              : remembered_page(early_file, early_page);
    JoiningThread opening([&early_promise, &early_file, open_page, &first_renders] {
        if (!early_file.isNull()) {
            open_and_render(early_file, {QByteArray()}, open_page, first_renders,
                            [&early_promise](OpenedDocument &&opened) {
                                early_promise.set_value(std::move(opened));
                                return true;
                            });
        }
    });
    // One the window does not take is given up, not deleted: its start page
    // may still be rendered from it. Destroyed before the opening is joined.
    struct GiveUp {
        void operator()(OpenedDocument *opened) const {
            give_up_opened(*opened);
            delete opened;
        }
    };
    std::unique_ptr<OpenedDocument, GiveUp> early;
    // Destroyed before the opening is joined.
    ScreenSizeHandoff screen_size(std::move(screen_promise));
    set_application_attributes();
    // Takes its own options (-stylesheet, -platform, …) out of argv first;
    // the parse below reads what it leaves.
    std::vector<char *> qt_argv = with_usable_style_sheets(argc, argv);
    int qt_argc = int(qt_argv.size()) - 1;
    auto app = create_application(qt_argc, qt_argv.data());
    if (early_fullscreen) {
        QScreen *screen = QGuiApplication::primaryScreen();
        screen_size.set(screen ? screen->geometry().size() : QSize());
    }
    // The toolkit's accessibility bridge asks for the session bus on this
    // thread as soon as a widget announces a change, and connecting takes
    // milliseconds (a bus started on demand is a process of its own): begun
    // here, it is made while the window is built. Goes before the
    // application object.
    JoiningThread session_bus([] { QDBusConnection::sessionBus(); });
    argc = qt_argc;
    argv = qt_argv.data();
    StartOptions options;
    options.window_size = window_size;
    const int answered_later = parse_options(argc, argv, &options);
    if (answered_later >= 0) {
        return answered_later;
    }
    const WindowSettings settings = WindowSettings::from_config(options);

    if (optind < argc - 1)
        hand_over_further_documents(argc, argv, optind);

    // Lives until the window is gone: a downloaded document stays on disk as
    // long as it is shown. Made only for a URL: its network manager loads
    // plugins, a millisecond a local file would wait for.
    std::unique_ptr<Download> download;
    QString file;
    if (optind >= argc) {
        if (settings.quit_on_init_fail) {
            print_help(argv[0]);
            return 1;
        }
    } else if (options.url) {
        download = std::make_unique<Download>();
        file = download->load(QString::fromLocal8Bit(argv[optind]));
        if (file.isNull()) {
            return 1;
        }
        // A fetched copy has a new random name every time: no place to keep.
        if (download->is_temporary()) {
            options.remember_position = false;
        }
    } else {
        file = QString::fromLocal8Bit(argv[optind]);
    }

    if (options.reload) {
        return reload_existing_window(file, QDBusConnection::sessionBus());
    }
    if (!options.synctex_forward.isNull()) {
        if (target.page < 0) {
            const int forwarded = forward_search(options.synctex_forward, file, &target,
                                                 QDBusConnection::sessionBus());
            if (forwarded >= 0) {
                return forwarded;
            }
        }
        options.start_page = target.page;
        options.start_page_given = true;
    } else if (settings.single_instance_per_file &&
               activate_existing_instance(
                   file, options.start_page_given ? std::max(0, options.start_page) : -1)) {
        return 0;
    }

    if (app->styleSheet().isEmpty())
        app->setStyleSheet(usable_style_sheet(settings.stylesheet));

    int code = 1;
    // Two threads asking fontconfig before it is loaded would both load it.
    fonts.wait();
    if (!early_file.isNull()) {
        early.reset(new OpenedDocument(early_future.get()));
    }
    if (early && (options.url || early->file != file || options.start_page != early_page)) {
        early.reset();
    }
    {
        options.complete_after_first_paint = true;
        Viewer viewer(file, options, early.get());
        if (viewer.is_valid()) {
            viewer.show();
            // Callers on the bus find the whole window.
            if (viewer.is_complete()) {
                dbus_init(&viewer);
            } else {
                QObject::connect(&viewer, &Viewer::completed, &viewer,
                                 [&viewer] { dbus_init(&viewer); });
            }
            start_inverse_search(&viewer, settings.synctex_editor_command);
            if (target.page >= 0) {
                // The grid centres the line as a running window does.
                const QPointF centre = target.boxes.first().center();
                viewer.go_to_position(target.page, centre.x(), centre.y());
                viewer.get_canvas()->mark_target(target.page, target.boxes);
            }
            code = app->exec();
        }
    }
    // A page Poppler does not stop on keeps its render thread busy beyond the
    // window's end; the library's static destructors would pull its state
    // from under it, so the process ends without them (and without the
    // application's teardown), once the downloaded copy is removed.
    if (ResourceManager::render_threads_left() > 0) {
        download.reset();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
