// The search thread, measured against Poppler alone in the same run. Needs an
// X server: xvfb-run -a build/bench/bench_search
//
// All of it runs on PdfBuilder::numbered(1000): a heading "Page N" and twelve
// lines of body text on every page.
//
// BM_full_pass/common, BM_full_pass/rare: from Enter in the search bar of a
// main window (never shown) to the done text reaching the GUI thread, for a
// common word ("the", on nearly every page) and a rare term ("Page 777", on
// one page), against a bare loop of Poppler::Page::search over the same pages
// with the same flags on a document of its own. The two alternate within each
// iteration. `first_hit_ms` is the time from Enter to the first search_done
// reaching the GUI thread.
//
// BM_new_term/near, BM_new_term/far: the time from Enter to the first
// search_done of the new term when the term is typed while a pass of "the"
// runs (at ten different points within the page in hand), against the same
// search entered with the worker idle. "near" finds its first hit on the
// start page ("Page 1" from page 0), "far" 777 pages on ("Page 777").
//
// BM_paging/idle, BM_paging/searching: a shown main window turns one page
// forward every 200 ms through the 100 first pages, as bench_viewer's
// BM_paging does; fresh_share is the share of turns whose new page image was
// ready at its first paint. "searching" keeps passes running all along, each
// new one as soon as the last one ends, with the search bar open.

#include "../tests/search/SearchBarProbe.h"
#include "app/Viewer.h"
#include "app/start_up.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "search/SearchBar.h"
#include "search/SearchWorker.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "page_freshness.h"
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
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

QTemporaryDir *fixtures = nullptr;

QString thousand_pages() {
    static QString path;
    if (path.isEmpty()) {
        path = PdfBuilder::numbered(1000).write(fixtures->filePath("thousand.pdf"));
    }
    return path;
}

