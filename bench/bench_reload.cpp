// Reloading on SIGUSR1, measured against Poppler alone in the same run.
// Needs an X server: xvfb-run -a build/bench/bench_reload
//
// BM_signal_reload: the main window shows page 150 of a 300-page document
// (argument 0: the numbered pages with a dozen lines each, a page Poppler
// renders in a few milliseconds; 1: dense pages of about 1000 words; 2: a
// book of 1500 pages with an outline of 2000 entries, each a named
// destination);
// from raise(SIGUSR1) to the first paint of the canvas that draws a fresh
// image of that page (the paint included), against opening the same file
// and rendering that page at the same width with the same render hints in a
// bare Poppler loop. The two are measured alternately, so that drift of a
// shared machine hits both; the counters hold medians and their ratio. The
// old document of each reload is deleted between measurements.
// BM_signal_reload_manual/NAME: the same on each LaTeX manual that
// installed_manuals() finds, showing its middle page (page 150 at most).
// `opened_ratio` compares with the same bare loop opening the file as the
// program does (its own descriptor, read through a QIODevice).

#include "app/Viewer.h"
#include "app/start_up.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "document/open_regular_file.h"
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
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int pages = 300;
constexpr int fixture_page = 150;
// The book of argument 2: like a LaTeX book made with hyperref.
constexpr int book_pages = 1500;
constexpr int book_entries = 2000;

QTemporaryDir *fixtures = nullptr;

// Delivers the canvas's paints itself, so that the time of the first fresh
// one includes the drawing.
class FreshPaint : public QObject {
public:
    explicit FreshPaint(Viewer *viewer) : viewer(viewer) {
        viewer->get_canvas()->installEventFilter(this);
    }
    void start() {
        clock.start();
        fresh_ns = -1;
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        Canvas *canvas = viewer->get_canvas();
        const bool fresh = is_fresh(viewer, canvas->get_layout()->get_page());
        static_cast<QObject *>(canvas)->event(event);
        if (fresh && fresh_ns < 0) {
            fresh_ns = clock.nsecsElapsed();
        }
        return true;
    }

    Viewer *viewer;
    QElapsedTimer clock;
    qint64 fresh_ns = -1;
};

// Sleeps in the event loop as the program's own loop would; the timer only
// bounds a sleep that no event ends.
void wait_for(const std::function<bool()> &done) {
    QTimer wake;
    wake.start(50);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

double reload_ms(FreshPaint &watch) {
    watch.start();
    raise(SIGUSR1);
    wait_for([&] { return watch.fresh_ns >= 0; });
    const double ms = watch.fresh_ns / 1e6;
    // The old load is deleted when the window is idle next (a reaper tick
    // every few tens of milliseconds); reloads back to back would pile
    // several into one tick inside a later measurement. A rebuild takes
    // seconds, so that tick has long passed when the next one comes: do it
    // here, outside the measurement.
    ResourceManager::render_threads_left();
    return ms;
}

double bare_ms(const QString &file, int shown_page, int width) {
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
    ResourceManager::set_render_hints(doc.get());
    std::unique_ptr<Poppler::Page> page(doc->page(shown_page));
    const float resolution = float(width * 72.0 / page->pageSizeF().width());
    QImage image = page->renderToImage(resolution, resolution);
    benchmark::DoNotOptimize(image.constBits());
    return clock.nsecsElapsed() / 1e6;
}

// The same through the file as the program opens it (a descriptor of its
// own, read through a QIODevice), which parses slower than by path.
double bare_opened_ms(const QString &file, int shown_page, int width) {
    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<QFile> source = open_regular_file(file);
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(source.get()));
    ResourceManager::set_render_hints(doc.get());
    std::unique_ptr<Poppler::Page> page(doc->page(shown_page));
    const float resolution = float(width * 72.0 / page->pageSizeF().width());
    QImage image = page->renderToImage(resolution, resolution);
    benchmark::DoNotOptimize(image.constBits());
    doc.reset();
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reloads `file` shown on `shown_page` against the bare loops, alternately.
void measure_reloads(benchmark::State &state, const QString &file, int shown_page) {
    auto viewer = std::make_unique<Viewer>(file);
    viewer->get_canvas()->get_layout()->scroll_page(shown_page, false);
    FreshPaint watch(viewer.get());
    watch.start();
    viewer->show();
    wait_for([&] { return watch.fresh_ns >= 0; });
    const int width = shown_width(viewer.get(), shown_page);
    // Both warmed up once: fonts, Poppler's caches.
    reload_ms(watch);
    bare_ms(file, shown_page, width);
    bare_opened_ms(file, shown_page, width);

    std::vector<double> reload, bare, opened;
    bool bare_first = false;
    for (auto _ : state) {
        if (bare_first) {
            bare.push_back(bare_ms(file, shown_page, width));
            opened.push_back(bare_opened_ms(file, shown_page, width));
        }
        reload.push_back(reload_ms(watch));
        if (!bare_first) {
            bare.push_back(bare_ms(file, shown_page, width));
            opened.push_back(bare_opened_ms(file, shown_page, width));
        }
        bare_first = !bare_first;
        state.SetIterationTime(reload.back() / 1e3);
    }
    state.counters["reload_ms"] = median(reload);
    state.counters["baseline_ms"] = median(bare);
    state.counters["ratio"] = median(reload) / median(bare);
    state.counters["opened_ratio"] = median(reload) / median(opened);
    state.counters["width"] = width;
    viewer.reset();
    QCoreApplication::processEvents();
}

void BM_signal_reload(benchmark::State &state) {
    const bool dense = state.range(0) == 1;
    const bool book = state.range(0) == 2;
    const QString file =
        book ? PdfBuilder::book(book_pages, book_entries).write(fixtures->filePath("book.pdf"))
             : PdfBuilder::numbered(
                   pages, dense ? PdfBuilder::Density::Dense : PdfBuilder::Density::Normal)
                   .write(fixtures->filePath(dense ? "dense.pdf" : "light.pdf"));
    measure_reloads(state, file, fixture_page);
}

BENCHMARK(BM_signal_reload)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

}  // namespace

int main(int argc, char **argv) {
    for (const RealManual &manual : installed_manuals()) {
        const QString path = manual.path;
        benchmark::RegisterBenchmark(
            (std::string("BM_signal_reload_manual/") + manual.name).c_str(),
            [path](benchmark::State &state) {
                std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(path));
                const int count = doc ? doc->numPages() : 0;
                doc.reset();
                measure_reloads(state, path, std::min(fixture_page, count / 2));
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(100);
    }
    return run_window_benchmarks(argc, argv, fixtures);
}
