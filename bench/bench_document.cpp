// The document core against the work it wraps, each figure a ratio to a
// baseline measured in the same run (printed after the table):
//
//   invert_colors in place on a 1000 x 1414 image, on every instruction-set
//     path the processor has  vs  memcpy of the same buffer into another
//     (throughput ratio; the target is >= 0.8 with the best path)
//   inverted_image (source -> new image), every path  vs  memcpy into a
//     new image of the same size; and the copy-then-invert it replaces
//   one render cycle: request -> stored image -> page_rendered received
//     vs  a bare Poppler renderToImage of the page at the same resolution
//     (time ratio; the target is <= 1.10)
//   build_page_text on the dense fixture page  vs  Poppler's textList alone
//     (time ratio; the target is <= 1.3)
//   renderToImage of a document read through open_regular_file's QFile, as
//     the resource manager opens it  vs  the same document loaded by path
//     (time ratio; the target is <= 1.05)
//   an overview: a jump of the grid with 4 columns in 1000 x 1000 pixels to
//     pages not rendered yet, until every page on screen is fresh, with 2 and
//     4 render threads  vs  the same with 1 (time ratio; the target for 4 is
//     <= 0.4 on a machine of at least 4 cores)
//
// Where Debian's LaTeX manuals are installed (real_manuals.h), the render
// cycle and build_page_text are measured on the middle page of each too,
// against the same baselines on that page.

#include "document/PageData.h"
#include "document/RenderSettings.h"
#include "document/ResourceManager.h"
#include "document/TextLine.h"
#include "document/Worker.h"
#include "document/invert_colors.h"
#include "document/open_regular_file.h"
#include "view/GridLayout.h"

#include "PdfBuilder.h"
#include "median_ratios.h"
#include "real_manuals.h"
// The tests' window on the manager's internals, for the worker's signal.
#include "../tests/document/ResourceManagerProbe.h"

#include <poppler-qt5.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

QTemporaryDir *fixtures = nullptr;

constexpr int image_width = 1000;
constexpr int image_height = 1414;
constexpr int render_width = 1000;
constexpr int overview_pages = 200;

QString dense_document() {
    static QString path;
    if (path.isEmpty()) {
        path = PdfBuilder::numbered(2, PdfBuilder::Density::Dense)
                   .write(fixtures->filePath("dense.pdf"));
    }
    return path;
}

std::unique_ptr<Poppler::Document> open_with_hints(const QString &file) {
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
    ResourceManager::set_render_hints(doc.get());
    return doc;
}

QImage test_image() {
    QImage image(image_width, image_height, QImage::Format_ARGB32);
    for (int y = 0; y < image_height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image_width; ++x) {
            line[x] = 0xff000000u | quint32(x * 2654435761u ^ y * 40503u);
        }
    }
    return image;
}

