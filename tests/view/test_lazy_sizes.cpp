#include "GridLayoutProbe.h"
#include "ViewFixture.h"

#include <QtTest>

using namespace view_test;

namespace {

// A4 portrait, A5 landscape and a tall strip, in turn.
const QSizeF shapes[] = {{595, 842}, {595, 420}, {300, 1400}};

QString mixed_sizes(int pages) {
    PdfBuilder pdf;
    for (int i = 0; i < pages; ++i) {
        pdf.page(shapes[i % 3].width(), shapes[i % 3].height());
    }
    return write_pdf(pdf, "lazy_sizes.pdf");
}

}  // namespace

// Layouts built before the background sizes arrive are rebuilt on them and
// end up as if every size had been known, on the page the reader had.
class TestLazySizes : public QObject {
    Q_OBJECT

private slots:
    void grid_rebuilt_on_the_sizes_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("page");
        QTest::newRow("one column, deep") << 1 << 150;
        QTest::newRow("three columns, deep") << 3 << 151;
        QTest::newRow("four columns, start") << 4 << 0;
    }

    void grid_rebuilt_on_the_sizes() {
        QFETCH(int, columns);
        QFETCH(int, page);
        const QString file = mixed_sizes(240);
        QVERIFY(!file.isEmpty());
        ResourceManager res(file);
        GridLayout early(&res, main_view_slot, 0, columns);
        early.resize(900, 700);
        early.scroll_page(page, false);
        const GridLayoutProbe::State before = GridLayoutProbe::state(early);
        QVERIFY(!res.is_page_size_known(239));

        bool rebuilt = false;
        connect(&res, &ResourceManager::page_sizes_changed, this, [&] {
            early.rebuild(false);
            rebuilt = true;
        });
        wait_for_page_sizes(&res);
        QVERIFY(res.is_page_size_known(239));
        QVERIFY(rebuilt);
        QCOMPARE(GridLayoutProbe::state(early).page, before.page);

        GridLayout known(&res, main_view_slot, 0, columns);
        known.resize(900, 700);
        known.scroll_page(page, false);
        QCOMPARE(GridLayoutProbe::rows(early), GridLayoutProbe::rows(known));
        QCOMPARE(GridLayoutProbe::total_height(early), GridLayoutProbe::total_height(known));
        for (int row = 0; row < GridLayoutProbe::rows(known); ++row) {
            QCOMPARE(GridLayoutProbe::row_pixels(early, row),
                     GridLayoutProbe::row_pixels(known, row));
        }
        for (int p : {0, 1, 2, page, 239}) {
            QCOMPARE(GridLayoutProbe::page_pixel_width(early, p),
                     GridLayoutProbe::page_pixel_width(known, p));
            QCOMPARE(GridLayoutProbe::page_pixel_height(early, p),
                     GridLayoutProbe::page_pixel_height(known, p));
        }
    }
};

MORVALEN_TEST(TestLazySizes)
#include "test_lazy_sizes.moc"
