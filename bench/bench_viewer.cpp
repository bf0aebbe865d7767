// Start-up and paging of the main window, measured against Poppler alone in
// the same run. Needs an X server: xvfb-run -a build/bench/bench_viewer
//
// BM_first_fresh_paint: from the Viewer's construction to the first paint
// that draws a fresh image of page 1, against loading the document plus one
// bare Poppler render of that page at the same width. The two are measured
// alternately within each iteration, so that drift of a shared machine hits
// both; the counters hold medians and their ratio. `document_ratio` is the
// same start without a window (construction until the rendered page reaches
// the canvas): the share the window itself adds is the difference.
// `frame_ms` is the time to the window's first frame, whatever it showed.
//
// BM_process_start/N: a process started as a user would, with
// -geometry 1000x1000, on an N-page dense document, from its start to the
// first paint of a fresh image of page 1, against a bare Qt + Poppler process
// started the same way (it opens the file, renders page 1 at the shown width
// in a thread and shows it). Both are this executable in a child mode; the
// viewer child runs the program's own start-up. Alternated, medians.
// vs_shortest is the viewer's median over that of the first (10-page) run,
// baseline_vs_shortest the same for the bare process.
//
// BM_book_start: the same start on a document like a LaTeX book made with
// hyperref (1500 pages, an outline of 2000 entries, each with a named
// destination).
//
// BM_manual_start/NAME: the same start on each LaTeX manual that
// installed_manuals() finds (Debian's texlive-latex-recommended-doc).
//
// BM_paging: one page forward every 200 ms through 100 pages; fresh_share is
// the share of page turns whose new page image was ready at its first paint.

#include "app/Viewer.h"
#include "app/start_up.h"
#include "config/Config.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "page_freshness.h"
#include "real_manuals.h"
#include "window_benchmarks.h"

#include <poppler-qt5.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

QTemporaryDir *fixtures = nullptr;

// Packed text on every page: rendering, not window creation, should be what a
// user waits for.
QString dense_document() {
    static QString path;
    if (path.isEmpty()) {
        path = PdfBuilder::numbered(10, PdfBuilder::Density::Dense)
                   .write(fixtures->filePath("dense.pdf"));
    }
    return path;
}

QString hundred_pages() {
    static QString path;
    if (path.isEmpty()) {
        path = PdfBuilder::numbered(100).write(fixtures->filePath("hundred.pdf"));
    }
    return path;
}

// Watches the canvas. A paint that starts with a fresh image of the current
// page draws it; the filter delivers that paint itself, so that the time
// taken includes the drawing. The render thread's page_rendered reaches the
// GUI thread as a meta-call event to the document core, which passes it on to
// the canvas at once.
class CanvasWatch : public QObject {
public:
    CanvasWatch(Viewer *viewer, const QElapsedTimer &clock) : viewer(viewer), clock(clock) {
        viewer->get_canvas()->installEventFilter(this);
        viewer->get_res()->installEventFilter(this);
    }

    bool eventFilter(QObject *target, QEvent *event) override {
        if (event->type() == QEvent::MetaCall && first_rendered_ns < 0 &&
            target == viewer->get_res()) {
            first_rendered_ns = clock.nsecsElapsed();
        }
        if (event->type() != QEvent::Paint || target != viewer->get_canvas()) {
            return false;
        }
        Canvas *canvas = viewer->get_canvas();
        const int page = canvas->get_layout()->get_page();
        const bool fresh = is_fresh(viewer, page);
        static_cast<QObject *>(canvas)->event(event);
        if (page != last_page) {
            last_page = page;
            ++turns;
            fresh_turns += fresh ? 1 : 0;
        }
        if (first_paint_ns < 0) {
            first_paint_ns = clock.nsecsElapsed();
        }
        if (fresh && first_fresh_ns < 0) {
            first_fresh_ns = clock.nsecsElapsed();
        }
        return true;
    }

    Viewer *viewer;
    QElapsedTimer clock;
    qint64 first_paint_ns = -1;
    qint64 first_fresh_ns = -1;
    qint64 first_rendered_ns = -1;
    int last_page = -1;
    int turns = 0;
    int fresh_turns = 0;
};