void BM_memcpy(benchmark::State &state) {
    QImage source = test_image();
    QImage target = test_image();
    const size_t bytes = size_t(source.sizeInBytes());
    for (auto _ : state) {
        std::memcpy(target.bits(), source.constBits(), bytes);
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_memcpy);

// In place, on one path; the image holds inverted pixels after the first
// pass, which costs the same.
void BM_invert_colors(benchmark::State &state, InversionPath path) {
    QImage image = test_image();
    const size_t bytes = size_t(image.sizeInBytes());
    const RenderSettings settings = RenderSettings::from_config();
    for (auto _ : state) {
        invert_colors(image, settings.contrast, settings.brightening, path);
        benchmark::DoNotOptimize(image.constBits());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The baseline of the out-of-place form: a copy into a new image, which pays
// for the allocation (and its first touch) the same way.
void BM_memcpy_new_image(benchmark::State &state) {
    QImage source = test_image();
    const size_t bytes = size_t(source.sizeInBytes());
    for (auto _ : state) {
        QImage target(source.size(), source.format());
        std::memcpy(target.bits(), source.constBits(), bytes);
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_memcpy_new_image);

void BM_inverted_image(benchmark::State &state, InversionPath path) {
    const QImage source = test_image();
    const size_t bytes = size_t(source.sizeInBytes());
    const RenderSettings settings = RenderSettings::from_config();
    for (auto _ : state) {
        QImage target = inverted_image(source, settings.contrast, settings.brightening, path);
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// What the out-of-place form replaces: a deep copy, then a pass over it.
void BM_copy_then_invert(benchmark::State &state) {
    const QImage source = test_image();
    const size_t bytes = size_t(source.sizeInBytes());
    const RenderSettings settings = RenderSettings::from_config();
    for (auto _ : state) {
        QImage target = source.copy();
        invert_colors(target, settings.contrast, settings.brightening);
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_copy_then_invert);

// One of each per path the processor has, registered at start-up.
void register_inversion_paths() {
    for (InversionPath path : available_inversion_paths()) {
        const std::string name = inversion_path_name(path);
        benchmark::RegisterBenchmark(("BM_invert_colors/" + name).c_str(), BM_invert_colors, path);
        benchmark::RegisterBenchmark(("BM_inverted_image/" + name).c_str(), BM_inverted_image,
                                     path);
    }
}

// The page a benchmark renders: page 1 of the dense fixture, or the middle
// page of an installed manual.
struct Subject {
    QString file;
    int page;
};

Subject dense_page() {
    return {dense_document(), 0};
}

void BM_poppler_render_page(benchmark::State &state, const std::function<Subject()> &subject) {
    const Subject s = subject();
    auto doc = open_with_hints(s.file);
    std::unique_ptr<Poppler::Page> page(doc->page(s.page));
    const float resolution = float(render_width * 72.0 / page->pageSizeF().width());
    for (auto _ : state) {
        QImage image = page->renderToImage(resolution, resolution, -1, -1, -1, -1);
        benchmark::DoNotOptimize(image.constBits());
    }
}
void BM_poppler_render(benchmark::State &state) {
    BM_poppler_render_page(state, dense_page);
}
BENCHMARK(BM_poppler_render)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, with Poppler reading through the descriptor the resource manager
// opens (a regular file only, by the bytes of its name).
void BM_poppler_render_opened(benchmark::State &state) {
    std::unique_ptr<QFile> file = open_regular_file(dense_document());
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file.get()));
    ResourceManager::set_render_hints(doc.get());
    std::unique_ptr<Poppler::Page> page(doc->page(0));
    const float resolution = float(render_width * 72.0 / page->pageSizeF().width());
    for (auto _ : state) {
        QImage image = page->renderToImage(resolution, resolution, -1, -1, -1, -1);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_poppler_render_opened)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every cycle renders again: the collapse before it drops the stored image.
void BM_render_cycle_page(benchmark::State &state, const std::function<Subject()> &subject) {
    const Subject s = subject();
    ResourceManager res(s.file, RenderSettings::from_config(), s.page);
    QObject receiver;
    QEventLoop loop;
    int received = -1;
    // Received in this (the GUI) thread, as the canvas receives it.
    ResourceManagerProbe::connect_rendered(res, &receiver, [&](int page) {
        received = page;
        loop.quit();
    });
    // A window away from the page measured, so that the collapse drops it.
    const int away = s.page == 0 ? res.get_page_count() - 1 : 0;
    auto cycle = [&] {
        res.collapse(away, away, main_view_slot);
        received = -1;
        res.get_page(s.page, render_width, main_view_slot);
        res.unlock_page(s.page);
        while (received != s.page) {
            loop.exec();
        }
    };
    // The page's first cycle also makes its thumbnail and extracts its links
    // and text, once per load; the figure is that of the cycles after it.
    cycle();
    for (auto _ : state) {
        cycle();
    }
}
void BM_render_cycle(benchmark::State &state) {
    BM_render_cycle_page(state, dense_page);
}
// The work happens on the render thread: measure wall-clock time.
BENCHMARK(BM_render_cycle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_poppler_text_list_page(benchmark::State &state, const std::function<Subject()> &subject) {
    const Subject s = subject();
    auto doc = open_with_hints(s.file);
    std::unique_ptr<Poppler::Page> page(doc->page(s.page));
    for (auto _ : state) {
        QList<Poppler::TextBox *> words = page->textList();
        benchmark::DoNotOptimize(words.size());
        qDeleteAll(words);
    }
}
void BM_poppler_text_list(benchmark::State &state) {
    BM_poppler_text_list_page(state, dense_page);
}
BENCHMARK(BM_poppler_text_list)->Unit(benchmark::kMillisecond);

void BM_build_page_text_page(benchmark::State &state, const std::function<Subject()> &subject) {
    const Subject s = subject();
    auto doc = open_with_hints(s.file);
    std::unique_ptr<Poppler::Page> page(doc->page(s.page));
    for (auto _ : state) {
        QList<TextLine *> *text = build_page_text(page.get());
        benchmark::DoNotOptimize(text->size());
        delete_page_text(text);
    }
}
void BM_build_page_text(benchmark::State &state) {
    BM_build_page_text_page(state, dense_page);
}
BENCHMARK(BM_build_page_text)->Unit(benchmark::kMillisecond);

// The same four on the middle page of each manual installed.
void register_manuals() {
    for (const RealManual &manual : installed_manuals()) {
        const QString path = manual.path;
        auto subject = [path] {
            std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(path));
            return Subject{path, doc ? doc->numPages() / 2 : 0};
        };
        const std::string suffix = std::string("/") + manual.name;
        benchmark::RegisterBenchmark(("BM_poppler_render" + suffix).c_str(), BM_poppler_render_page,
                                     subject)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_render_cycle" + suffix).c_str(), BM_render_cycle_page,
                                     subject)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_poppler_text_list" + suffix).c_str(),
                                     BM_poppler_text_list_page, subject)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_build_page_text" + suffix).c_str(),
                                     BM_build_page_text_page, subject)
            ->Unit(benchmark::kMillisecond);
    }
}

// A long document of dense pages, for jumps between places far apart.
QString dense_book() {
    static QString path;
    if (path.isEmpty()) {
        path = PdfBuilder::numbered(overview_pages, PdfBuilder::Density::Dense)
                   .write(fixtures->filePath("dense_book.pdf"));
    }
    return path;
}

// A manager that remembers the width the layout last asked for each page.
class WatchedManager : public ResourceManager {
public:
    WatchedManager(const QString &file, const RenderSettings &settings)
        : ResourceManager(file, settings) {}
    PageData *get_page(int page, int width, ViewSlot slot) override {
        if (slot == main_view_slot) {
            asked[page] = width;
        }
        return ResourceManager::get_page(page, width, slot);
    }
    std::map<int, int> asked;
};

// The jumps between the two ends of the book, until every page on screen is
// fresh: paints as the canvas does, once per page announced.
void BM_overview(benchmark::State &state, int threads) {
    RenderSettings settings = RenderSettings::from_config();
    settings.render_threads = threads;
    WatchedManager res(dense_book(), settings);
    GridLayout layout(&res, main_view_slot, 0, 4);
    layout.resize(1000, 1000);
    QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    QEventLoop loop;
    QObject receiver;
    QObject::connect(&res, &ResourceManager::page_rendered, &receiver, [&loop] { loop.quit(); });
    auto all_fresh = [&] {
        for (int p = 0; p < res.get_page_count(); ++p) {
            if (!layout.page_visible(p)) {
                continue;
            }
            const int width = res.asked[p];
            PageData *record = res.get_page(p, width, main_view_slot);
            const bool fresh = !record->img[0].isNull() && record->img_width[0] == width;
            res.unlock_page(p);
            if (!fresh) {
                return false;
            }
        }
        return true;
    };
    int target = 0;
    auto jump = [&] {
        target = target == 0 ? overview_pages - 20 : 0;
        layout.goto_page(target, false);
        for (;;) {
            QPainter painter(&image);
            layout.render(&painter);
            painter.end();
            if (all_fresh()) {
                break;
            }
            loop.exec();
        }
    };
    // The first jumps open the threads' documents.
    jump();
    jump();
    for (auto _ : state) {
        jump();
    }
}

void register_overviews() {
    for (int threads : {1, 2, 4}) {
        benchmark::RegisterBenchmark(("BM_overview/" + std::to_string(threads)).c_str(),
                                     BM_overview, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char **argv) {
    QTemporaryDir config_home;
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    QTemporaryDir dir;
    fixtures = &dir;
    // The grid paints into an image, which needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    register_inversion_paths();
    register_overviews();
    register_manuals();
    return run_with_median_ratios(argc, argv, [](const MedianRatios &r) {
        // Same buffer size on both sides, so a time ratio is a throughput ratio.
        for (InversionPath path : available_inversion_paths()) {
            const std::string name = inversion_path_name(path);
            r.ratio("invert_colors (" + name + ", in place) throughput / memcpy throughput",
                    "BM_memcpy", "BM_invert_colors/" + name);
        }
        for (InversionPath path : available_inversion_paths()) {
            const std::string name = inversion_path_name(path);
            r.ratio("inverted_image (" + name + ", new image) throughput / memcpy into a new image",
                    "BM_memcpy_new_image", "BM_inverted_image/" + name);
        }
        r.ratio("copy then invert_colors throughput / memcpy into a new image",
                "BM_memcpy_new_image", "BM_copy_then_invert");
        r.ratio("render cycle / bare renderToImage", "BM_render_cycle", "BM_poppler_render");
        r.ratio("build_page_text / textList", "BM_build_page_text", "BM_poppler_text_list");
        for (const RealManual &manual : installed_manuals()) {
            const std::string suffix = std::string("/") + manual.name;
            r.ratio("render cycle / bare renderToImage, " + std::string(manual.name),
                    "BM_render_cycle" + suffix, "BM_poppler_render" + suffix);
            r.ratio("build_page_text / textList, " + std::string(manual.name),
                    "BM_build_page_text" + suffix, "BM_poppler_text_list" + suffix);
        }
        r.ratio("render through the opened file / render by path", "BM_poppler_render_opened",
                "BM_poppler_render");
        for (const char *threads : {"2", "4"}) {
            r.ratio(std::string("overview fresh, ") + threads + " render threads / 1 thread",
                    std::string("BM_overview/") + threads, "BM_overview/1");
        }
    });
}
