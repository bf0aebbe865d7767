#include "document/RenderRequest.h"
#include "test_main.h"

#include <QtTest>

namespace {

// An entry is written {page, width 0, width 1, width 2}.
using Entries = QVector<QVector<int>>;

std::map<int, RenderRequest> make_queue(const Entries &entries) {
    std::map<int, RenderRequest> queue;
    for (const QVector<int> &entry : entries) {
        queue[entry[0]].width[0] = entry[1];
        queue[entry[0]].width[1] = entry[2];
        queue[entry[0]].width[2] = entry[3];
    }
    return queue;
}

Entries entries_of(const std::map<int, RenderRequest> &queue) {
    Entries entries;
    for (const auto &[page, request] : queue) {
        entries << QVector<int>{page, request.width[0], request.width[1], request.width[2]};
    }
    return entries;
}

}  // namespace

Q_DECLARE_METATYPE(Entries)

class TestRenderRequest : public QObject {
    Q_OBJECT

private slots:
    void pick_data();
    void pick();
    void empty_queue();
};

void TestRenderRequest::pick_data() {
    QTest::addColumn<int>("center");
    QTest::addColumn<Entries>("queue");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("width");
    QTest::addColumn<Entries>("left");

    const Entries e8_12{{8, 100, -1, -1}, {12, 120, -1, -1}};
    QTest::newRow("8 and 12 around 10: tie to the page above")
        << 10 << e8_12 << 12 << 0 << 120 << Entries{{8, 100, -1, -1}};
    QTest::newRow("9 and 12 around 10") << 10 << Entries{{9, 90, -1, -1}, {12, 120, -1, -1}} << 9
                                        << 0 << 90 << Entries{{12, 120, -1, -1}};
    QTest::newRow("3 and 7, both below 10") << 10 << Entries{{3, 30, -1, -1}, {7, 70, -1, -1}} << 7
                                            << 0 << 70 << Entries{{3, 30, -1, -1}};
    QTest::newRow("11 and 40, both above 10") << 10 << Entries{{11, 110, -1, -1}, {40, 400, -1, -1}}
                                              << 11 << 0 << 110 << Entries{{40, 400, -1, -1}};
    QTest::newRow("the centre page itself")
        << 10 << Entries{{9, 90, -1, -1}, {10, 100, -1, -1}, {11, 110, -1, -1}} << 10 << 0 << 100
        << Entries{{9, 90, -1, -1}, {11, 110, -1, -1}};
    QTest::newRow("lowest pending slot; the entry stays")
        << 10 << Entries{{10, -1, 600, 300}} << 10 << 1 << 600 << Entries{{10, -1, -1, 300}};
    QTest::newRow("last pending slot removes the entry")
        << 10 << Entries{{10, -1, -1, 300}} << 10 << 2 << 300 << Entries{};
    QTest::newRow("slot 0 first") << 0 << Entries{{4, 100, 200, 300}} << 4 << 0 << 100
                                  << Entries{{4, -1, 200, 300}};
    QTest::newRow("centre before the first page") << -6 << Entries{{0, 10, -1, -1}, {3, 30, -1, -1}}
                                                  << 0 << 0 << 10 << Entries{{3, 30, -1, -1}};
    QTest::newRow("centre past the last page")
        << 5000 << Entries{{0, 10, -1, -1}, {998, 30, -1, -1}} << 998 << 0 << 30
        << Entries{{0, 10, -1, -1}};
}

void TestRenderRequest::pick() {
    QFETCH(int, center);
    QFETCH(Entries, queue);
    QFETCH(int, page);
    QFETCH(int, slot);
    QFETCH(int, width);
    QFETCH(Entries, left);

    std::map<int, RenderRequest> requests = make_queue(queue);
    std::optional<PickedRequest> picked = pick_request(requests, center);
    QVERIFY(picked);
    QCOMPARE(picked->page, page);
    QCOMPARE(int(picked->slot), slot);
    QCOMPARE(picked->width, width);
    QCOMPARE(picked->pending, requests.count(page) == 1);
    QCOMPARE(entries_of(requests), left);
}

void TestRenderRequest::empty_queue() {
    std::map<int, RenderRequest> requests;
    QVERIFY(!pick_request(requests, 0));
    QVERIFY(requests.empty());
}

MORVALEN_TEST(TestRenderRequest)
#include "test_render_request.moc"
