#include "ViewFixture.h"

#include <QtTest>

using namespace view_test;

namespace {

// A4 portrait, A5 landscape and a tall strip, in turn.
const QSizeF shapes[] = {{595, 842}, {595, 420}, {300, 1400}};

// Page i takes shape i % 3, so pages 150 and 151 are portrait and landscape, and page 239, the
// last of 240, is a tall strip.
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
        const int before = early.get_page();
        QVERIFY(!res.is_page_size_known(239));

        bool rebuilt = false;
        connect(&res, &ResourceManager::page_sizes_changed, this, [&] {
            early.rebuild(false);
            rebuilt = true;
        });
        wait_for_page_sizes(&res);
        QVERIFY(res.is_page_size_known(239));
        QVERIFY(rebuilt);
        QCOMPARE(early.get_page(), before);

        // Laid out as a grid made with every size known: the same page
        // points under the same view points.
        GridLayout known(&res, main_view_slot, 0, columns);
        known.resize(900, 700);
        known.scroll_page(page, false);
        auto compare_views = [&] {
            QCOMPARE(early.get_page(), known.get_page());
            for (int y = 0; y < 700; y += 23) {
                for (int x = 0; x < 900; x += 29) {
                    const PageLocation a = early.get_location_at(x, y);
                    const PageLocation b = known.get_location_at(x, y);
                    QVERIFY2(view_test::same_location(a, b),
                             qPrintable(QString("%1, %2: page %3 (%4, %5), page %6 (%7, %8)")
                                            .arg(x)
                                            .arg(y)
                                            .arg(a.page)
                                            .arg(a.x)
                                            .arg(a.y)
                                            .arg(b.page)
                                            .arg(b.x)
                                            .arg(b.y)));
                }
            }
        };
        compare_views();
        if (QTest::currentTestFailed()) {
            return;
        }
        // At the end and at the start as well.
        for (int dy : {-10000000, 20000000}) {
            early.scroll_smooth(0, dy);
            known.scroll_smooth(0, dy);
            compare_views();
            if (QTest::currentTestFailed()) {
                return;
            }
        }
    }
};

MORVALEN_TEST(TestLazySizes)
#include "test_lazy_sizes.moc"
