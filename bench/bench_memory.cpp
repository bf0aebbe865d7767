// Resident memory of the main window while a reader pages through a long
// document. Needs an X server; the full-screen figure wants a 4K screen:
//   xvfb-run -a -s "-screen 0 3840x2160x24" build/bench/bench_memory
//
// Every measurement runs in a child process of its own (this executable in a
// child mode), so that the heap one leaves behind does not inflate the next
// one's figures; the child prints "name value" lines, which become counters.
//
// BM_paging_memory: a 1000 x 1000 window on a 2000-page dense document, one
// page forward at a time; each turn waits for the paint that finds a fresh
// image of the new page and for that page's text model and links. VmRSS
// after the first 30 pages and after every page, their ratio, and VmHWM.
//
// BM_fullscreen_invert_memory: the same document in full screen, 100 page
// turns with the colours inverted and restored every 20 turns; VmHWM (peak)
// and the steady state at the end.
//
// BM_bare_poppler_memory: a bare Poppler loop over the same pages (render at
// the width the window showed them, text list taken and deleted): what
// Poppler itself retains of a read-through, with no cache of the program.
//
// Diagnostics with each: the bytes the image caches hold, and glibc's own
// view of the heap (mallinfo2), which tells freed-but-retained heap from live
// data; then VmRSS once malloc_trim has given the free heap back. A page
// that is never painted fresh is counted (stale_turns) and its record
// described on the error output, and the paging goes on.

#include "app/Viewer.h"
#include "app/start_up.h"
#include "config/Config.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "page_freshness.h"
#include "process_status.h"

#include <poppler-qt5.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

constexpr int long_document_pages = 2000;
constexpr int early_pages = 30;
constexpr int fullscreen_turns = 100;
constexpr int invert_every = 20;
const QSize window_size(1000, 1000);
const QSize wanted_screen(3840, 2160);

constexpr double mib = 1024.0 * 1024.0;

// ---- What the process holds ----

double rss_mib() {
    return process_status_bytes("VmRSS") / mib;
}

// ---- Child side ----

std::FILE *report_out = stdout;

void report(const std::string &name, double value) {
    std::fprintf(report_out, "%s %.6g\n", name.c_str(), value);
    std::fflush(report_out);
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench_memory child: %s\n", what);
    std::fflush(stderr);
    std::_Exit(2);
}

// Resident memory by kind, the heap as glibc sees it and the image caches.
void report_state(const std::string &prefix, ResourceManager *res) {
    report(prefix + "rss_MiB", rss_mib());
    report(prefix + "anon_MiB", process_status_bytes("RssAnon") / mib);
    report(prefix + "file_MiB", process_status_bytes("RssFile") / mib);
    report(prefix + "shmem_MiB", process_status_bytes("RssShmem") / mib);
    const struct mallinfo2 heap = mallinfo2();
    // arena: heap obtained with brk/sbrk and in the other arenas' heaps;
    // hblkhd: chunks mapped on their own; uordblks/fordblks: in use / free
    // within the arenas.
    report(prefix + "heap_arena_MiB", heap.arena / mib);
    report(prefix + "heap_in_use_MiB", heap.uordblks / mib);
    report(prefix + "heap_free_MiB", heap.fordblks / mib);
    report(prefix + "heap_mmap_MiB", heap.hblkhd / mib);
    if (res) {
        report(prefix + "images_slot0_MiB", res->image_bytes(main_view_slot) / mib);
        report(prefix + "images_all_MiB",
               (res->image_bytes(main_view_slot) + res->image_bytes(slide_view_slot) +
                res->image_bytes(preview_view_slot)) /
                   mib);
    }
}

void report_end(ResourceManager *res) {
    report("hwm_MiB", process_status_bytes("VmHWM") / mib);
    report_state("", res);
    // Last: it changes what the process holds.
    malloc_trim(0);
    report("trimmed_rss_MiB", rss_mib());
}