// Sleeps in the event loop as the program's own loop would; a spinning
// wait would compete with the render thread for the machine. The timer only
// bounds a sleep that no event ends.
void wait_for(const std::function<bool()> &done) {
    QTimer wake;
    wake.start(50);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void discard(std::unique_ptr<Viewer> &viewer) {
    viewer.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Construction to the first fresh paint of the shown window; also reports
// the width the first page was drawn at and when the window's first frame,
// whatever it showed, was painted.
double shown_start_ms(const QString &file, int *width, double *frame_ms = nullptr) {
    QElapsedTimer clock;
    clock.start();
    auto viewer = std::make_unique<Viewer>(file);
    CanvasWatch watch(viewer.get(), clock);
    viewer->show();
    wait_for([&] { return watch.first_fresh_ns >= 0; });
    *width = shown_width(viewer.get(), 0);
    if (frame_ms) {
        *frame_ms = watch.first_paint_ns / 1e6;
    }
    discard(viewer);
    return watch.first_fresh_ns / 1e6;
}

// Construction to the first rendered page reaching the canvas, no window.
double hidden_start_ms(const QString &file) {
    QElapsedTimer clock;
    clock.start();
    auto viewer = std::make_unique<Viewer>(file);
    CanvasWatch watch(viewer.get(), clock);
    wait_for([&] { return watch.first_rendered_ns >= 0; });
    discard(viewer);
    return watch.first_rendered_ns / 1e6;
}

double bare_start_ms(const QString &file, int width) {
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
    ResourceManager::set_render_hints(doc.get());
    std::unique_ptr<Poppler::Page> page(doc->page(0));
    const float resolution = float(width * 72.0 / page->pageSizeF().width());
    QImage image = page->renderToImage(resolution, resolution);
    benchmark::DoNotOptimize(image.constBits());
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_first_fresh_paint(benchmark::State &state) {
    const QString file = dense_document();
    // X connection, fonts and Poppler's font lookups are paid once per
    // process; neither side gets charged for them.
    int width = 0;
    shown_start_ms(file, &width);
    hidden_start_ms(file);
    bare_start_ms(file, width);

    std::vector<double> shown, frame, hidden, bare;
    bool bare_first = false;
    for (auto _ : state) {
        if (bare_first) {
            bare.push_back(bare_start_ms(file, width));
        }
        double frame_ms = 0;
        shown.push_back(shown_start_ms(file, &width, &frame_ms));
        frame.push_back(frame_ms);
        hidden.push_back(hidden_start_ms(file));
        if (!bare_first) {
            bare.push_back(bare_start_ms(file, width));
        }
        bare_first = !bare_first;
        state.SetIterationTime(shown.back() / 1e3);
    }
    state.counters["viewer_ms"] = median(shown);
    state.counters["frame_ms"] = median(frame);
    state.counters["baseline_ms"] = median(bare);
    state.counters["ratio"] = median(shown) / median(bare);
    state.counters["document_ratio"] = median(hidden) / median(bare);
    state.counters["width"] = width;
}

void BM_paging(benchmark::State &state) {
    const QString file = hundred_pages();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto viewer = std::make_unique<Viewer>(file);
        CanvasWatch watch(viewer.get(), clock);
        viewer->show();
        wait_for([&] { return watch.first_fresh_ns >= 0; });
        // Showing the first page is the start, not a turn.
        watch.turns = 0;
        watch.fresh_turns = 0;

        QTimer turn;
        turn.setInterval(200);
        QObject::connect(&turn, &QTimer::timeout, viewer.get(),
                         [&] { QMetaObject::invokeMethod(viewer.get(), "page_down"); });
        turn.start();
        wait_for([&] { return watch.last_page == 99; });
        turn.stop();
        state.counters["turns"] = watch.turns;
        state.counters["fresh_share"] = double(watch.fresh_turns) / watch.turns;
        discard(viewer);
    }
}

// Child processes. The viewer child's watch is installed as the application
// object is made, before the program's own start-up builds its window.
enum class Child { none, viewer, bare };
Child child_mode = Child::none;
std::FILE *child_report = nullptr;

void report_and_exit() {
    std::fputs("fresh\n", child_report);
    std::fflush(child_report);
    // Nothing of the child's teardown is measured or needed.
    std::_Exit(0);
}

class ProcessWatch : public QObject {
public:
    bool eventFilter(QObject *target, QEvent *event) override {
        auto *canvas = qobject_cast<Canvas *>(target);
        if (event->type() != QEvent::Paint || !canvas) {
            return false;
        }
        auto *viewer = qobject_cast<Viewer *>(canvas->window());
        if (!viewer) {
            return false;
        }
        const bool fresh = is_fresh(viewer, canvas->get_layout()->get_page());
        static_cast<QObject *>(canvas)->event(event);
        if (fresh) {
            report_and_exit();
        }
        return true;
    }
};

void install_process_watch() {
    if (child_mode == Child::viewer) {
        qApp->installEventFilter(new ProcessWatch);
    }
}
Q_COREAPP_STARTUP_FUNCTION(install_process_watch)

// The least a viewer must do: open, render page 1 in a thread at the width it
// is shown at in a window of `size`, show it.
class BareWindow : public QWidget {
public:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (!image.isNull()) {
            painter.drawImage(0, 0, image);
            painter.end();
            report_and_exit();
        }
    }
    QImage image;
};

int run_bare_child(int argc, char **argv, const QString &file, const QSize size) {
    QApplication app(argc, argv);
    BareWindow window;
    std::thread render([&window, file, size] {
        std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
        ResourceManager::set_render_hints(doc.get());
        std::unique_ptr<Poppler::Page> page(doc->page(0));
        const QSizeF points = page->pageSizeF();
        const double scale =
            std::min(size.width() / points.width(), size.height() / points.height());
        const float resolution = float(72.0 * scale);
        QImage image = page->renderToImage(resolution, resolution);
        QMetaObject::invokeMethod(
            &window,
            [&window, image] {
                window.image = image;
                window.update();
            },
            Qt::QueuedConnection);
    });
    window.resize(size);
    window.show();
    const int code = app.exec();
    render.join();
    return code;
}

// Written by a process of its own: the builder of 2000 dense pages peaks
// near 900 MB, and a parent that kept that heap would pay for it in every
// fork of a child it then times (20-30 ms a start, Poppler's open is 1 ms).
QString dense_pages(int pages) {
    const QString path = fixtures->filePath(QString("dense%1.pdf").arg(pages));
    if (!QFile::exists(path) &&
        QProcess::execute(QCoreApplication::applicationFilePath(),
                          {"--child-fixture", QString::number(pages), path}) != 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

// Milliseconds from the start of a child process to its report.
double child_ms(const QString &mode, const QString &file) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {mode, file, "-geometry", "1000x1000"});
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(30000)) {
            std::fprintf(stderr, "%s child gave no report\n", qPrintable(mode));
            std::exit(1);
        }
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    child.waitForFinished();
    return ms;
}

