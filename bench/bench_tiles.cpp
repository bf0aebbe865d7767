// The grid layout zoomed far into a page of text, painted into an image of
// the window's size as the canvas paints it, with the program's own render
// pool behind it. Figures (printed after the table):
//
//   resident memory zoomed to 24 x and after panning across the page, each
//     over the same unzoomed (target <= 1.5), in a 1000 x 1000 view and in
//     a 3840 x 2160 one; every measurement in a child process of its own
//   sharpness at 24 x: the mean width of glyph edges, the pixels strictly
//     between paper (grey >= 200) and ink (grey <= 55) where one turns into
//     the other along each row (target <= 1.5 px)
//   a pan of one view width at 24 x until the view is drawn fresh again,
//     over one renderToImage of a sub-rectangle of the view's size at the
//     same resolution (target <= 1.5)
//
// The fixture has an outline with named destinations, page labels and links,
// as a real document does; `bench_tiles --manuals` measures the sharpness
// and the pan on the manuals real_manuals.h finds as well.

#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "view/GridLayout.h"

#include "../tests/document/ResourceManagerProbe.h"
#include "PdfBuilder.h"
#include "median_ratios.h"
#include "process_status.h"
#include "real_manuals.h"

#include <poppler-qt5.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int zoom_level = 23;  // with zoom_factor 1: 24 times the fitted width
constexpr int settle_limit_ms = 60000;
QString fixture_path;
QString program;

// Pages of 9-point text, with what a LaTeX document made with hyperref has:
// an outline of named destinations, page labels and links between pages.
QString write_fixture(const QString &dir) {
    PdfBuilder pdf;
    const int pages = 12;
    for (int p = 0; p < pages; ++p) {
        pdf.page(595, 842);
        for (int line = 0; line < 78; ++line) {
            pdf.text(50, 40 + line * 10, 9,
                     QString("%1.%2 The quick brown fox jumps over the lazy dog; "
                             "sphinx of black quartz, judge my vow.")
                         .arg(p + 1)
                         .arg(line + 1),
                     line % 3 == 0 ? PdfFont::TimesRoman : PdfFont::Helvetica);
        }
        pdf.link_goto(QRectF(50, 30, 100, 12), (p + 1) % pages, 0, 0);
    }
    for (int p = 0; p < pages; ++p) {
        const QString name = QString("section.%1").arg(p);
        pdf.destination(name, p, 50, 40);
        pdf.outline_named(QString("Section %1").arg(p + 1), name);
    }
    pdf.page_labels(0, 'r');
    pdf.page_labels(2, 'D');
    return pdf.write(dir + "/tiles.pdf");
}

// A grid of one column over the fixture in a view of its own size.
struct View {
    View(const QString &file, QSize size)
        : res(new ResourceManager(file)),
          layout(new GridLayout(res.get(), main_view_slot, 0, 1)),
          image(size, QImage::Format_ARGB32_Premultiplied) {
        layout->resize(size.width(), size.height());
        layout->scroll_page(1, false);
    }
    void paint() {
        image.fill(Qt::black);
        QPainter painter(&image);
        layout->render(&painter);
    }
    // Paints until every rendering the view asked for is stored, then once
    // more; false when that took too long.
    bool settle() {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            paint();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (ResourceManagerProbe::idle(*res)) {
                paint();
                if (ResourceManagerProbe::idle(*res)) {
                    return true;
                }
            }
            if (clock.elapsed() > settle_limit_ms) {
                return false;
            }
        }
    }
    // To `level` (24 x for zoom_level), the view's left edge a quarter
    // into the page (inside the text of the fixture and of a LaTeX
    // manual), halfway down the page.
    void zoom(int level = zoom_level) {
        layout->set_zoom(level, false);
        layout->scroll_smooth(INT_MAX, 0);
        layout->scroll_smooth(-image.width() * (level + 1) / 4, 0);
    }
    // The page pixel under the view's top left corner.
    QPoint page_pixel_at_origin(int level = zoom_level) const {
        const PageLocation at = layout->get_location_at(0, 0);
        const double page_width = image.width() * (level + 1.0);
        return QPoint(int(at.x * page_width), int(at.y * page_width * 842 / 595));
    }
    std::unique_ptr<ResourceManager> res;
    std::unique_ptr<GridLayout> layout;
    QImage image;
};