// Sleeps in the event loop as the program's own loop would (a spinning wait
// would compete with the render thread); the timer only bounds a sleep no
// event ends. False when `limit_ms` passed first.
bool wait_for(const std::function<bool()> &done, int limit_ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > limit_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    wait_for([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// Records the last page whose paint found its image fresh; the filter
// delivers the paint itself so that the check sees the state it drew.
class FreshWatch : public QObject {
public:
    explicit FreshWatch(Viewer *viewer) : viewer(viewer) {
        viewer->get_canvas()->installEventFilter(this);
    }

    bool eventFilter(QObject *target, QEvent *event) override {
        if (event->type() != QEvent::Paint || target != viewer->get_canvas()) {
            return false;
        }
        const int page = viewer->get_canvas()->get_layout()->get_page();
        const bool fresh = is_fresh(viewer, page);
        static_cast<QObject *>(viewer->get_canvas())->event(event);
        if (fresh) {
            fresh_page = page;
        }
        return true;
    }

    Viewer *viewer;
    int fresh_page = -1;
};

// Waits for the paint of a fresh image of `page`, then for its text model and
// links (built once the render queue is empty). The text wait is bounded: a
// build of the program that makes them only on demand would never deliver
// them, and after a few misses in a row the turns stop waiting for them.
class Turner {
public:
    Turner(Viewer *viewer, FreshWatch *watch) : viewer(viewer), watch(watch) {}

    void show_fresh(int page) {
        if (!wait_for([&] { return watch->fresh_page == page; }, stale_limit_ms)) {
            note_stale(page);
            return;
        }
        if (text_abandoned) {
            return;
        }
        ResourceManager *res = viewer->get_res();
        const bool built = wait_for(
            [&] { return res->get_text(page) != nullptr && res->get_links(page) != nullptr; },
            2000);
        if (built) {
            misses_in_a_row = 0;
            return;
        }
        ++text_timeouts;
        if (++misses_in_a_row >= 5) {
            text_abandoned = true;
        }
    }

    void page_down() {
        const int target = viewer->get_canvas()->get_layout()->get_page() + 1;
        watch->fresh_page = -1;
        QMetaObject::invokeMethod(viewer, "page_down");
        if (viewer->get_canvas()->get_layout()->get_page() != target) {
            fail("page_down did not move to the next page");
        }
        show_fresh(target);
    }

    void invert() {
        watch->fresh_page = -1;
        QMetaObject::invokeMethod(viewer, "invert_colors");
        show_fresh(viewer->get_canvas()->get_layout()->get_page());
    }

    void report_waits() const {
        report("stale_turns", stale_turns);
        report("text_timeouts", text_timeouts);
        report("text_wait_abandoned", text_abandoned ? 1 : 0);
    }

private:
    // A page still not painted fresh after this long will not be: the turn
    // is counted, its record described, and the paging goes on.
    static constexpr int stale_limit_ms = 3000;

    void note_stale(int page) {
        ++stale_turns;
        ResourceManager *res = viewer->get_res();
        const int width = shown_width(viewer, page);
        // Renderings of the page announced while it waits one more second.
        int announced = 0;
        QMetaObject::Connection counting = QObject::connect(res, &ResourceManager::page_rendered,
                                                            [&](int p) { announced += p == page; });
        settle(1000);
        QObject::disconnect(counting);
        PageData *data = res->get_page(page, width, main_view_slot);
        std::fprintf(stderr,
                     "bench_memory child: page %d never painted fresh: wanted width %d, "
                     "record: image %s, other image %s, width %d, inverted %d (view %d); "
                     "%d renderings of it announced in 1 s\n",
                     page, width, data->img[0].isNull() ? "null" : "set",
                     data->img_other[0].isNull() ? "null" : "set", data->img_width[0],
                     int(data->inverted_colors), int(res->are_colors_inverted()), announced);
        res->unlock_page(page);
    }

    Viewer *viewer;
    FreshWatch *watch;
    int stale_turns = 0;
    int text_timeouts = 0;
    int misses_in_a_row = 0;
    bool text_abandoned = false;
};

int run_paging_child(const QString &file) {
    auto viewer = std::make_unique<Viewer>(file);
    viewer->resize(window_size);
    FreshWatch watch(viewer.get());
    Turner turner(viewer.get(), &watch);
    viewer->show();
    turner.show_fresh(0);
    settle(500);
    report("first_rss_MiB", rss_mib());
    report("shown_width", shown_width(viewer.get(), 0));
    report("canvas_width", viewer->get_canvas()->width());
    report("canvas_height", viewer->get_canvas()->height());
    report("prefetch_count", Config::get_instance()->get_value("Settings/prefetch_count").toInt());

    QElapsedTimer clock;
    clock.start();
    const int pages = viewer->get_res()->get_page_count();
    for (int page = 1; page < pages; ++page) {
        turner.page_down();
        if (page == early_pages - 1) {
            settle(500);
            report_state("early_", viewer->get_res());
        }
    }
    settle(500);
    report("pages", pages);
    report("paging_s", clock.elapsed() / 1e3);
    turner.report_waits();
    report_end(viewer->get_res());
    std::_Exit(0);
}

int run_fullscreen_child(const QString &file) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    report("screen_width", screen.width());
    report("screen_height", screen.height());

    auto viewer = std::make_unique<Viewer>(file);
    FreshWatch watch(viewer.get());
    Turner turner(viewer.get(), &watch);
    QMetaObject::invokeMethod(viewer.get(), "toggle_fullscreen");
    viewer->show();
    // Without a window manager the X server leaves the size to the program.
    if (!wait_for([&] { return viewer->size() == screen; }, 3000)) {
        std::fprintf(stderr, "bench_memory child: full screen not granted, sizing to the screen\n");
        viewer->setGeometry(QGuiApplication::primaryScreen()->geometry());
        wait_for([&] { return viewer->size() == screen; }, 3000);
    }
    turner.show_fresh(0);
    settle(500);
    report("window_width", viewer->width());
    report("window_height", viewer->height());
    report("shown_width", shown_width(viewer.get(), 0));
    report("first_rss_MiB", rss_mib());

    std::vector<double> late;
    int toggles = 0;
    for (int turn = 1; turn <= fullscreen_turns; ++turn) {
        turner.page_down();
        if (turn % invert_every == invert_every / 2) {
            turner.invert();
            ++toggles;
        }
        if (turn > fullscreen_turns / 2) {
            late.push_back(rss_mib());
        }
    }
    settle(500);
    std::sort(late.begin(), late.end());
    report("toggles", toggles);
    report("inverted_at_end", viewer->get_res()->are_colors_inverted() ? 1 : 0);
    report("late_median_rss_MiB", late[late.size() / 2]);
    report("late_max_rss_MiB", late.back());
    turner.report_waits();
    report_end(viewer->get_res());
    std::_Exit(0);
}

int run_bare_child(const QString &file, int width) {
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
    if (!doc) {
        fail("Poppler could not open the document");
    }
    ResourceManager::set_render_hints(doc.get());
    report("first_rss_MiB", rss_mib());
    const int pages = doc->numPages();
    for (int p = 0; p < pages; ++p) {
        std::unique_ptr<Poppler::Page> page(doc->page(p));
        const float resolution = float(width * 72.0 / page->pageSizeF().width());
        QImage image = page->renderToImage(resolution, resolution);
        benchmark::DoNotOptimize(image.constBits());
        QList<Poppler::TextBox *> words = page->textList();
        qDeleteAll(words);
        if (p == early_pages - 1) {
            report_state("early_", nullptr);
        }
    }
    report_end(nullptr);
    std::_Exit(0);
}

// ---- Parent side ----

QTemporaryDir *fixtures = nullptr;

QString long_document() {
    static QString path;
    if (path.isEmpty()) {
        path = PdfBuilder::numbered(long_document_pages, PdfBuilder::Density::Dense)
                   .write(fixtures->filePath("dense2000.pdf"));
    }
    return path;
}

// Runs this executable in `mode` and returns what it reported.
std::map<std::string, double> run_child(const QStringList &arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(15 * 60 * 1000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "bench_memory: child %s failed\n", qPrintable(arguments.first()));
        std::exit(1);
    }
    std::map<std::string, double> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2) {
            values[fields[0].toStdString()] = fields[1].toDouble();
        }
    }
    return values;
}

