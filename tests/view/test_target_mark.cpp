#include "ViewFixture.h"

#include "view/Canvas.h"
#include "view/Layout.h"

#include <QtTest>

using view_test::CanvasHost;

namespace {

// The mark's tint: much more red and green than blue, which no blank page,
// unrendered page or background has.
bool tinted(QRgb pixel) {
    return qRed(pixel) - qBlue(pixel) > 50 && qGreen(pixel) - qBlue(pixel) > 30;
}

// The view pixel whose page point is nearest to `point` of `page`; (-1, -1)
// when no pixel shows that page.
QPoint pixel_of(const Layout *layout, QSize view, const ResourceManager *res, int page,
                QPointF point) {
    QPoint best(-1, -1);
    double best_distance = 1e9;
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            const PageLocation loc = layout->get_location_at(x, y);
            if (loc.page != page) {
                continue;
            }
            const QPointF at(loc.x * res->get_page_width(page, false),
                             loc.y * res->get_page_height(page, false));
            const double distance = QLineF(at, point).length();
            if (distance < best_distance) {
                best_distance = distance;
                best = QPoint(x, y);
            }
        }
    }
    return best;
}

}  // namespace

// The short mark a forward search leaves on the page, in every layout of a
// canvas: drawn where its box is, on its page only, and gone after a moment.
class TestTargetMark : public QObject {
    Q_OBJECT

private slots:
    void drawn_and_gone_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("rotation");
        QTest::newRow("single") << "set_single_layout" << 0;
        QTest::newRow("single, turned a quarter") << "set_single_layout" << 1;
        QTest::newRow("grid") << "set_grid_layout" << 0;
        QTest::newRow("presenter") << "set_presenter_layout" << 0;
    }
    void drawn_and_gone() {
        QFETCH(QString, layout);
        QFETCH(int, rotation);
        // Blank pages: white once rendered, grey before, never tinted.
        PdfBuilder pdf;
        for (int i = 0; i < 4; ++i) {
            pdf.page(400, 600);
        }
        const QSize size(500, 400);
        CanvasHost host(view_test::write_pdf(pdf, "target-mark.pdf"), size);
        QVERIFY(host.exposed);
        QVERIFY(QMetaObject::invokeMethod(host.canvas.get(), qPrintable(layout)));
        host.res()->rotate(rotation, false);
        host.layout()->rebuild(true);
        view_test::wait_for_page_sizes(host.res());

        // Page 1 is the one shown; a box left of the middle, away from the
        // page's centre, so that a turn would put it elsewhere.
        host.layout()->goto_page(1, false);
        const QRectF box(60, 200, 120, 40);
        host.canvas->mark_target(1, {box});
        QCOMPARE(host.layout()->get_target_page(), 1);
        const QPoint inside = pixel_of(host.layout(), size, host.res(), 1, box.center());
        const QPoint outside =
            pixel_of(host.layout(), size, host.res(), 1, box.center() + QPointF(0, 150));
        QVERIFY(inside.x() >= 0 && outside.x() >= 0);

        const QImage marked = host.canvas->grab().toImage();
        QVERIFY2(tinted(marked.pixel(inside)),
                 qPrintable(QString::number(marked.pixel(inside), 16)));
        QVERIFY(!tinted(marked.pixel(outside)));
        // Gone a moment after it was first shown, without any input.
        QTRY_VERIFY_WITH_TIMEOUT(!host.layout()->has_target_mark(), 20000);
        const QImage after = host.canvas->grab().toImage();
        QVERIFY(!tinted(after.pixel(inside)));
    }

    // Another page shows nothing of a mark, and switching layouts keeps it.
    void only_on_its_page() {
        PdfBuilder pdf;
        for (int i = 0; i < 3; ++i) {
            pdf.page(400, 600);
        }
        const QSize size(300, 400);
        CanvasHost host(view_test::write_pdf(pdf, "target-mark-pages.pdf"), size);
        QVERIFY(host.exposed);
        view_test::wait_for_page_sizes(host.res());
        const QRectF whole_page(0, 0, 400, 600);
        host.canvas->mark_target(2, {whole_page});
        const QImage other_page = host.canvas->grab().toImage();
        for (int y = 0; y < size.height(); y += 7) {
            for (int x = 0; x < size.width(); x += 7) {
                QVERIFY(!tinted(other_page.pixel(x, y)));
            }
        }
        QVERIFY(QMetaObject::invokeMethod(host.canvas.get(), "set_grid_layout"));
        QCOMPARE(host.layout()->get_target_page(), 2);
        QCOMPARE(host.layout()->get_target_boxes(), QVector<QRectF>{whole_page});
    }
};

MORVALEN_TEST(TestTargetMark)

#include "test_target_mark.moc"