// Mean width in pixels of the edges between paper and ink along the rows.
double edge_width(const QImage &image) {
    long long pixels = 0;
    long long edges = 0;
    for (int y = 0; y < image.height(); ++y) {
        int last_side = 0;  // 1 paper, -1 ink, 0 none yet
        int between = 0;
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            const int side = grey >= 200 ? 1 : grey <= 55 ? -1 : 0;
            if (side == 0) {
                ++between;
                continue;
            }
            if (last_side != 0 && side != last_side) {
                pixels += between;
                ++edges;
            }
            last_side = side;
            between = 0;
        }
    }
    return edges > 0 ? double(pixels) / edges : -1;
}

// ---- Child side: one memory figure per process ----

int run_memory_child(QSize size, bool zoomed) {
    View view(fixture_path, size);
    if (!view.settle()) {
        return 2;
    }
    if (zoomed) {
        view.zoom();
        if (!view.settle()) {
            return 2;
        }
    }
    std::printf("shown_rss_MiB %.3f\n", process_status_mib("VmRSS"));
    std::printf("shown_images_MiB %.3f\n", view.res->image_bytes(main_view_slot) / 1048576.0);
    // Across the page's width a view at a time, down a view, and back.
    const int steps = zoomed ? zoom_level + 1 : 1;
    for (int dy : {0, -size.height()}) {
        view.layout->scroll_smooth(0, dy);
        for (int k = 0; k < steps; ++k) {
            view.layout->scroll_smooth((dy == 0 ? -1 : 1) * size.width(), 0);
            if (!view.settle()) {
                return 2;
            }
        }
    }
    std::printf("panned_rss_MiB %.3f\n", process_status_mib("VmRSS"));
    std::printf("panned_images_MiB %.3f\n", view.res->image_bytes(main_view_slot) / 1048576.0);
    std::printf("hwm_MiB %.3f\n", process_status_mib("VmHWM"));
    std::fflush(stdout);
    std::_Exit(0);
}

std::map<std::string, double> run_child(QSize size, bool zoomed) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {"--child-memory", QString::number(size.width()),
                          QString::number(size.height()), zoomed ? "1" : "0", fixture_path});
    std::map<std::string, double> figures;
    if (!child.waitForFinished(10 * 60 * 1000) || child.exitCode() != 0) {
        return figures;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2) {
            figures[parts[0].toStdString()] = parts[1].toDouble();
        }
    }
    return figures;
}

void memory(benchmark::State &state, QSize size) {
    for (auto _ : state) {
        const std::map<std::string, double> flat = run_child(size, false);
        const std::map<std::string, double> zoomed = run_child(size, true);
        if (flat.empty() || zoomed.empty()) {
            state.SkipWithError("a child did not finish");
            return;
        }
        for (const auto &[name, value] : flat) {
            state.counters["unzoomed_" + name] = value;
        }
        for (const auto &[name, value] : zoomed) {
            state.counters["zoomed_" + name] = value;
        }
        state.counters["zoomed_over_unzoomed"] =
            zoomed.at("shown_rss_MiB") / flat.at("shown_rss_MiB");
        state.counters["panned_over_unzoomed"] =
            zoomed.at("panned_rss_MiB") / flat.at("panned_rss_MiB");
    }
}

void BM_memory_1000(benchmark::State &state) {
    memory(state, QSize(1000, 1000));
}
void BM_memory_4k(benchmark::State &state) {
    memory(state, QSize(3840, 2160));
}

// ---- In this process ----