// The medians of the shortest document started in this run, which the longer
// ones are compared with: a start should not grow with the page count.
double shortest_viewer_ms = 0;
double shortest_bare_ms = 0;

// Starts the viewer and the bare program on `file` in turn, one of each per
// iteration, and reports their medians and the ratio.
void compare_starts(benchmark::State &state, const QString &file, std::vector<double> &viewer,
                    std::vector<double> &bare) {
    // The first start of each warms the file cache and font lookups.
    child_ms("--child-viewer", file);
    child_ms("--child-bare", file);
    bool bare_first = false;
    for (auto _ : state) {
        if (bare_first) {
            bare.push_back(child_ms("--child-bare", file));
        }
        viewer.push_back(child_ms("--child-viewer", file));
        if (!bare_first) {
            bare.push_back(child_ms("--child-bare", file));
        }
        bare_first = !bare_first;
        state.SetIterationTime(viewer.back() / 1e3);
    }
    state.counters["viewer_ms"] = median(viewer);
    state.counters["baseline_ms"] = median(bare);
    state.counters["ratio"] = median(viewer) / median(bare);
}

void BM_process_start(benchmark::State &state) {
    const QString file = dense_pages(int(state.range(0)));
    std::vector<double> viewer, bare;
    compare_starts(state, file, viewer, bare);
    if (shortest_viewer_ms <= 0) {
        shortest_viewer_ms = median(viewer);
        shortest_bare_ms = median(bare);
    } else {
        state.counters["vs_shortest"] = median(viewer) / shortest_viewer_ms;
        state.counters["baseline_vs_shortest"] = median(bare) / shortest_bare_ms;
    }
}