// Sleeps in the event loop as the program's own loop would; the timer only
// bounds a sleep that no event ends.
void wait_for(const std::function<bool()> &done) {
    QTimer wake;
    wake.start(50);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void sleep_ms(int ms) {
    bool over = false;
    QTimer::singleShot(ms, [&] { over = true; });
    wait_for([&] { return over; });
}

double cpu_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What the bar's worker sends, as it reaches the GUI thread: when a pass
// started (its clear_hits), its first search_done and its end.
class PassWatch : public QObject {
public:
    explicit PassWatch(SearchBar *bar) {
        SearchWorker *worker = SearchBarProbe::worker(*bar);
        // Runs on the search thread: its CPU clock, for the time it spends.
        connect(
            worker, &SearchWorker::clear_hits, this,
            [this] {
                if (!has_worker_clock) {
                    pthread_getcpuclockid(pthread_self(), &worker_clock);
                    has_worker_clock = true;
                }
            },
            Qt::DirectConnection);
        connect(worker, &SearchWorker::clear_hits, this, [this] {
            ++passes;
            first_hit_ns = done_ns = -1;
        });
        connect(worker, &SearchWorker::search_done, this, [this] {
            if (first_hit_ns < 0) {
                first_hit_ns = clock.nsecsElapsed();
            }
        });
        connect(worker, &SearchWorker::update_label_text, this, [this](const QString &text) {
            if (text.contains("] done, ") || text == "done.") {
                done_ns = clock.nsecsElapsed();
                ++done_passes;
            }
        });
    }
    // Enter with `term` from `page`, timed from now.
    void enter(SearchBar *bar, Canvas *canvas, const QString &term, int page) {
        canvas->get_layout()->scroll_page(page, false);
        first_hit_ns = done_ns = -1;
        clock.restart();
        start_passes = passes;
        SearchBarProbe::enter(*bar, term);
    }
    bool new_pass_started() const { return passes > start_passes; }
    // Enter and wait for the end of the new pass.
    void finish(SearchBar *bar, Canvas *canvas, const QString &term, int page) {
        enter(bar, canvas, term, page);
        wait_for([&] { return new_pass_started() && done_ns >= 0; });
    }

    // CPU time of the search thread and the GUI thread so far.
    double cpu_so_far() const {
        return (has_worker_clock ? cpu_ms(worker_clock) : 0) + cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    }

    QElapsedTimer clock;
    std::atomic<bool> has_worker_clock{false};
    clockid_t worker_clock{};
    int passes = 0;
    int start_passes = 0;
    int done_passes = 0;
    qint64 first_hit_ns = -1;
    qint64 done_ns = -1;
};

// A main window that is never shown.
struct Hidden {
    explicit Hidden(const QString &file) : viewer(new Viewer(file)), watch(bar()) {
        // The bar's first pass, with the empty term, and the first renders
        // of the window go first.
        sleep_ms(300);
    }
    SearchBar *bar() const { return viewer->get_search_bar(); }
    Canvas *canvas() const { return viewer->get_canvas(); }

    // Enter and wait for the new pass's done text; the time it took.
    // The CPU time of both threads goes to `cpu`.
    double pass_ms(const QString &term, int page, double *first_hit_ms = nullptr,
                   double *cpu = nullptr) {
        // Enter with the last term only jumps to its first hit.
        if (SearchBarProbe::term(*bar()) == term) {
            watch.finish(bar(), canvas(), QString(), page);
        }
        const double cpu_before = watch.cpu_so_far();
        watch.finish(bar(), canvas(), term, page);
        if (cpu) {
            *cpu = watch.cpu_so_far() - cpu_before;
        }
        if (first_hit_ms) {
            *first_hit_ms = watch.first_hit_ns / 1e6;
        }
        return watch.done_ns / 1e6;
    }
    // Enter and wait for the first search_done of the new pass; then an
    // empty term stops the pass. The time to the first search_done.
    double first_hit_ms(const QString &term, int page) {
        watch.enter(bar(), canvas(), term, page);
        wait_for([&] { return watch.new_pass_started() && watch.first_hit_ns >= 0; });
        const double ms = watch.first_hit_ns / 1e6;
        watch.finish(bar(), canvas(), QString(), page);
        return ms;
    }

    std::unique_ptr<Viewer> viewer;
    PassWatch watch;
};

// The same pages searched by Poppler alone, in this thread.
double bare_pass_ms(Poppler::Document *doc, const QString &term, double *cpu = nullptr) {
    const Poppler::Page::SearchFlags flags = SearchWorker::is_case_sensitive(term)
                                                 ? Poppler::Page::SearchFlags()
                                                 : Poppler::Page::IgnoreCase;
    const double cpu_before = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer clock;
    clock.start();
    int hits = 0;
    for (int i = 0; i < doc->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page(doc->page(i));
        hits += page->search(term, flags, Poppler::Page::Rotate0).size();
    }
    benchmark::DoNotOptimize(hits);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (cpu) {
        *cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
    }
    return ms;
}

void BM_full_pass(benchmark::State &state, const QString &term) {
    Hidden host(thousand_pages());
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(thousand_pages()));
    // The program reads its documents through a descriptor of its own; the
    // same bare loop over a document read that way tells what that costs.
    QFile device(thousand_pages());
    device.open(QIODevice::ReadOnly);
    std::unique_ptr<Poppler::Document> device_doc(Poppler::Document::load(&device));
    // Poppler's font and text caches are warmed once for each.
    host.pass_ms(term, 0);
    bare_pass_ms(doc.get(), term);
    bare_pass_ms(device_doc.get(), term);

    std::vector<double> pass, bare, device_bare, first, pass_cpu, bare_cpu;
    bool bare_first = false;
    auto bare_run = [&] {
        double cpu = 0;
        bare.push_back(bare_pass_ms(doc.get(), term, &cpu));
        bare_cpu.push_back(cpu);
        device_bare.push_back(bare_pass_ms(device_doc.get(), term));
    };
    for (auto _ : state) {
        if (bare_first) {
            bare_run();
        }
        double first_ms = 0;
        double cpu = 0;
        pass.push_back(host.pass_ms(term, 0, &first_ms, &cpu));
        first.push_back(first_ms);
        pass_cpu.push_back(cpu);
        if (!bare_first) {
            bare_run();
        }
        bare_first = !bare_first;
        state.SetIterationTime(pass.back() / 1e3);
    }
    state.counters["pass_ms"] = median(pass);
    state.counters["baseline_ms"] = median(bare);
    state.counters["ratio"] = median(pass) / median(bare);
    state.counters["cpu_ratio"] = median(pass_cpu) / median(bare_cpu);
    state.counters["device_ratio"] = median(pass) / median(device_bare);
    state.counters["device_baseline_ms"] = median(device_bare);
    state.counters["first_hit_ms"] = median(first);
}

