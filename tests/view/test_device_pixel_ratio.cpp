#include "ViewFixture.h"

#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "view/GridLayout.h"
#include "view/PresenterLayout.h"
#include "view/SingleLayout.h"

#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

using view_test::RecordingResources;
using Call = RecordingResources::Call;

std::unique_ptr<Layout> make_layout(const QString &kind, ResourceManager *res) {
    if (kind == "grid") {
        return std::make_unique<GridLayout>(res, main_view_slot, 0, 2);
    }
    if (kind == "presenter") {
        return std::make_unique<PresenterLayout>(res, 0);
    }
    return std::make_unique<SingleLayout>(res, main_view_slot, 0);
}

// One paint of the layout into an image of the view's size at `ratio`, as a
// widget on a screen of that ratio is painted: the painter works in view
// pixels, the image has ratio times as many.
QImage paint(Layout *layout, QSize view, qreal ratio) {
    layout->set_device_pixel_ratio(ratio);
    QImage image(view * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    QPainter painter(&image);
    layout->render(&painter);
    return image;
}

// Waits until page `page` has an image `width` device pixels wide in `slot`.
bool wait_for_image(ResourceManager *res, int page, int width, int slot) {
    return QTest::qWaitFor(
        [&] {
            PageData *data = res->get_page(page, width, ViewSlot(slot));
            const bool ready = data && data->get_width(ViewSlot(slot)) == width;
            if (data) {
                res->unlock_page(page);
            }
            return ready;
        },
        20000);
}

}  // namespace

class TestDevicePixelRatio : public QObject {
    Q_OBJECT

private slots:
    void requests_at_device_pixels_data();
    void requests_at_device_pixels();
    void drawn_unscaled_at_device_pixels();
    void thumbnail_drawn_smooth();
};

void TestDevicePixelRatio::requests_at_device_pixels_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("single, 2") << "single" << QSize(500, 600) << 2.0;
    QTest::newRow("single, 1.5") << "single" << QSize(500, 600) << 1.5;
    QTest::newRow("grid, 2") << "grid" << QSize(700, 500) << 2.0;
    QTest::newRow("presenter, 2") << "presenter" << QSize(1600, 900) << 2.0;
    QTest::newRow("presenter, 1.25") << "presenter" << QSize(1600, 900) << 1.25;
}

// The same paint asks for the same pages in the same order at either
// ratio, the shown pages and the prefetched ones alike, each at its width
// in view pixels times the ratio; what is kept (collapse) does not change.
void TestDevicePixelRatio::requests_at_device_pixels() {
    QFETCH(QString, kind);
    QFETCH(QSize, view);
    QFETCH(qreal, ratio);
    RecordingResources res(view_test::write_pdf(PdfBuilder::numbered(20), "ratio-twenty.pdf"));
    std::unique_ptr<Layout> layout = make_layout(kind, &res);
    layout->resize(view.width(), view.height());
    layout->scroll_page(8, false);

    paint(layout.get(), view, 1);
    const std::vector<Call> plain = res.calls;
    res.calls.clear();
    paint(layout.get(), view, ratio);
    const std::vector<Call> dense = res.calls;

    QVERIFY(plain.size() > 2);
    QCOMPARE(dense.size(), plain.size());
    int requests = 0;
    for (size_t i = 0; i < plain.size(); i++) {
        Call expected = plain[i];
        if (expected.kind == Call::get_page) {
            expected.b = int(std::lround(expected.b * ratio));
            requests++;
        }
        QVERIFY2(dense[i] == expected, qPrintable(QString("call %1: page %2 at %3, expected %4")
                                                      .arg(i)
                                                      .arg(dense[i].a)
                                                      .arg(dense[i].b)
                                                      .arg(expected.b)));
    }
    // The view's pages and their prefetched neighbours.
    QVERIFY(requests > 4);
}

// At ratio 2 a page shown 300 view pixels wide is rendered 600 pixels wide
// and drawn pixel for pixel, with the ratio set on the image.
void TestDevicePixelRatio::drawn_unscaled_at_device_pixels() {
    PdfBuilder pdf;
    // Stripes one point wide: any scaling of the image would blend them.
    pdf.page(300, 400);
    for (int x = 0; x < 300; x += 2) {
        pdf.rect(QRectF(x, 0, 1, 400), Qt::black);
    }
    ResourceManager res(view_test::write_pdf(pdf, "ratio-stripes.pdf"));
    SingleLayout layout(&res, main_view_slot, 0);
    layout.resize(300, 400);
    paint(&layout, QSize(300, 400), 2);
    QVERIFY(wait_for_image(&res, 0, 600, 0));

    const QImage shown = paint(&layout, QSize(300, 400), 2);
    QCOMPARE(shown.size(), QSize(600, 800));
    PageData *data = res.get_page(0, 600, main_view_slot);
    QVERIFY(data);
    const QImage stored = data->img[0].convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal stored_ratio = data->img[0].devicePixelRatio();
    res.unlock_page(0);
    QCOMPARE(stored.size(), QSize(600, 800));
    QCOMPARE(stored_ratio, 2.0);
    QImage drawn = shown;
    drawn.setDevicePixelRatio(1);
    QImage expected = stored;
    expected.setDevicePixelRatio(1);
    QCOMPARE(drawn, expected);
}

// Until a page's image comes, its thumbnail stands in, scaled up smoothly:
// a sharp edge becomes a ramp of greys rather than blocks. The painter's
// own scaling mode is left as it was.
void TestDevicePixelRatio::thumbnail_drawn_smooth() {
    PdfBuilder pdf;
    pdf.page(300, 400).rect(QRectF(0, 0, 150, 400), Qt::black);
    ResourceManager res(view_test::write_pdf(pdf, "ratio-half-black.pdf"));
    SingleLayout layout(&res, main_view_slot, 0);
    layout.resize(600, 800);
    QImage scratch(600, 800, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&scratch);
        layout.render(&painter);
    }
    QVERIFY(wait_for_image(&res, 0, 600, 0));
    // Drops the image of the slot; the thumbnail stays with the record.
    res.collapse(-1, -1, main_view_slot);

    QImage shown(600, 800, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::white);
    QPainter painter(&shown);
    layout.render(&painter);
    QVERIFY(!painter.testRenderHint(QPainter::SmoothPixmapTransform));
    painter.end();
    PageData *data = res.get_page(0, 600, main_view_slot);
    QVERIFY(data);
    const bool image_back = !data->img[0].isNull();
    const QSize thumbnail = data->thumbnail.size();
    res.unlock_page(0);
    QVERIFY2(!image_back, "the page's image came back before the paint");
    QCOMPARE(thumbnail, QSize(32, 32));

    QSet<int> greys;
    for (int x = 0; x < 600; x++) {
        greys.insert(qGray(shown.pixel(x, 400)));
    }
    // Nearest-neighbour scaling of a 32-pixel black-and-white thumbnail
    // gives a handful of levels at most.
    QVERIFY2(greys.size() >= 8, qPrintable(QString("%1 grey levels").arg(greys.size())));
}

MORVALEN_TEST(TestDevicePixelRatio)
#include "test_device_pixel_ratio.moc"