// A document like a LaTeX book made with hyperref: 1500 pages and an outline
// of 2000 entries, each with a named destination. Written by a process of
// its own, like the dense documents.
QString book_pages() {
    const QString path = fixtures->filePath("book.pdf");
    if (!QFile::exists(path) && QProcess::execute(QCoreApplication::applicationFilePath(),
                                                  {"--child-fixture", "book", path}) != 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

// BM_book_start: the same start as BM_process_start on the book.
void BM_book_start(benchmark::State &state) {
    std::vector<double> viewer, bare;
    compare_starts(state, book_pages(), viewer, bare);
}

// A held Page Down at 25 Hz for 20 pages of a heavy document: from the last
// key to the first paint of a fresh image of the final page, against one bare
// Poppler render of that page at the same width.
double bare_render_ms(const QString &file, int page_index, int width) {
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
    ResourceManager::set_render_hints(doc.get());
    std::unique_ptr<Poppler::Page> page(doc->page(page_index));
    QElapsedTimer clock;
    clock.start();
    const float resolution = float(width * 72.0 / page->pageSizeF().width());
    QImage image = page->renderToImage(resolution, resolution);
    benchmark::DoNotOptimize(image.constBits());
    return clock.nsecsElapsed() / 1e6;
}

// Pages that take Poppler tens of milliseconds each (thousands of filled
// rectangles): longer than a key repeat's interval.
QString heavy_pages(int pages) {
    const QString path = fixtures->filePath(QString("heavy%1.pdf").arg(pages));
    if (!QFile::exists(path)) {
        PdfBuilder pdf;
        for (int p = 0; p < pages; ++p) {
            pdf.page(595, 842);
            for (int i = 0; i < 6000; ++i) {
                pdf.rect(QRectF((i * 37 + p) % 560, (i * 53) % 800, 20, 20),
                         QColor::fromHsv((i * 7 + p) % 360, 200, 200));
            }
        }
        pdf.write(path);
    }
    return path;
}

void BM_key_repeat(benchmark::State &state) {
    const QString file = heavy_pages(40);
    std::vector<double> landed, bare;
    int width = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto viewer = std::make_unique<Viewer>(file);
        viewer->resize(1000, 1000);
        CanvasWatch watch(viewer.get(), clock);
        viewer->show();
        wait_for([&] { return watch.first_fresh_ns >= 0; });
        int keys = 0;
        qint64 last_key_ns = -1;
        QTimer repeat;
        repeat.setInterval(40);
        QObject::connect(&repeat, &QTimer::timeout, viewer.get(), [&] {
            QMetaObject::invokeMethod(viewer.get(), "page_down");
            if (++keys == 20) {
                repeat.stop();
                last_key_ns = clock.nsecsElapsed();
                watch.first_fresh_ns = -1;
                watch.last_page = -1;
            }
        });
        repeat.start();
        // The fresh paint counted is one of the final page.
        wait_for([&] {
            return last_key_ns >= 0 && watch.first_fresh_ns >= 0 &&
                   viewer->get_canvas()->get_layout()->get_page() == 20;
        });
        landed.push_back((watch.first_fresh_ns - last_key_ns) / 1e6);
        width = shown_width(viewer.get(), 20);
        discard(viewer);
        bare.push_back(bare_render_ms(file, 20, width));
        state.SetIterationTime(landed.back() / 1e3);
    }
    state.counters["landed_ms"] = median(landed);
    state.counters["render_ms"] = median(bare);
    state.counters["ratio"] = median(landed) / median(bare);
    state.counters["width"] = width;
}

BENCHMARK(BM_key_repeat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
// Shortest first: the others are compared with it.
BENCHMARK(BM_process_start)
    ->Arg(10)
    ->Arg(266)
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_book_start)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_first_fresh_paint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_paging)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child-fixture") == 0) {
        const QString path = QString::fromLocal8Bit(argv[3]);
        const PdfBuilder pdf =
            std::strcmp(argv[2], "book") == 0
                ? PdfBuilder::book(1500, 2000)
                : PdfBuilder::numbered(std::atoi(argv[2]), PdfBuilder::Density::Dense);
        const bool written = pdf.write(path) == path;
        return written ? 0 : 1;
    }
    // A child: argv[1] is its mode, argv[2] the document, then Qt's options.
    if (argc >= 3 && std::strncmp(argv[1], "--child-", 8) == 0) {
        child_report = stdout;
        const bool bare = std::strcmp(argv[1], "--child-bare") == 0;
        child_mode = bare ? Child::bare : Child::viewer;
        std::vector<char *> args{argv[0]};
        for (int i = 2; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        int child_argc = int(args.size()) - 1;
        if (bare) {
            set_application_attributes();
            return run_bare_child(child_argc, args.data(), QString::fromLocal8Bit(argv[2]),
                                  QSize(1000, 1000));
        }
        return run_morvalen(child_argc, args.data());
    }
    for (const RealManual &manual : installed_manuals()) {
        const QString path = manual.path;
        benchmark::RegisterBenchmark((std::string("BM_manual_start/") + manual.name).c_str(),
                                     [path](benchmark::State &state) {
                                         std::vector<double> viewer, bare;
                                         compare_starts(state, path, viewer, bare);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(15);
    }
    return run_window_benchmarks(argc, argv, fixtures);
}