// Enter `term` while a pass of "the" runs, a little way into it; the time to
// the new term's first search_done. A progress text reaches the GUI thread
// just as the worker starts on the next page; `offset_us` later the term is
// entered, so that the page in hand is caught at different stages.
double interrupting_ms(Hidden &host, const QString &term, int page, int pages_into, int offset_us) {
    int progress = 0;
    QObject context;
    QObject::connect(SearchBarProbe::worker(*host.bar()), &SearchWorker::update_label_text,
                     &context, [&](const QString &) { ++progress; });
    host.watch.enter(host.bar(), host.canvas(), "the", page);
    wait_for([&] { return progress >= pages_into; });
    QElapsedTimer offset;
    offset.start();
    while (offset.nsecsElapsed() < offset_us * 1000) {
    }
    host.watch.enter(host.bar(), host.canvas(), term, page);
    // The interrupted pass's done text comes first, then the new pass.
    wait_for([&] { return host.watch.new_pass_started() && host.watch.first_hit_ns >= 0; });
    const double ms = host.watch.first_hit_ns / 1e6;
    host.watch.finish(host.bar(), host.canvas(), QString(), page);
    return ms;
}

void BM_new_term(benchmark::State &state, const QString &term) {
    Hidden host(thousand_pages());
    host.first_hit_ms(term, 0);
    // Offsets up to about one page search (the first hit of "Page 1" is on
    // the start page), in steps.
    const double page_us = host.first_hit_ms("Page 1", 0) * 1000;
    int step = 0;
    std::vector<double> fresh, interrupted;
    for (auto _ : state) {
        fresh.push_back(host.first_hit_ms(term, 0));
        const int offset_us = int(page_us * (step % 10) / 10);
        interrupted.push_back(interrupting_ms(host, term, 0, 5 + step % 7, offset_us));
        ++step;
        state.SetIterationTime(interrupted.back() / 1e3);
    }
    state.counters["fresh_ms"] = median(fresh);
    state.counters["interrupted_ms"] = median(interrupted);
    state.counters["ratio"] = median(interrupted) / median(fresh);
}

// Counts, per page turn, whether the new page was fresh at its first paint,
// as bench_viewer does.
class TurnWatch : public QObject {
public:
    explicit TurnWatch(Viewer *viewer) : viewer(viewer) {
        viewer->get_canvas()->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        const int page = viewer->get_canvas()->get_layout()->get_page();
        const bool fresh = is_fresh(viewer, page);
        if (page != last_page) {
            last_page = page;
            ++turns;
            fresh_turns += fresh ? 1 : 0;
        }
        first_fresh = first_fresh || fresh;
        return false;
    }
    Viewer *viewer;
    int last_page = -1;
    int turns = 0;
    int fresh_turns = 0;
    bool first_fresh = false;
};

void BM_paging(benchmark::State &state, bool searching) {
    const QString file = thousand_pages();
    for (auto _ : state) {
        auto viewer = std::make_unique<Viewer>(file);
        TurnWatch watch(viewer.get());
        SearchBar *bar = viewer->get_search_bar();
        // Open in both runs, so that the canvas has the same size.
        bar->focus_search(true);
        viewer->show();
        wait_for([&] { return watch.first_fresh; });
        PassWatch passes(bar);
        // Every page has "Page" in its heading, so that no pass moves the
        // view: its first hit is on the page shown.
        const QStringList terms{"Page", "page"};
        int next_term = 0;
        bool running = searching;
        auto start_pass = [&] {
            passes.enter(bar, viewer->get_canvas(), terms[next_term],
                         viewer->get_canvas()->get_layout()->get_page());
            next_term = 1 - next_term;
        };
        QObject context;
        QObject::connect(SearchBarProbe::worker(*bar), &SearchWorker::update_label_text, &context,
                         [&](const QString &text) {
                             if (running && text.contains("] done, ")) {
                                 start_pass();
                             }
                         });
        if (running) {
            start_pass();
        }
        watch.turns = 0;
        watch.fresh_turns = 0;

        QTimer turn;
        turn.setInterval(200);
        QObject::connect(&turn, &QTimer::timeout, viewer.get(),
                         [&] { QMetaObject::invokeMethod(viewer.get(), "page_down"); });
        turn.start();
        wait_for([&] { return watch.last_page == 99; });
        turn.stop();
        running = false;
        state.counters["turns"] = watch.turns;
        state.counters["fresh_share"] = double(watch.fresh_turns) / watch.turns;
        state.counters["passes_done"] = passes.done_passes;
        viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

BENCHMARK_CAPTURE(BM_full_pass, common, QString("the"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(31);
BENCHMARK_CAPTURE(BM_full_pass, rare, QString("Page 777"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(31);
BENCHMARK_CAPTURE(BM_new_term, near, QString("Page 1"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_new_term, far, QString("Page 777"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(11);
BENCHMARK_CAPTURE(BM_paging, idle, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_paging, searching, true)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    return run_window_benchmarks(argc, argv, fixtures);
}
