// How long the window's event loop stalls while the document core works.
// Needs an X server: xvfb-run -a build/bench/bench_latency
//
// A 2 ms timer runs on the GUI thread; a stall is how much later than its
// interval a tick comes. Each benchmark reports the median, p99 and maximum
// stall while the work goes on, and the same while the window is idle in
// the same run (`idle_*`), with the ratio of the maxima.
//
// BM_reload_book: a book of 1500 pages with an outline of 2000 entries,
// each a named destination; the window shows page 700 and is reloaded
// (as by SIGUSR1) every second for five seconds.
// BM_click_beside_a_heavy_page: page 0 holds text, page 1 sixty thousand
// small filled rectangles (a page Poppler is slow to render); the
// window shows page 0 and prefetches page 1; while page 1 renders, a double
// click on a word of page 0, whose text model is not built yet, selects it.
// Reported over the second after the click, with `selected` 1 once the
// word was selected.
// BM_toc_last_entry/book: a fresh window on the book; as soon as it is
// shown, the table of contents is opened (as by its key) and, once its
// entries are listed, the last one is activated; over the time until the
// view has moved to that entry's page and one second more. `moved` is 1
// once the view showed the entry's page, `goes_nowhere` 1 when the entry
// has no destination (the view stays).
// The _manual/NAME forms run the reloads and the table of contents on each
// LaTeX manual that installed_manuals() finds, the reloads on its middle
// page.

#include "app/Viewer.h"
#include "document/OutlineEntry.h"
#include "document/ResourceManager.h"
#include "panels/Toc.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "real_manuals.h"
#include "window_benchmarks.h"

#include <poppler-qt5.h>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

QTemporaryDir *fixtures = nullptr;

constexpr int tick_ms = 2;

// Stalls of the event loop in milliseconds, one per tick, while `run` goes
// on, for `duration_ms` at least and until `done`.
std::vector<double> stalls_during(
    int duration_ms, const std::function<void(qint64 ms)> &at,
    const std::function<bool()> &done = [] { return true; }) {
    std::vector<double> stalls;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(tick_ms);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        stalls.push_back(std::max(0.0, (now - last) / 1e6 - tick_ms));
        last = now;
        at(now / 1000000);
    });
    tick.start();
    while (clock.elapsed() < duration_ms || !done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return stalls;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[at];
}

void report(benchmark::State &state, const std::vector<double> &busy,
            const std::vector<double> &idle) {
    state.counters["median_ms"] = percentile(busy, 0.5);
    state.counters["p99_ms"] = percentile(busy, 0.99);
    state.counters["max_ms"] = percentile(busy, 1.0);
    state.counters["idle_median_ms"] = percentile(idle, 0.5);
    state.counters["idle_p99_ms"] = percentile(idle, 0.99);
    state.counters["idle_max_ms"] = percentile(idle, 1.0);
    state.counters["max_ratio"] = percentile(busy, 1.0) / std::max(percentile(idle, 1.0), 0.001);
}

