// The grid layout's paint and scroll on a long document against the same on
// a short one, each figure a ratio measured in the same run (printed after
// the table):
//
//   a paint of three columns in 1000 x 700 pixels on 6000 pages
//     vs  the same paint on 60 pages  (time ratio; the target is <= 1.2)
//   a scroll by 1000 pixels and back on 6000 pages  vs  on 60 pages
//     (time ratio; the target is <= 1.2)
//
// The render thread is stopped, so a paint draws placeholders and queues
// requests: what is measured is the layout's own walk, which must reach
// only the rows and columns on screen, whatever the page count.

#include "document/ResourceManager.h"
#include "view/GridLayout.h"

#include "../tests/document/ResourceManagerProbe.h"
#include "PdfBuilder.h"
#include "median_ratios.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

QTemporaryDir *fixtures = nullptr;

QString document(int pages) {
    static std::map<int, QString> paths;
    QString &path = paths[pages];
    if (path.isEmpty()) {
        PdfBuilder pdf;
        for (int i = 0; i < pages; i++) {
            pdf.page(600, 800);
        }
        path = pdf.write(fixtures->filePath(QString("blank-%1.pdf").arg(pages)));
    }
    return path;
}

// A grid of three columns in the middle of the document, with no render
// thread.
struct Fixture {
    explicit Fixture(int pages)
        : res(new ResourceManager(document(pages))),
          layout(new GridLayout(res.get(), main_view_slot, 0, 3)) {
        ResourceManagerProbe::stop_worker(*res);
        layout->resize(1000, 700);
        layout->scroll_page(pages / 2, false);
    }
    std::unique_ptr<ResourceManager> res;
    std::unique_ptr<GridLayout> layout;
};

void paint(benchmark::State &state, int pages) {
    Fixture grid(pages);
    QImage image(1000, 700, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        grid.layout->render(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void scroll(benchmark::State &state, int pages) {
    Fixture grid(pages);
    for (auto _ : state) {
        grid.layout->scroll_smooth(0, -1000);
        grid.layout->scroll_smooth(0, 1000);
        benchmark::DoNotOptimize(grid.layout->get_page());
    }
}

void BM_paint_short(benchmark::State &state) {
    paint(state, 60);
}
void BM_paint_long(benchmark::State &state) {
    paint(state, 6000);
}
void BM_scroll_short(benchmark::State &state) {
    scroll(state, 60);
}
void BM_scroll_long(benchmark::State &state) {
    scroll(state, 6000);
}

BENCHMARK(BM_paint_short);
BENCHMARK(BM_paint_long);
BENCHMARK(BM_scroll_short);
BENCHMARK(BM_scroll_long);

}  // namespace

int main(int argc, char **argv) {
    QTemporaryDir config_home;
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    QTemporaryDir dir;
    fixtures = &dir;
    // Painting into an image needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return run_with_median_ratios(argc, argv, [](const MedianRatios &r) {
        r.ratio("paint, 6000 pages / 60 pages", "BM_paint_long", "BM_paint_short");
        r.ratio("scroll, 6000 pages / 60 pages", "BM_scroll_long", "BM_scroll_short");
    });
}
