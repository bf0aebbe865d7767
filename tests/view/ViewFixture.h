#pragma once

#include "PdfBuilder.h"
#include "test_main.h"

#include "document/ResourceManager.h"
#include "view/GridLayout.h"
#include "view/HitStore.h"
#include "view/SingleLayout.h"

class Canvas;
class QWindow;

#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Helpers shared by the page-view tests.
namespace view_test {

// Writes the fixture into the scratch directory; empty on failure.
inline QString write_pdf(const PdfBuilder &pdf, const QString &name) {
    return pdf.write(test_support::scratch_dir() + "/" + name);
}

using test_support::capture_stderr;

// Until every page's size, read in the background, is in (at most a few
// seconds): the tests lay pages out at their true sizes.
inline void wait_for_page_sizes(const ResourceManager *res) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool all = true;
        for (int i = 0; i < res->get_page_count() && all; ++i) {
            all = res->is_page_size_known(i);
        }
        if (all || clock.elapsed() > 10000) {
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// A real document core that also writes down what a layout asks of it. The
// page sizes are all in once it is constructed.
class RecordingResources : public ResourceManager {
public:
    struct Call {
        enum Kind { get_page, collapse } kind;
        int a;  // get_page: page; collapse: first
        int b;  // get_page: width; collapse: last
        int index;
        bool operator==(const Call &o) const {
            return kind == o.kind && a == o.a && b == o.b && index == o.index;
        }
    };

    explicit RecordingResources(const QString &file,
                                const RenderSettings &settings = RenderSettings::from_config())
        : ResourceManager(file, settings) {
        wait_for_page_sizes(this);
    }

    PageData *get_page(int page, int width, ViewSlot slot) override {
        calls.push_back({Call::get_page, page, width, slot});
        return ResourceManager::get_page(page, width, slot);
    }
    void collapse(int first, int last, ViewSlot slot) override {
        calls.push_back({Call::collapse, first, last, slot});
        ResourceManager::collapse(first, last, slot);
    }
    std::vector<ShownTile> get_tiles(int page, ViewSlot slot,
                                     const std::vector<TileKey> &wanted) override {
        tile_calls.push_back({page, slot, wanted});
        return ResourceManager::get_tiles(page, slot, wanted);
    }

    // A page's tiles asked for by one paint.
    struct TileCall {
        int page;
        ViewSlot slot;
        std::vector<TileKey> wanted;
    };

    std::vector<Call> calls;
    std::vector<TileCall> tile_calls;
};

// A single layout of the test's own over a document core of its own, with no
// window. What the layout reports to its owner is written down in `updates`.
struct LayoutHost {
    explicit LayoutHost(const QString &file, int view_width = 600, int view_height = 800);
    ResourceManager *res() const { return resources.get(); }
    // One paint of the layout into an image of the view's size filled with
    // `background` first.
    QImage render(QColor background = Qt::black, bool replace = false) const;

    std::unique_ptr<RecordingResources> resources;
    std::unique_ptr<SingleLayout> layout;
    // (page, page_changed) of every layout_updated.
    std::vector<std::pair<int, bool>> updates;
    int width;
    int height;
};

// A grid layout of the test's own, as LayoutHost, with a hit store the test
// fills itself.
struct GridHost {
    GridHost(const QString &file, int view_width, int view_height, int columns = 1,
             const RenderSettings &settings = RenderSettings::from_config());
    ResourceManager *res() const { return resources.get(); }
    QImage render(QColor background = Qt::black) const;
    // Puts a list of hits for page into the store.
    void add_hits(int page, const QList<QRectF> &rects);

    std::unique_ptr<RecordingResources> resources;
    std::unique_ptr<GridLayout> layout;
    HitStore hits;
    std::vector<std::pair<int, bool>> updates;
    int width;
    int height;
};

// A canvas of an exact size in a window of its own over a document of its
// own, with no main window: the host repaints it when a layout moves, as the
// main window does. Mouse input goes through the window, as the platform's
// would, so double clicks and the modifier state are produced by the toolkit.
struct CanvasHost {
    CanvasHost(const QString &file, QSize size);
    QWindow *window() const;
    Layout *layout() const;
    GridLayout *grid() const { return dynamic_cast<GridLayout *>(layout()); }
    ResourceManager *res() const { return resources.get(); }

    std::unique_ptr<ResourceManager> resources;
    std::unique_ptr<Canvas> canvas;
    bool exposed = false;
};

// The width in view pixels of the page under (x, y), from the fractions of
// the page two neighbouring pixels map to (an unrotated page); 0 off pages.
inline double page_width_at(const Layout &layout, int x, int y) {
    const PageLocation a = layout.get_location_at(x, y);
    const PageLocation b = layout.get_location_at(x + 1, y);
    return a.page >= 0 && a.page == b.page && b.x > a.x ? 1 / (b.x - a.x) : 0;
}

// The same point of the same page, up to rounding.
inline bool same_location(const PageLocation &a, const PageLocation &b) {
    return a.page == b.page && std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9;
}

// Queues page for rendering and waits until the render thread has installed
// its links and text (it does so after the first image). False on timeout.
bool wait_for_page_data(ResourceManager *res, int page);

using test_support::ScopedSetting;

// Takes the desktop's URL handling for some schemes, so that no browser or
// file manager starts, and records what reached it.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    explicit UrlRecorder(const QStringList &schemes) : schemes(schemes) {
        for (const QString &scheme : schemes) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~UrlRecorder() override {
        for (const QString &scheme : schemes) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }

private:
    QStringList schemes;
};

}  // namespace view_test