void show(Viewer *viewer) {
    viewer->resize(1000, 1000);
    viewer->show();
    while (!viewer->windowHandle() || !viewer->windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void send_mouse(QWidget *target, QEvent::Type type, QPoint at) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// As the toolkit delivers a double click: press, release, double click,
// release.
void double_click(QWidget *target, QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        send_mouse(target, type, at);
    }
}

void settle(Viewer *viewer) {
    QElapsedTimer clock;
    clock.start();
    while (viewer->get_res()->is_loading() || clock.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Reloads `file`, shown on `page`, every second for five seconds.
void measure_reloads(benchmark::State &state, const QString &file, int page) {
    auto viewer = std::make_unique<Viewer>(file);
    show(viewer.get());
    viewer->get_canvas()->get_layout()->scroll_page(page, false);
    settle(viewer.get());
    for (auto _ : state) {
        const std::vector<double> idle = stalls_during(1000, [](qint64) {});
        qint64 next = 0;
        const std::vector<double> busy = stalls_during(
            5000,
            [&](qint64 ms) {
                if (ms >= next && next < 5000) {
                    next += 1000;
                    viewer->reload();
                }
            },
            [&] { return !viewer->get_res()->is_loading(); });
        report(state, busy, idle);
    }
    viewer.reset();
    QCoreApplication::processEvents();
}

QString book_file() {
    const QString path = fixtures->filePath("book.pdf");
    if (!QFile::exists(path)) {
        PdfBuilder::book(1500, 2000).write(path);
    }
    return path;
}

void BM_reload_book(benchmark::State &state) {
    measure_reloads(state, book_file(), 700);
}

// The item of the outline's last entry, or null while none is listed.
QTreeWidgetItem *last_entry(Toc *toc) {
    QTreeWidgetItem *last = nullptr;
    int last_index = -1;
    for (QTreeWidgetItemIterator it(toc); *it; ++it) {
        const int entry = Toc::entry_of(*it);
        if (entry > last_index) {
            last_index = entry;
            last = *it;
        }
    }
    return last;
}

void measure_toc(benchmark::State &state, const QString &file) {
    for (auto _ : state) {
        auto viewer = std::make_unique<Viewer>(file);
        show(viewer.get());
        settle(viewer.get());
        const std::vector<double> idle = stalls_during(500, [](qint64) {});
        // A window of its own: the outline is read anew.
        viewer.reset();
        QCoreApplication::processEvents();
        viewer = std::make_unique<Viewer>(file);
        show(viewer.get());
        Toc *toc = viewer->findChild<Toc *>();
        Layout *layout = viewer->get_canvas()->get_layout();
        bool opened = false;
        bool activated = false;
        bool resolved = false;
        int target = -1;
        qint64 moved_at = -1;
        // Bounded: an outline that never arrives ends the run too.
        QElapsedTimer limit;
        limit.start();
        const std::vector<double> busy = stalls_during(
            0,
            [&](qint64 ms) {
                if (!opened) {
                    opened = true;
                    QMetaObject::invokeMethod(viewer.get(), "toggle_toc");
                    return;
                }
                if (!activated) {
                    if (QTreeWidgetItem *item = last_entry(toc)) {
                        activated = true;
                        toc->goto_link(item, 0);
                    }
                    return;
                }
                const std::vector<OutlineEntry> *outline = viewer->get_res()->get_outline();
                const int entry = Toc::entry_of(last_entry(toc));
                if (!resolved && outline && entry >= 0 && entry < int(outline->size()) &&
                    !(*outline)[entry].pending) {
                    resolved = true;
                    target = (*outline)[entry].page - 1;
                }
                // An entry that goes nowhere leaves the view where it is.
                if (moved_at < 0 && resolved && (target < 0 || layout->get_page() == target)) {
                    moved_at = ms;
                }
            },
            [&] {
                return (moved_at >= 0 && limit.elapsed() > moved_at + 1000) ||
                       limit.elapsed() > 20000;
            });
        report(state, busy, idle);
        state.counters["moved"] = moved_at >= 0 && target >= 0 ? 1 : 0;
        state.counters["goes_nowhere"] = resolved && target < 0 ? 1 : 0;
        viewer.reset();
        QCoreApplication::processEvents();
    }
}

void BM_toc_last_entry(benchmark::State &state) {
    measure_toc(state, book_file());
}

BENCHMARK(BM_reload_book)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_toc_last_entry)
    ->Name("BM_toc_last_entry/book")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_click_beside_a_heavy_page(benchmark::State &state) {
    PdfBuilder pdf;
    pdf.page(600, 800).text(100, 100, 20, "alpha beta gamma", PdfFont::Courier);
    pdf.page(600, 800);
    for (int i = 0; i < 60000; ++i) {
        pdf.rect(QRectF(10 + (i % 290) * 2, 10 + (i / 290) * 3.5, 1.5, 1.5), Qt::black);
    }
    pdf.page(600, 800);
    const QString file = pdf.write(fixtures->filePath("heavy.pdf"));
    const QRectF beta = pdf.words(0)[1].box;
    for (auto _ : state) {
        // A fresh window each time, so that page 1 renders again and page
        // 0's text is not built.
        auto viewer = std::make_unique<Viewer>(file);
        show(viewer.get());
        const std::vector<double> idle = stalls_during(500, [](qint64) {});
        Canvas *canvas = viewer->get_canvas();
        Layout *layout = canvas->get_layout();
        // Where page 0 shows `beta`, found by asking the layout.
        QPoint at;
        for (int y = 0; y < canvas->height() && at.isNull(); y += 2) {
            for (int x = 0; x < canvas->width(); x += 2) {
                const PageLocation loc = layout->get_location_at(x, y);
                if (loc.page == 0 && beta.contains(loc.x * 600, loc.y * 800)) {
                    at = QPoint(x, y);
                    break;
                }
            }
        }
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        // The heavy neighbour is prefetched once page 0 is on screen.
        viewer->get_res()->get_page(1, canvas->width(), main_view_slot);
        viewer->get_res()->unlock_page(1);
        bool clicked = false;
        const std::vector<double> busy = stalls_during(1000, [&](qint64 ms) {
            if (!clicked && ms >= 20) {
                clicked = true;
                double_click(canvas, at);
            }
        });
        report(state, busy, idle);
        state.counters["selected"] =
            QGuiApplication::clipboard()->text(QClipboard::Selection) == "beta" ? 1 : 0;
        viewer.reset();
        QCoreApplication::processEvents();
    }
}

BENCHMARK(BM_click_beside_a_heavy_page)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    for (const RealManual &manual : installed_manuals()) {
        const QString path = manual.path;
        benchmark::RegisterBenchmark(
            (std::string("BM_reload_manual/") + manual.name).c_str(),
            [path](benchmark::State &state) {
                std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(path));
                const int count = doc ? doc->numPages() : 0;
                doc.reset();
                measure_reloads(state, path, count / 2);
            })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string("BM_toc_last_entry/") + manual.name).c_str(),
                                     [path](benchmark::State &state) { measure_toc(state, path); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    return run_window_benchmarks(argc, argv, fixtures);
}
