/*
 * Checks which waiting render request is taken next and which busy render thread has to stop for
 * it, using plain maps and number tables, with no document, thread or rendering involved. Each
 * table row is turned into a queue and a list of work in progress, handed to pick_request, and
 * compared with both the request taken and what stays in the queue. That second comparison matters
 * because pick_request changes the map it is given. The last table puts the question to gives_way
 * once per thread of a pool.
 */
#include "document/RenderRequest.h"
#include "test_main.h"

#include <QtTest>

namespace {

// An entry is written {page, width 0, width 1, width 2}.
using Entries = QVector<QVector<int>>;

// A width of -1 means the slot asks for no whole image. The map sorts by page, so rows may list
// pages in any order, but each needs all four numbers because they are read by index.
std::map<int, RenderRequest> make_queue(const Entries &entries) {
    std::map<int, RenderRequest> queue;
    for (const QVector<int> &entry : entries) {
        queue[entry[0]].width[0] = entry[1];
        queue[entry[0]].width[1] = entry[2];
        queue[entry[0]].width[2] = entry[3];
    }
    return queue;
}

// Entries come out in ascending page order, so an expected rest must be written in that order too.
// Tiles are left out; pick_tiles collects them itself.
Entries entries_of(const std::map<int, RenderRequest> &queue) {
    Entries entries;
    for (const auto &[page, request] : queue) {
        entries << QVector<int>{page, request.width[0], request.width[1], request.width[2]};
    }
    return entries;
}

}  // namespace

// addColumn and QFETCH need the type known to Qt's metatype system. The macro specializes a Qt
// template, so it stands outside the anonymous namespace and before the first use. InProgress and
// Tiles are aliases of the same type and are covered by it.
Q_DECLARE_METATYPE(Entries)
// Pages and slots other threads serve, written {page, slot}.
using InProgress = Entries;

// Qt Test calls the slot ending in _data first, then runs its partner once per row. empty_queue
// and nothing_free have no table and run once.
class TestRenderRequest : public QObject {
    Q_OBJECT

private slots:
    void pick_data();
    void pick();
    void empty_queue();
    void pick_beside_other_threads_data();
    void pick_beside_other_threads();
    void nothing_free();
    void pick_tiles_data();
    void pick_tiles();
    void gives_way_data();
    void gives_way();
};

// The nearest page to the centre wins, then its lowest slot with a width. Values in a row must
// follow the order and the exact types of the columns; "left" is the queue after the request was
// taken.
void TestRenderRequest::pick_data() {
    QTest::addColumn<int>("center");
    QTest::addColumn<Entries>("queue");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("width");
    QTest::addColumn<Entries>("left");

    // Both pages are 2 away from 10, so only the tie rule can decide.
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
    // Slot 0 holds -1 and is skipped, so slot 1 with 600 is taken and only its width goes back to
    // -1; 300 still waits in slot 2.
    QTest::newRow("lowest pending slot; the entry stays")
        << 10 << Entries{{10, -1, 600, 300}} << 10 << 1 << 600 << Entries{{10, -1, -1, 300}};
    QTest::newRow("last pending slot removes the entry")
        << 10 << Entries{{10, -1, -1, 300}} << 10 << 2 << 300 << Entries{};
    QTest::newRow("slot 0 first") << 0 << Entries{{4, 100, 200, 300}} << 4 << 0 << 100
                                  << Entries{{4, -1, 200, 300}};
    // The centre need not be a real page: from -6, page 0 is 6 away and page 3 is 9 away.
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
    // QVERIFY leaves the function when it fails, so the lines below never read an empty optional.
    QVERIFY(picked);
    QCOMPARE(picked->page, page);
    QCOMPARE(int(picked->slot), slot);
    QCOMPARE(picked->width, width);
    // pending must tell whether the page still has an entry after the pick: true for widths -1,
    // 600, 300, false when 300 was the last one.
    QCOMPARE(picked->pending, requests.count(page) == 1);
    QCOMPARE(entries_of(requests), left);
}

// The map must also stay empty: looking up the centre page may not insert an entry for it.
void TestRenderRequest::empty_queue() {
    std::map<int, RenderRequest> requests;
    QVERIFY(!pick_request(requests, 0));
    QVERIFY(requests.empty());
}

