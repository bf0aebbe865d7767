#include "SearchFixture.h"

#include "search/SearchBar.h"
#include "view/Layout.h"

#include <QtTest>

using search_test::SearchHost;

namespace {

// Ten pages; "kiwi" twice on pages 3 and 8 (counted from 0).
QString kiwi_pages() {
    static QString path;
    if (path.isEmpty()) {
        PdfBuilder pdf;
        for (int p = 0; p < 10; ++p) {
            pdf.page(600, 800).text(72, 72, 12, QString("Page %1").arg(p + 1));
            if (p == 3 || p == 8) {
                pdf.text(72, 200, 12, "a kiwi").text(72, 400, 12, "another kiwi");
            }
        }
        path = search_test::write_pdf(pdf, "kiwi.pdf");
    }
    return path;
}

QList<QRectF> *one_hit() {
    return new QList<QRectF>{QRectF(10, 10, 20, 10)};
}

}  // namespace

// The bar between the line and the canvas's current layout: when a search
// starts, when the view jumps, and what a reset leaves.
class TestSearchBar : public QObject {
    Q_OBJECT

private slots:
    void first_hits_move_the_view_data();
    void first_hits_move_the_view();
    void same_term_only_jumps();
    void view_jumps_once_per_search();
    void reset_search();
};

void TestSearchBar::first_hits_move_the_view_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QStringList>("order");  // of the pages with hits
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("next_page");  // after N
    QTest::newRow("forward from 5") << 5 << true << QStringList{"hits 8: 2", "hits 3: 2"} << 8 << 8;
    // Backward: the pass goes down from 5 and the view lands on the last hit
    // of page 3, so N (toward earlier hits) stays on the page once.
    QTest::newRow("backward from 5")
        << 5 << false << QStringList{"hits 3: 2", "hits 8: 2"} << 3 << 3;
    QTest::newRow("backward from 2 wraps")
        << 2 << false << QStringList{"hits 8: 2", "hits 3: 2"} << 8 << 8;
}

// The pass runs from the current page in the direction the bar was opened
// for, and the first page with hits moves the view to its first hit in that
// direction.
void TestSearchBar::first_hits_move_the_view() {
    QFETCH(int, from);
    QFETCH(bool, forward);
    QFETCH(QStringList, order);
    QFETCH(int, page);
    QFETCH(int, next_page);
    SearchHost host(kiwi_pages());
    host.search("kiwi", from, forward);
    QTRY_VERIFY(host.log->last() == "[no case] done, 4 hits");
    QCOMPARE(host.log->entries().filter("hits "), order);
    QTRY_COMPARE(int(host.bar->get_hits()->get_hits().size()), 2);
    QCOMPARE(host.layout()->get_page(), page);
    QCOMPARE(host.bar->is_search_forward(), forward);

    host.layout()->advance_hit(true);
    QCOMPARE(host.layout()->get_page(), next_page);
    host.layout()->advance_hit(true);
    QCOMPARE(host.layout()->get_page(), page == 8 ? 3 : 8);
}

// Enter with the term of the last search starts no pass; the view goes to
// the first hit from the current page in the direction the bar was opened
// for this time, which also becomes the direction of "next".
void TestSearchBar::same_term_only_jumps() {
    SearchHost host(kiwi_pages());
    host.search("kiwi", 5, true);
    QTRY_VERIFY(host.log->last() == "[no case] done, 4 hits");
    QTRY_COMPARE(int(host.bar->get_hits()->get_hits().size()), 2);
    QCOMPARE(host.layout()->get_page(), 8);
    const QList<QRectF> *before = host.bar->get_hits()->get(3);
    host.log->clear();

    host.search("kiwi", 5, false);
    QCOMPARE(host.layout()->get_page(), 3);
    QVERIFY(!host.bar->is_search_forward());
    // The last hit of page 3: "next" in a backward search stays on the page.
    host.layout()->advance_hit(true);
    QCOMPARE(host.layout()->get_page(), 3);
    host.search("kiwi", 9, true);
    QCOMPARE(host.layout()->get_page(), 3);

    QTest::qWait(100);
    QCOMPARE(host.log->entries(), QStringList());
    QCOMPARE(host.bar->get_hits()->get(3), before);
}

// Only the first list into an empty store moves the view; later ones add
// highlights wherever the reader went meanwhile.
void TestSearchBar::view_jumps_once_per_search() {
    SearchHost host(kiwi_pages());
    host.layout()->scroll_page(5, false);
    host.bar->clear_hits();
    host.bar->insert_hits(8, one_hit());
    QCOMPARE(host.layout()->get_page(), 8);
    host.layout()->scroll_page(1, false);
    host.bar->insert_hits(3, one_hit());
    host.bar->insert_hits(9, one_hit());
    QCOMPARE(host.layout()->get_page(), 1);

    // A new search empties the store: its first list moves the view again.
    host.bar->clear_hits();
    QVERIFY(host.bar->get_hits()->empty());
    host.bar->insert_hits(6, one_hit());
    QCOMPARE(host.layout()->get_page(), 6);
}

// On reload the search is forgotten: no hits, no term, the label back to
// "done.", the highlights off and the bar hidden.
void TestSearchBar::reset_search() {
    SearchHost host(kiwi_pages());
    host.search("kiwi", 0);
    QTRY_VERIFY(host.log->last() == "[no case] done, 4 hits");
    QTRY_COMPARE(SearchBarProbe::label(*host.bar), QString("[no case] done, 4 hits"));
    host.layout()->set_search_visible(true);
    host.bar->show();

    host.bar->reset_search();
    QVERIFY(host.bar->get_hits()->empty());
    QCOMPARE(SearchBarProbe::term(*host.bar), QString());
    QCOMPARE(SearchBarProbe::label(*host.bar), QString("done."));
    QVERIFY(!host.layout()->get_search_visible());
    QVERIFY(host.bar->isHidden());
}

MORVALEN_TEST(TestSearchBar)
#include "test_search_bar.moc"