void set_counters(benchmark::State &state, const std::map<std::string, double> &values) {
    for (const auto &[name, value] : values) {
        state.counters[name] = value;
    }
}

double shown_width_of_paging = 0;

void BM_paging_memory(benchmark::State &state) {
    const QString file = long_document();
    for (auto _ : state) {
        auto values = run_child({"--child-paging", file});
        values["ratio"] = values["rss_MiB"] / values["early_rss_MiB"];
        values["growth_KiB_per_page"] = (values["rss_MiB"] - values["early_rss_MiB"]) * 1024.0 /
                                        (values["pages"] - early_pages);
        shown_width_of_paging = values["shown_width"];
        set_counters(state, values);
    }
    state.counters["file_MiB"] = QFileInfo(file).size() / mib;
}

void BM_fullscreen_invert_memory(benchmark::State &state) {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    if (screen.width() < wanted_screen.width() || screen.height() < wanted_screen.height()) {
        std::fprintf(stderr,
                     "bench_memory: the screen is %d x %d, smaller than %d x %d; run under\n"
                     "  xvfb-run -a -s \"-screen 0 3840x2160x24\" for the 4K figure\n",
                     screen.width(), screen.height(), wanted_screen.width(),
                     wanted_screen.height());
    }
    const QString file = long_document();
    for (auto _ : state) {
        set_counters(state, run_child({"--child-fullscreen", file}));
    }
}

void BM_bare_poppler_memory(benchmark::State &state) {
    const QString file = long_document();
    // The width the window showed the pages at, when that ran first.
    const int width = shown_width_of_paging > 0 ? int(shown_width_of_paging) : 707;
    for (auto _ : state) {
        auto values = run_child({"--child-bare", file, QString::number(width)});
        values["ratio"] = values["rss_MiB"] / values["early_rss_MiB"];
        set_counters(state, values);
    }
    state.counters["width"] = width;
}

BENCHMARK(BM_paging_memory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_bare_poppler_memory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_fullscreen_invert_memory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    // A child: argv[1] is its mode, argv[2] the document.
    if (argc >= 3 && std::strncmp(argv[1], "--child-", 8) == 0) {
        const QString mode = QString::fromLocal8Bit(argv[1]);
        const QString file = QString::fromLocal8Bit(argv[2]);
        if (mode == "--child-bare" && argc >= 4) {
            return run_bare_child(file, std::atoi(argv[3]));
        }
        int child_argc = 1;
        set_application_attributes();
        QApplication app(child_argc, argv);
        if (mode == "--child-paging") {
            return run_paging_child(file);
        }
        if (mode == "--child-fullscreen") {
            return run_fullscreen_child(file);
        }
        fail("unknown child mode");
    }
    // The children inherit a configuration and state of their own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", home.filePath("state").toLocal8Bit());
    QTemporaryDir dir;
    fixtures = &dir;
    set_application_attributes();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
