// The search thread, measured against Poppler alone in the same run. Needs an
// X server: xvfb-run -a build/bench/bench_search
//
// BM_full_pass/<term>/<K>: on PdfBuilder::numbered(1370, Density::Dense)
// (about 1000 words a page), from Enter in the search bar of a main window
// (never shown) whose search runs in K slices (Settings/search_threads = K)
// to the done text reaching the GUI thread, for a common word ("the", on
// every page) and a rare term ("Page 777", on one page). In each iteration,
// in turn: that window, a second window with one search thread, and a bare
// loop of Poppler::Page::search over the same pages with the same flags on a
// document of its own. `ratio` is the pass against the bare loop,
// `one_thread_ratio` against the one-thread window; `first_hit_ms` the time
// from Enter to the first search_done reaching the GUI thread, beside
// `one_thread_first_hit_ms`. Where Debian's LaTeX manuals are installed
// (real_manuals.h), BM_full_pass/<manual>/<term>/<K> does the same on each,
// for "the" and "hyperref".
//
// BM_far_hit/<K>: the same document in a shown main window (500 x 500) on
// page 1; Enter with "Page 1251", whose only hit is 1250 pages ahead, to the
// first paint of the canvas that shows page 1251 with a fresh image, against
// the bare one-thread loop from page 1 to the page with the hit (`ratio`).
//
// BM_search_memory/<K>: in child processes of this executable, one
// SearchWorker over the same document with K slices makes two full passes
// of "the"; VmRSS and VmHWM after them, beside the same child with one slice
// (`one_thread_rss_MiB`), and `per_document_MiB`, the difference over the
// K - 1 extra documents (medians of three pairs).
//
// The rest runs on PdfBuilder::numbered(1000) with the default number of
// search threads.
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
#include "document/open_pdf.h"
#include "search/SearchBar.h"
#include "search/SearchWorker.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "page_freshness.h"
#include "process_status.h"
#include "real_manuals.h"
#include "window_benchmarks.h"

#include <poppler-qt5.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

QTemporaryDir *fixtures = nullptr;

QString big_document() {
    static QString path;
    if (path.isEmpty()) {
        path = PdfBuilder::numbered(1370, PdfBuilder::Density::Dense)
                   .write(fixtures->filePath("big.pdf"));
    }
    return path;
}

// Windows built while it lives search in `threads` slices.
class SearchThreads {
public:
    explicit SearchThreads(int threads)
        : settings(QSettings::NativeFormat, QSettings::UserScope, "morvalen", QString()) {
        settings.setValue("Settings/search_threads", threads);
    }
    ~SearchThreads() { settings.remove("Settings/search_threads"); }

private:
    QSettings settings;
};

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

// The same pages searched by Poppler alone, in this thread; with
// `until_hit`, up to the first page with a hit.
double bare_pass_ms(Poppler::Document *doc, const QString &term, double *cpu = nullptr,
                    bool until_hit = false) {
    const Poppler::Page::SearchFlags flags = SearchWorker::is_case_sensitive(term)
                                                 ? Poppler::Page::SearchFlags()
                                                 : Poppler::Page::IgnoreCase;
    const double cpu_before = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer clock;
    clock.start();
    int hits = 0;
    for (int i = 0; i < doc->numPages() && !(until_hit && hits > 0); ++i) {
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

void BM_full_pass_over(benchmark::State &state, const QString &term,
                       const std::function<QString()> &document) {
    const int threads = int(state.range(0));
    const QString file = document();
    std::unique_ptr<Hidden> host;
    {
        SearchThreads setting(threads);
        host = std::make_unique<Hidden>(file);
    }
    std::unique_ptr<Hidden> one_thread;
    {
        SearchThreads setting(1);
        one_thread = std::make_unique<Hidden>(file);
    }
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
    // Poppler's font and text caches are warmed once for each (and the
    // slices' documents opened).
    host->pass_ms(term, 0);
    one_thread->pass_ms(term, 0);
    bare_pass_ms(doc.get(), term);

    std::vector<double> pass, one, bare, first, one_first;
    for (auto _ : state) {
        double first_ms = 0;
        pass.push_back(host->pass_ms(term, 0, &first_ms));
        first.push_back(first_ms);
        one.push_back(one_thread->pass_ms(term, 0, &first_ms));
        one_first.push_back(first_ms);
        bare.push_back(bare_pass_ms(doc.get(), term));
        state.SetIterationTime(pass.back() / 1e3);
    }
    state.counters["threads"] = threads;
    state.counters["pass_ms"] = median(pass);
    state.counters["one_thread_ms"] = median(one);
    state.counters["baseline_ms"] = median(bare);
    state.counters["ratio"] = median(pass) / median(bare);
    state.counters["one_thread_ratio"] = median(pass) / median(one);
    state.counters["first_hit_ms"] = median(first);
    state.counters["one_thread_first_hit_ms"] = median(one_first);
}

void BM_full_pass(benchmark::State &state, const QString &term) {
    BM_full_pass_over(state, term, big_document);
}

// The same on each manual installed, for a common word and one the manuals
// hold a few times.
void register_manuals() {
    for (const RealManual &manual : installed_manuals()) {
        const QString path = manual.path;
        for (const char *term : {"the", "hyperref"}) {
            benchmark::RegisterBenchmark(
                (std::string("BM_full_pass/") + manual.name + "/" + term).c_str(),
                BM_full_pass_over, QString(term), [path] { return path; })
                ->Arg(1)
                ->Arg(4)
                ->Arg(8)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(7);
        }
    }
}

// The first paint that shows `page` with a fresh image, timed from `clock`.
class LandingWatch : public QObject {
public:
    LandingWatch(Viewer *viewer, int page) : viewer(viewer), page(page) {
        viewer->get_canvas()->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && landed_ns < 0 &&
            viewer->get_canvas()->get_layout()->get_page() == page && is_fresh(viewer, page)) {
            landed_ns = clock.nsecsElapsed();
        }
        return false;
    }
    Viewer *viewer;
    int page;
    QElapsedTimer clock;
    qint64 landed_ns = -1;
};

void BM_far_hit(benchmark::State &state) {
    const int threads = int(state.range(0));
    const QString term("Page 1251");
    const int target = 1250;
    std::unique_ptr<Viewer> viewer;
    {
        SearchThreads setting(threads);
        viewer = std::make_unique<Viewer>(big_document());
    }
    viewer->show();
    SearchBar *bar = viewer->get_search_bar();
    Canvas *canvas = viewer->get_canvas();
    PassWatch watch(bar);
    LandingWatch landing(viewer.get(), target);
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(big_document()));
    auto land_ms = [&] {
        // Back on page 1 with the last pass over, then the search.
        if (!SearchBarProbe::term(*bar).isEmpty()) {
            watch.finish(bar, canvas, QString(), 0);
        }
        canvas->get_layout()->scroll_page(0, false);
        sleep_ms(100);
        landing.landed_ns = -1;
        landing.clock.restart();
        watch.enter(bar, canvas, term, 0);
        wait_for([&] { return landing.landed_ns >= 0; });
        const double ms = landing.landed_ns / 1e6;
        wait_for([&] { return watch.new_pass_started() && watch.done_ns >= 0; });
        return ms;
    };
    land_ms();
    bare_pass_ms(doc.get(), term, nullptr, true);

    std::vector<double> landed, bare;
    for (auto _ : state) {
        landed.push_back(land_ms());
        bare.push_back(bare_pass_ms(doc.get(), term, nullptr, true));
        state.SetIterationTime(landed.back() / 1e3);
    }
    state.counters["threads"] = threads;
    state.counters["landed_ms"] = median(landed);
    state.counters["baseline_ms"] = median(bare);
    state.counters["ratio"] = median(landed) / median(bare);
}

