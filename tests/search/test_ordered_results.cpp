#include "test_main.h"

#include "search/OrderedResults.h"

#include <QStringList>
#include <QtTest>

#include <memory>

// Which hits a pass hands on as its pages finish in some order.
class TestOrderedResults : public QObject {
    Q_OBJECT

private slots:
    void hands_on_in_pass_order_data();
    void hands_on_in_pass_order();
};

void TestOrderedResults::hands_on_in_pass_order_data() {
    // `finishes`: positions in the order they finish, each as "position:hits"
    // (0 for a page without hits, -1 for one that could not be searched).
    // `released`: after each finish, the positions handed on, as
    // "position:hits" joined by spaces, empty for none.
    QTest::addColumn<int>("pages");
    QTest::addColumn<QStringList>("finishes");
    QTest::addColumn<QStringList>("released");
    QTest::addColumn<QList<int>>("finished_counts");
    QTest::newRow("in order, each at once")
        << 3 << QStringList{"0:1", "1:2", "2:1"} << QStringList{"0:1", "1:2", "2:1"}
        << QList<int>{1, 2, 3};
    QTest::newRow("a slow first page holds back those after it")
        << 4 << QStringList{"1:1", "3:2", "2:1", "0:3"}
        << QStringList{"", "", "", "0:3 1:1 2:1 3:2"} << QList<int>{1, 2, 3, 4};
    QTest::newRow("reversed") << 3 << QStringList{"2:1", "1:1", "0:1"}
                              << QStringList{"", "", "0:1 1:1 2:1"} << QList<int>{1, 2, 3};
    QTest::newRow("a gap in the middle releases up to the gap")
        << 5 << QStringList{"0:1", "2:1", "1:1", "4:1", "3:1"}
        << QStringList{"0:1", "", "1:1 2:1", "", "3:1 4:1"} << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("pages without hits let the later ones through")
        << 4 << QStringList{"3:2", "1:0", "2:-1", "0:0"} << QStringList{"", "", "", "3:2"}
        << QList<int>{1, 2, 3, 4};
    QTest::newRow("a page finished twice counts once")
        << 2 << QStringList{"1:1", "1:5", "0:1"} << QStringList{"", "", "0:1 1:1"}
        << QList<int>{1, 1, 2};
    QTest::newRow("positions outside the pass are ignored")
        << 2 << QStringList{"2:1", "-1:1", "0:1"} << QStringList{"", "", "0:1"}
        << QList<int>{0, 0, 1};
}

void TestOrderedResults::hands_on_in_pass_order() {
    QFETCH(int, pages);
    QFETCH(QStringList, finishes);
    QFETCH(QStringList, released);
    QFETCH(QList<int>, finished_counts);
    OrderedResults results(pages);
    for (int i = 0; i < finishes.size(); ++i) {
        const int position = finishes[i].section(':', 0, 0).toInt();
        const int count = finishes[i].section(':', 1).toInt();
        OrderedResults::Hits hits;
        if (count >= 0) {
            hits = std::make_unique<QList<QRectF>>();
            for (int k = 0; k < count; ++k) {
                hits->append(QRectF(k, position, 1, 1));
            }
        }
        QStringList got;
        for (const auto &[at, list] : results.finish(position, std::move(hits))) {
            got << QString("%1:%2").arg(at).arg(list->size());
            // The list is the one given for that position.
            QCOMPARE(list->first().y(), double(at));
        }
        QCOMPARE(got.join(' '), released[i]);
        QCOMPARE(results.finished_count(), finished_counts[i]);
    }
}

MORVALEN_TEST(TestOrderedResults)
#include "test_ordered_results.moc"