void TestRenderRequest::pick_beside_other_threads_data() {
    QTest::addColumn<int>("center");
    QTest::addColumn<Entries>("queue");
    QTest::addColumn<InProgress>("busy");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("slot");
    QTest::addColumn<Entries>("left");

    const Entries around{{9, 90, -1, -1}, {10, 100, -1, -1}, {11, 110, -1, -1}};
    QTest::newRow("centre in progress: the nearest other page, above on a tie")
        << 10 << around << InProgress{{10, 0}} << 11 << 0
        << Entries{{9, 90, -1, -1}, {10, 100, -1, -1}};
    QTest::newRow("centre and above in progress: below")
        << 10 << around << InProgress{{10, 0}, {11, 0}} << 9 << 0
        << Entries{{10, 100, -1, -1}, {11, 110, -1, -1}};
    // Pages 10 and 11 are taken, so 12 at distance 2 beats 5 at distance 5. Page 5 is listed last
    // here but comes first in the rest, which is sorted.
    QTest::newRow("past several busy pages above")
        << 10 << Entries{{10, 100, -1, -1}, {11, 110, -1, -1}, {12, 120, -1, -1}, {5, 50, -1, -1}}
        << InProgress{{10, 0}, {11, 0}} << 12 << 0
        << Entries{{5, 50, -1, -1}, {10, 100, -1, -1}, {11, 110, -1, -1}};
    QTest::newRow("another slot of a page in progress is taken")
        << 10 << Entries{{10, 100, -1, 30}} << InProgress{{10, 0}} << 10 << 2
        << Entries{{10, 100, -1, -1}};
    // Work in progress blocks a request only if page and slot both match: slot 2 of page 10 and
    // slot 0 of page 4 leave slot 0 of page 10 free.
    QTest::newRow("a busy slot on another page does not count")
        << 10 << Entries{{10, 100, -1, -1}} << InProgress{{10, 2}, {4, 0}} << 10 << 0 << Entries{};
}

void TestRenderRequest::pick_beside_other_threads() {
    QFETCH(int, center);
    QFETCH(Entries, queue);
    QFETCH(InProgress, busy);
    QFETCH(int, page);
    QFETCH(int, slot);
    QFETCH(Entries, left);

    std::vector<SlotInProgress> in_progress;
    for (const QVector<int> &b : busy) {
        in_progress.emplace_back(b[0], ViewSlot(b[1]));
    }
    std::map<int, RenderRequest> requests = make_queue(queue);
    std::optional<PickedRequest> picked = pick_request(requests, center, in_progress);
    QVERIFY(picked);
    QCOMPARE(picked->page, page);
    QCOMPARE(int(picked->slot), slot);
    QCOMPARE(picked->pending, requests.count(page) == 1);
    QCOMPARE(entries_of(requests), left);
}

// Every pending slot is being rendered: nothing is taken and the queue stays.
void TestRenderRequest::nothing_free() {
    // Each page waits in a single slot, and the busy list has to name exactly those two for
    // nothing to be free.
    const Entries queue{{3, 30, -1, -1}, {4, -1, 40, -1}};
    std::map<int, RenderRequest> requests = make_queue(queue);
    QVERIFY(!pick_request(requests, 3, {{3, main_view_slot}, {4, slide_view_slot}}));
    QCOMPARE(entries_of(requests), queue);
}

namespace {

// Tiles are written {page, slot, column}, in their order in the entry; all
// of one page width, row 0.
using Tiles = QVector<QVector<int>>;

// Keys differ only in their column, so comparing two keys compares columns. The 4000 is also the
// width pick_tiles expects of a picked tile.
TileKey tile_at(int column) {
    return TileKey{4000, 0, column, 0};
}

}  // namespace

void TestRenderRequest::pick_tiles_data() {
    QTest::addColumn<int>("center");
    QTest::addColumn<Entries>("queue");
    QTest::addColumn<Tiles>("tiles");
    // Served elsewhere: {page, slot, column}, column -1 for the whole image.
    QTest::addColumn<Tiles>("busy");
    // {page, slot, column}, column -1 for a whole image; nothing: {}.
    QTest::addColumn<QVector<int>>("picked");
    // Only tiles are listed here, by page and then in entry order; a whole image that stays queued
    // does not show.
    QTest::addColumn<Tiles>("tiles_left");

    QTest::newRow("the whole image before the tiles of its page")
        << 5 << Entries{{5, 300, -1, -1}} << Tiles{{5, 0, 2}, {5, 0, 1}} << Tiles{}
        << QVector<int>{5, 0, -1} << Tiles{{5, 0, 2}, {5, 0, 1}};
    QTest::newRow("tiles in their order: nearest the view's centre first")
        << 5 << Entries{} << Tiles{{5, 0, 2}, {5, 0, 1}} << Tiles{} << QVector<int>{5, 0, 2}
        << Tiles{{5, 0, 1}};
    QTest::newRow("a tile in progress is passed over")
        << 5 << Entries{} << Tiles{{5, 0, 2}, {5, 0, 1}} << Tiles{{5, 0, 2}}
        << QVector<int>{5, 0, 1} << Tiles{{5, 0, 2}};
    // A whole image in progress does not block tiles of the same slot. The image request itself
    // stays queued, so the entry survives although its last tile is gone.
    QTest::newRow("another tile of the page whose whole image is in progress")
        << 5 << Entries{{5, 300, -1, -1}} << Tiles{{5, 0, 3}} << Tiles{{5, 0, -1}}
        << QVector<int>{5, 0, 3} << Tiles{};
    QTest::newRow("tiles of the centre page before a farther page's image")
        << 5 << Entries{{7, 300, -1, -1}} << Tiles{{5, 0, 0}} << Tiles{} << QVector<int>{5, 0, 0}
        << Tiles{};
    QTest::newRow("every tile in progress: the next page")
        << 5 << Entries{{6, 300, -1, -1}} << Tiles{{5, 0, 0}} << Tiles{{5, 0, 0}}
        << QVector<int>{6, 0, -1} << Tiles{{5, 0, 0}};
    QTest::newRow("the last tile removes the entry")
        << 5 << Entries{} << Tiles{{5, 1, 4}} << Tiles{} << QVector<int>{5, 1, 4} << Tiles{};
    QTest::newRow("nothing free") << 5 << Entries{} << Tiles{{5, 0, 4}} << Tiles{{5, 0, 4}}
                                  << QVector<int>{} << Tiles{{5, 0, 4}};
}