// The child of BM_search_memory: two passes of "the" over `file` in
// `threads` slices, then the process's memory, as "name value" lines.
int run_memory_child(const QString &file, int threads) {
    int argc = 1;
    char name[] = "bench_search";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const double before = process_status_mib("VmRSS");
    std::atomic<int> passes{0};
    {
        SearchWorker worker(open_pdf(file, QByteArray()), file, threads);
        QObject context;
        QObject::connect(
            &worker, &SearchWorker::search_done, &context,
            [&worker](int, QList<QRectF> *list) {
                worker.acquire_hits();
                delete list;
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &SearchWorker::update_label_text, &context,
            [&passes](const QString &text) {
                if (text.contains("] done, ")) {
                    ++passes;
                }
            },
            Qt::DirectConnection);
        worker.start();
        for (int pass = 1; pass <= 2; ++pass) {
            worker.search(pass == 1 ? "the" : "The", 0, true);
            while (passes < pass) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        std::printf("rss_MiB %f\n", process_status_mib("VmRSS"));
        std::printf("hwm_MiB %f\n", process_status_mib("VmHWM"));
        std::printf("before_MiB %f\n", before);
        worker.shut_down();
    }
    return 0;
}

std::map<std::string, double> run_child(const QStringList &arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    std::map<std::string, double> values;
    if (!child.waitForFinished(10 * 60 * 1000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "bench_search: child %s failed\n", qPrintable(arguments.join(' ')));
        return values;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2) {
            values[fields[0].toStdString()] = fields[1].toDouble();
        }
    }
    return values;
}

void BM_search_memory(benchmark::State &state) {
    const int threads = int(state.range(0));
    const QString file = big_document();
    std::vector<double> rss, hwm, one_rss, one_hwm;
    for (auto _ : state) {
        for (int pair = 0; pair < 3; ++pair) {
            auto many = run_child({"--child-memory", file, QString::number(threads)});
            auto one = run_child({"--child-memory", file, "1"});
            rss.push_back(many["rss_MiB"]);
            hwm.push_back(many["hwm_MiB"]);
            one_rss.push_back(one["rss_MiB"]);
            one_hwm.push_back(one["hwm_MiB"]);
        }
    }
    state.counters["threads"] = threads;
    state.counters["rss_MiB"] = median(rss);
    state.counters["hwm_MiB"] = median(hwm);
    state.counters["one_thread_rss_MiB"] = median(one_rss);
    state.counters["one_thread_hwm_MiB"] = median(one_hwm);
    state.counters["rss_ratio"] = median(rss) / median(one_rss);
    if (threads > 1) {
        state.counters["per_document_MiB"] = (median(rss) - median(one_rss)) / (threads - 1);
    }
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
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK_CAPTURE(BM_full_pass, rare, QString("Page 777"))
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK(BM_far_hit)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK(BM_search_memory)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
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
    // A child of BM_search_memory: argv[2] the document, argv[3] the slices.
    if (argc >= 4 && std::strcmp(argv[1], "--child-memory") == 0) {
        return run_memory_child(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    register_manuals();
    return run_window_benchmarks(argc, argv, fixtures);
}
