#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "document/fit_render_width.h"

#include <QtTest>

#include <cmath>
#include <limits>

// No page image above the pixel budget is ever allocated, whatever width a
// layout asks for, and no page size that is not finite and positive reaches
// a division.
class TestRenderCeiling : public QObject {
    Q_OBJECT

private slots:
    void fit_render_width_data();
    void fit_render_width();
    void requests_and_images_stay_within_the_budget_data();
    void requests_and_images_stay_within_the_budget();
    void unusable_page_sizes_data();
    void unusable_page_sizes();
};

void TestRenderCeiling::fit_render_width_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("points_width");
    QTest::addColumn<double>("points_height");
    QTest::addColumn<qlonglong>("budget");
    QTest::addColumn<int>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // (w + 1) * (ceil(w * 4 / 3) + 1) <= budget.
    QTest::newRow("within") << 1000 << 600.0 << 800.0 << 2000000LL << 1000;
    QTest::newRow("above: the largest that fits") << 5000 << 600.0 << 800.0 << 2000000LL << 1223;
    QTest::newRow("the default budget") << 100000 << 600.0 << 800.0 << 64000000LL << 6927;
    QTest::newRow("a flat page") << 100000000 << 10000.0 << 1.0 << 64000000LL << 790122;
    QTest::newRow("not even one column fits") << 100 << 1.0 << 1e9 << 64000000LL << 0;
    QTest::newRow("no width") << 0 << 600.0 << 800.0 << 100LL << 0;
    QTest::newRow("negative width") << -1 << 600.0 << 800.0 << 100LL << -1;
    QTest::newRow("zero size: a square") << 5000 << 0.0 << 800.0 << 1000000LL << 999;
    QTest::newRow("infinite: a square") << 5000 << inf << 800.0 << 1000000LL << 999;
    QTest::newRow("not a number: a square") << 5000 << 600.0 << nan << 1000000LL << 999;
}

void TestRenderCeiling::fit_render_width() {
    QFETCH(int, width);
    QFETCH(double, points_width);
    QFETCH(double, points_height);
    QFETCH(qlonglong, budget);
    QFETCH(int, expected);
    QCOMPARE(::fit_render_width(width, points_width, points_height, budget), expected);
}

void TestRenderCeiling::requests_and_images_stay_within_the_budget_data() {
    QTest::addColumn<int>("rotation");
    QTest::newRow("upright") << 0;
    QTest::newRow("turned") << 1;
}

// A request far above the budget is queued, and rendered, at the largest
// width that fits; freshness is measured against that width, so the page is
// not rendered again and again.
void TestRenderCeiling::requests_and_images_stay_within_the_budget() {
    QFETCH(int, rotation);
    const long long budget = 1000000;
    RenderSettings settings = RenderSettings::from_config();
    settings.max_render_pixels = budget;
    PdfBuilder pdf;
    pdf.page(500, 1500);
    ResourceManager res(fixtures::write(pdf, "ceiling.pdf"), settings);
    res.rotate(rotation, false);
    const int expected =
        ::fit_render_width(200000, res.get_page_width(0), res.get_page_height(0), budget);
    QVERIFY(expected > 0 && expected < 200000);
    QVERIFY(res.get_page(0, 200000, main_view_slot));
    res.unlock_page(0);
    QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::with_record(
                                 res, 0, [](PageData &record) { return !record.img[0].isNull(); }),
                             20000);
    const QSize size = ResourceManagerProbe::with_record(
        res, 0, [](PageData &record) { return record.img[0].size(); });
    QVERIFY2(size.width() * qint64(size.height()) <= budget,
             qPrintable(QString("%1 by %2").arg(size.width()).arg(size.height())));
    QVERIFY(std::abs(size.width() - expected) <= 1);
    // Fresh at the same request: nothing is queued again.
    ResourceManagerProbe::stop_worker(res);
    QVERIFY(res.get_page(0, 200000, main_view_slot));
    res.unlock_page(0);
    QVERIFY(ResourceManagerProbe::requests(res).empty());
}

void TestRenderCeiling::unusable_page_sizes_data() {
    QTest::addColumn<QByteArray>("box");
    QTest::newRow("zero width") << QByteArray("[0 0 0 800]");
    QTest::newRow("too wide for a float")
        << QByteArray("[0 0 99999999999999999999999999999999999999999999 800]");
}

// Poppler reports such a box as it is (0, or more than a float holds); the
// page takes its neighbour's size like a page that cannot be read.
void TestRenderCeiling::unusable_page_sizes() {
    QFETCH(QByteArray, box);
    PdfBuilder pdf;
    pdf.page(300, 400).page(600, 800);
    QByteArray bytes = pdf.build();
    // The second page's box; the first keeps its own.
    const int at = bytes.indexOf("/MediaBox [0 0 600 800]");
    QVERIFY(at > 0);
    bytes.replace(at + 10, 13, box);
    const QString path = test_support::scratch_dir() + "/unusable-box.pdf";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    ResourceManager res(path);
    QCOMPARE(res.get_page_count(), 2);
    QCOMPARE(res.get_page_width(1), 300.0f);
    QCOMPARE(res.get_page_height(1), 400.0f);
    QVERIFY(std::isfinite(res.get_max_aspect()) && std::isfinite(res.get_min_aspect()));
    QVERIFY(res.get_page(1, 300, main_view_slot));
    res.unlock_page(1);
    QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::with_record(
                                 res, 1, [](PageData &record) { return !record.img[0].isNull(); }),
                             20000);
}

MORVALEN_TEST(TestRenderCeiling)
#include "test_render_ceiling.moc"
