#include "ViewFixture.h"

#include "document/PageData.h"

#include <QPaintEngine>
#include <QPainter>
#include <QtTest>

#include <chrono>
#include <future>
#include <thread>

using namespace view_test;

namespace {

// Whether another thread can take the page lock. The render thread may hold
// it for a moment while it stores an image; only a lock held by the painting
// thread itself refuses every try.
bool lock_is_free(std::mutex &mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          for (int attempt = 0; attempt < 200; ++attempt) {
                              if (mutex.try_lock()) {
                                  mutex.unlock();
                                  return true;
                              }
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }
                          return false;
                      })
        .get();
}

// Sees every image a paint draws and whether the page lock of `record` was
// held at that moment.
class LockProbeEngine : public QPaintEngine {
public:
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawRects(const QRectF *, int) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &,
                   Qt::ImageConversionFlags) override {
        ++images;
        if (!lock_is_free(record->mutex)) {
            ++under_lock;
        }
    }
    Type type() const override { return QPaintEngine::User; }

    PageData *record = nullptr;
    int images = 0;
    int under_lock = 0;
};

class LockProbeDevice : public QPaintDevice {
public:
    LockProbeDevice(int width, int height) : width(width), height(height) {}
    QPaintEngine *paintEngine() const override { return &engine; }
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return width;
            case PdmHeight:
                return height;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(QPaintDevice::devicePixelRatioFScale());
            default:
                return 96;
        }
    }

    mutable LockProbeEngine engine;
    int width;
    int height;
};

}  // namespace

// The paint holds a page lock only to copy the image handle: the render
// thread can store a page while it is being drawn, a slow scaled fallback
// above all.
class TestPaintLocks : public QObject {
    Q_OBJECT

private slots:
    void image_drawn_without_the_page_lock_data() {
        QTest::addColumn<QString>("fallback");
        QTest::newRow("fresh image") << "none";
        QTest::newRow("turned image after a rotation") << "rotation";
        QTest::newRow("thumbnail after the images were dropped") << "thumbnail";
    }

    void image_drawn_without_the_page_lock() {
        QFETCH(QString, fallback);
        const QString file = write_pdf(PdfBuilder::numbered(3), "paint_locks.pdf");
        QVERIFY(!file.isEmpty());
        LayoutHost host(file);
        ResourceManager *res = host.res();
        QSignalSpy rendered(res, &ResourceManager::page_rendered);
        host.render();
        QTRY_VERIFY(rendered.count() > 0);

        if (fallback == "rotation") {
            res->rotate(1, true);
        } else if (fallback == "thumbnail") {
            res->collapse(1, 0, main_view_slot);
        }
        LockProbeDevice device(host.width, host.height);
        device.engine.record = res->get_page(0, 1, main_view_slot);
        QVERIFY(device.engine.record);
        res->unlock_page(0);
        {
            QPainter painter(&device);
            host.layout->render(&painter);
        }
        QVERIFY(device.engine.images > 0);
        QCOMPARE(device.engine.under_lock, 0);
    }
};

MORVALEN_TEST(TestPaintLocks)
#include "test_paint_locks.moc"