void TestRenderRequest::pick_tiles() {
    QFETCH(int, center);
    QFETCH(Entries, queue);
    QFETCH(Tiles, tiles);
    QFETCH(Tiles, busy);
    QFETCH(QVector<int>, picked);
    QFETCH(Tiles, tiles_left);

    std::map<int, RenderRequest> requests = make_queue(queue);
    for (const QVector<int> &t : tiles) {
        // A page without a row in the queue gets its entry here, with tiles only; push_back keeps
        // the order of the table, which is the order of picking.
        requests[t[0]].tiles.push_back({ViewSlot(t[1]), tile_at(t[2])});
    }
    std::vector<SlotInProgress> in_progress;
    for (const QVector<int> &b : busy) {
        in_progress.emplace_back(b[0], ViewSlot(b[1]),
                                 b[2] < 0 ? std::nullopt : std::optional<TileKey>(tile_at(b[2])));
    }
    const std::optional<PickedRequest> got = pick_request(requests, center, in_progress);
    if (picked.isEmpty()) {
        QVERIFY(!got);
    } else {
        QVERIFY(got);
        QCOMPARE(got->page, picked[0]);
        QCOMPARE(int(got->slot), picked[1]);
        QCOMPARE(got->tile.has_value(), picked[2] >= 0);
        if (got->tile) {
            QVERIFY(*got->tile == tile_at(picked[2]));
            QCOMPARE(got->width, 4000);
        }
        QCOMPARE(got->pending, requests.count(got->page) == 1);
    }
    Tiles left;
    for (const auto &[page, request] : requests) {
        // An entry with neither a width nor a tile left must have been erased, not kept empty.
        QVERIFY(request.pending());
        for (const TileRequest &tile : request.tiles) {
            left << QVector<int>{page, tile.slot, tile.key.column};
        }
    }
    QCOMPARE(left, tiles_left);
}

// A wanted page of -1 means nothing waits, and -1 in "serving" is an idle thread. "give_way" holds
// one answer per thread, and no row has more than one true.
void TestRenderRequest::gives_way_data() {
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QVector<int>>("serving");
    QTest::addColumn<QVector<bool>>("give_way");

    QTest::newRow("nothing waits") << -1 << QVector<int>{3, 4} << QVector<bool>{false, false};
    QTest::newRow("one thread, another page") << 7 << QVector<int>{3} << QVector<bool>{true};
    QTest::newRow("one thread on the wanted page") << 7 << QVector<int>{7} << QVector<bool>{false};
    QTest::newRow("a free thread takes it")
        << 7 << QVector<int>{3, -1, 20} << QVector<bool>{false, false, false};
    // The distances from 10 are 2, 20, 2 and 9, so the thread on page 30 stops.
    QTest::newRow("the farthest of a busy pool")
        << 10 << QVector<int>{8, 30, 12, 1} << QVector<bool>{false, true, false, false};
    QTest::newRow("farthest below") << 10 << QVector<int>{0, 12} << QVector<bool>{true, false};
    // Both are 4 away; exactly one may stop, so the higher index decides.
    QTest::newRow("a tie: the later thread")
        << 10 << QVector<int>{6, 14} << QVector<bool>{false, true};
    QTest::newRow("one serves another slot of the wanted page")
        << 10 << QVector<int>{10, 11} << QVector<bool>{false, true};
}

void TestRenderRequest::gives_way() {
    QFETCH(int, wanted);
    QFETCH(QVector<int>, serving);
    QFETCH(QVector<bool>, give_way);

    const std::vector<int> pool(serving.begin(), serving.end());
    QVector<bool> answers;
    for (int k = 0; k < serving.size(); ++k) {
        // Each thread is asked separately about the same pool, so the answers must agree without
        // the threads consulting each other. The leading :: is needed because the test method of
        // the same name hides the free function.
        answers << ::gives_way(wanted, pool, k);
    }
    QCOMPARE(answers, give_way);
}

MORVALEN_TEST(TestRenderRequest)
#include "test_render_request.moc"