void sharpness(benchmark::State &state, const QString &file, int level) {
    View view(file, QSize(1000, 1000));
    view.settle();
    view.zoom(level);
    for (auto _ : state) {
        if (!view.settle()) {
            state.SkipWithError("the view did not settle");
            return;
        }
        state.counters["edge_px"] = edge_width(view.image);
        if (qEnvironmentVariableIsSet("BENCH_TILES_SAVE")) {
            view.image.save(qEnvironmentVariable("BENCH_TILES_SAVE") +
                            QString("/sharpness-%1.png").arg(level));
        }
    }
}

void BM_sharpness_24x(benchmark::State &state) {
    sharpness(state, fixture_path, zoom_level);
}
void BM_sharpness_4x(benchmark::State &state) {
    sharpness(state, fixture_path, 3);
}

// One view width to the right and back at 24 x, each until fresh again.
void pan(benchmark::State &state, const QString &file) {
    View view(file, QSize(1000, 1000));
    view.settle();
    view.zoom();
    view.settle();
    int direction = -1;
    for (auto _ : state) {
        view.layout->scroll_smooth(direction * 1000, 0);
        direction = -direction;
        if (!view.settle()) {
            state.SkipWithError("the view did not settle");
            return;
        }
    }
}

void BM_pan_24x(benchmark::State &state) {
    pan(state, fixture_path);
}

// renderToImage of the 1000 x 1000 rectangles of the same page the pan
// shows, at the same resolution.
void subrect(benchmark::State &state, const QString &file) {
    QPoint origin;
    int page_number;
    {
        View view(file, QSize(1000, 1000));
        view.zoom();
        origin = view.page_pixel_at_origin();
        page_number = view.layout->get_location_at(0, 0).page;
    }
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
    ResourceManager::set_render_hints(doc.get());
    std::unique_ptr<Poppler::Page> page(doc->page(page_number));
    const double dpi = 1000.0 * (zoom_level + 1) * 72 / page->pageSizeF().width();
    int x = origin.x() + 1000;
    for (auto _ : state) {
        QImage image = page->renderToImage(dpi, dpi, x, origin.y(), 1000, 1000);
        benchmark::DoNotOptimize(image.constBits());
        x = x == origin.x() ? origin.x() + 1000 : origin.x();
    }
}

void BM_subrect_render(benchmark::State &state) {
    subrect(state, fixture_path);
}

BENCHMARK(BM_memory_1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memory_4k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sharpness_4x)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sharpness_24x)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pan_24x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_subrect_render)->Unit(benchmark::kMillisecond);

void register_manuals() {
    for (const RealManual &found : installed_manuals()) {
        const QString manual = found.path;
        const std::string name = found.name;
        benchmark::RegisterBenchmark(
            ("BM_sharpness_24x/" + name).c_str(),
            [manual](benchmark::State &state) { sharpness(state, manual, zoom_level); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_pan_24x/" + name).c_str(), [manual](
                                                                         benchmark::State &state) {
            pan(state, manual);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_subrect_render/" + name).c_str(),
                                     [manual](benchmark::State &state) { subrect(state, manual); })
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char **argv) {
    QTemporaryDir config_home;
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    // Painting into an image needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // In the run's own configuration, as a reader would set it.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "morvalen", QString())
        .setValue("Settings/zoom_factor", 1.0);
    if (argc == 6 && QByteArray(argv[1]) == "--child-memory") {
        fixture_path = QString::fromLocal8Bit(argv[5]);
        return run_memory_child(QSize(atoi(argv[2]), atoi(argv[3])), atoi(argv[4]) != 0);
    }
    program = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    fixture_path = write_fixture(dir.path());
    std::vector<char *> args(argv, argv + argc);
    if (args.size() > 1 && QByteArray(args[1]) == "--manuals") {
        args.erase(args.begin() + 1);
        register_manuals();
    }
    return run_with_median_ratios(int(args.size()), args.data(), [](const MedianRatios &r) {
        r.ratio("pan of one view width at 24x / renderToImage of that rectangle", "BM_pan_24x",
                "BM_subrect_render");
    });
}
