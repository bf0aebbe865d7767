// Forward search through a running window, measured against the same
// window's `view` D-Bus call in the same run.
// Needs an X server, a session bus and pdflatex:
//     xvfb-run -a dbus-run-session -- build/bench/bench_forward_search
//
// BM_forward_search: the main window of this process shows page 1 of a
// 60-page document that pdflatex builds at start-up. Measured alternately:
// from the start of `morvalen --synctex-forward LINE:0:paper.tex paper.pdf`
// to the first paint of the canvas that draws a fresh image of the line's
// page with the line marked, and from the start of `dbus-send
// --print-reply ... view` with the same page and the point the forward
// search centres to the first paint that draws that page fresh (what an
// editor ran before: dbus-send is the lightest client there is). The view
// goes back to the first page between measurements, which lets the images
// of the target pages go; the targets alternate between a line on page 21
// and one on page 46. The window reads its SyncTeX data once, in the
// warm-up. The counters hold medians and their ratio; `window_ratio`
// compares the forward search's D-Bus call made by dbus-send (the window's
// part without the start of the program) with the same baseline.

#include "app/Viewer.h"
#include "integration/SyncTex.h"
#include "integration/single_instance.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "page_freshness.h"
#include "window_benchmarks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

QTemporaryDir *fixtures = nullptr;

struct Target {
    int line = 0;  // in paper.tex
    int page = -1;
    QPointF centre;
};

// 60 pages of paragraphs, each page starting with a line of its own.
bool build_document(const QString &dir, std::vector<Target> *targets) {
    QStringList lines{"\\synctex=1", "\\documentclass{article}", "\\begin{document}"};
    for (int page = 0; page < 60; ++page) {
        lines << QString("Page %1 begins here.").arg(page + 1) << "";
        if (page == 20 || page == 45) {
            targets->push_back({int(lines.size()) - 1, page, {}});
        }
        for (int paragraph = 0; paragraph < 5; ++paragraph) {
            lines << QString("This is a paragraph that goes on and on,").repeated(6) << "";
        }
        lines << "\\newpage";
    }
    lines << "\\end{document}";
    QFile source(dir + "/paper.tex");
    if (!source.open(QIODevice::WriteOnly)) {
        return false;
    }
    source.write((lines.join('\n') + '\n').toUtf8());
    source.close();
    QProcess pdflatex;
    pdflatex.setWorkingDirectory(dir);
    pdflatex.start("pdflatex", {"-interaction=nonstopmode", "paper.tex"});
    return pdflatex.waitForFinished(120000) && pdflatex.exitCode() == 0;
}

// Watches the canvas's paints for the first one that draws a fresh image of
// the page wanted (and, when asked, its mark).
class PagePaint : public QObject {
public:
    explicit PagePaint(Viewer *viewer) : viewer(viewer) {
        viewer->get_canvas()->installEventFilter(this);
    }
    void start(int page, bool marked) {
        wanted = page;
        with_mark = marked;
        painted_ns = -1;
        clock.start();
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        Canvas *canvas = viewer->get_canvas();
        const Layout *layout = canvas->get_layout();
        const bool shown = layout->get_page() == wanted && is_fresh(viewer, wanted) &&
                           (!with_mark || layout->get_target_page() == wanted);
        static_cast<QObject *>(canvas)->event(event);
        if (shown && painted_ns < 0) {
            painted_ns = clock.nsecsElapsed();
        }
        return true;
    }

    Viewer *viewer;
    QElapsedTimer clock;
    int wanted = -1;
    bool with_mark = false;
    qint64 painted_ns = -1;
};

void wait_for(const std::function<bool()> &done) {
    QTimer wake;
    wake.start(50);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Runs the command and returns the milliseconds to the wanted paint; the
// command is then waited for outside the measurement.
double shown_ms(PagePaint &watch, const QString &program, const QStringList &args, int page,
                bool marked) {
    QProcess process;
    process.setWorkingDirectory(fixtures->path());
    process.setStandardOutputFile(QProcess::nullDevice());
    watch.start(page, marked);
    process.start(program, args);
    wait_for([&] { return watch.painted_ns >= 0; });
    const double ms = watch.painted_ns / 1e6;
    wait_for([&] { return process.state() == QProcess::NotRunning; });
    return ms;
}

void back_home(PagePaint &watch) {
    Canvas *canvas = watch.viewer->get_canvas();
    canvas->mark_target(0, {});
    watch.start(0, false);
    canvas->get_layout()->scroll_page(0, false);
    canvas->update();
    wait_for([&] { return watch.painted_ns >= 0; });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_forward_search(benchmark::State &state) {
    std::vector<Target> targets;
    if (!build_document(fixtures->path(), &targets) || targets.size() != 2) {
        state.SkipWithError("pdflatex could not build the document");
        return;
    }
    const QString pdf = fixtures->filePath("paper.pdf");
    SyncTex synctex(pdf);
    for (Target &target : targets) {
        const SyncTex::Target found =
            synctex.forward({fixtures->filePath("paper.tex"), target.line, 0});
        if (found.page != target.page) {
            state.SkipWithError("SyncTeX does not find the target lines");
            return;
        }
        target.centre = found.boxes.first().center();
    }
    auto viewer = std::make_unique<Viewer>(pdf);
    PagePaint watch(viewer.get());
    watch.start(0, false);
    viewer->show();
    dbus_init(viewer.get());
    wait_for([&] { return watch.painted_ns >= 0; });

    const QString morvalen = QCoreApplication::applicationDirPath() + "/../morvalen";
    const QString service = QString("morvalen.pid%1").arg(QCoreApplication::applicationPid());
    auto forward = [&](const Target &target) {
        return shown_ms(
            watch, morvalen,
            {"--synctex-forward", QString("%1:0:paper.tex").arg(target.line), "paper.pdf"},
            target.page, true);
    };
    // The window's own work alone: the same call the command makes, by dbus-send.
    auto window_forward = [&](const Target &target) {
        return shown_ms(watch, "dbus-send",
                        {"--session", "--print-reply", "--dest=" + service, "/",
                         "morvalen.SourceCorrelate.synctex_forward", "string:" + pdf,
                         QString("int32:%1").arg(target.line), "int32:0",
                         "string:" + fixtures->filePath("paper.tex")},
                        target.page, true);
    };
    auto view = [&](const Target &target) {
        return shown_ms(
            watch, "dbus-send",
            {"--session", "--print-reply", "--dest=" + service, "/",
             "morvalen.SourceCorrelate.view", "string:" + pdf, QString("int32:%1").arg(target.page),
             QString("double:%1").arg(target.centre.x()),
             QString("double:%1").arg(target.centre.y())},
            target.page, false);
    };
    // Warm-up: the window reads its SyncTeX data, the programs are cached.
    for (const Target &target : targets) {
        forward(target);
        back_home(watch);
        view(target);
        back_home(watch);
    }

    std::vector<double> forwarded, viewed, window_side;
    int round = 0;
    for (auto _ : state) {
        const Target &target = targets[round % 2];
        const bool view_first = (round / 2) % 2 == 1;
        if (view_first) {
            viewed.push_back(view(target));
            back_home(watch);
        }
        forwarded.push_back(forward(target));
        back_home(watch);
        window_side.push_back(window_forward(target));
        back_home(watch);
        if (!view_first) {
            viewed.push_back(view(target));
            back_home(watch);
        }
        state.SetIterationTime(forwarded.back() / 1e3);
        ++round;
    }
    state.counters["forward_ms"] = median(forwarded);
    state.counters["view_ms"] = median(viewed);
    state.counters["ratio"] = median(forwarded) / median(viewed);
    state.counters["window_ms"] = median(window_side);
    state.counters["window_ratio"] = median(window_side) / median(viewed);
    viewer.reset();
    QCoreApplication::processEvents();
}

BENCHMARK(BM_forward_search)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char **argv) {
    return run_window_benchmarks(argc, argv, fixtures);
}
