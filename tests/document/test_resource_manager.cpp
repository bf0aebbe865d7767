/*
 * Checks how a ResourceManager keeps its document state, page geometry, rotation, jump list and
 * render queue, without depending on what a render thread draws. Each test builds its own manager
 * over PDFs that are written once at the start, so no state passes between tests except those file
 * paths. The queue tests stop the worker first, put images straight into the page records through
 * ResourceManagerProbe, and then compare the pending requests as plain rows of numbers. A page
 * obtained from get_page stays locked, so successful calls are paired with unlock_page before the
 * same page is used again.
 */
#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include <QtTest>

#include <memory>

namespace {

using Queue = QVector<QVector<int>>;  // {page, width 0, width 1, width 2}

// Flattens the pending requests into rows that QCOMPARE can compare. A width of -1 means that the
// slot was not asked for: page 3 wanted at 600 in slot 0 and at 300 in slot 1 becomes {3, 600,
// 300, -1}. Rows keep the order of the request container, which the expected values take to be
// ascending by page, not the order of the calls.
Queue queue_of(ResourceManager &res) {
    Queue queue;
    for (const auto &[page, request] : ResourceManagerProbe::requests(res)) {
        queue << QVector<int>{page, request.width[0], request.width[1], request.width[2]};
    }
    return queue;
}

// A manager whose render thread has stopped, so the queue stays as the GUI
// thread leaves it.
std::unique_ptr<ResourceManager> idle_manager(const QString &file) {
    // The constructor loads the file, so page count and geometry are there although nothing will
    // be rendered afterwards.
    auto res = std::make_unique<ResourceManager>(file);
    ResourceManagerProbe::stop_worker(*res);
    return res;
}

}  // namespace

Q_DECLARE_METATYPE(Queue)

// Found by argument-dependent lookup, so that QCOMPARE shows both queues.
char *toString(const Queue &queue) {
    QStringList entries;
    for (const QVector<int> &entry : queue) {
        QStringList numbers;
        for (int n : entry) {
            numbers << QString::number(n);
        }
        entries << "{" + numbers.join(", ") + "}";
    }
    // QtTest releases the returned text with delete[], so it has to be a heap copy from qstrdup
    // and not a pointer into the temporary byte array.
    return qstrdup(qPrintable(entries.join(' ')));
}

// QtTest runs the private slots in the order of declaration and calls a slot ending in _data
// first, to fill the table for the test of the same name. A new test has to be declared here to be
// run.
class TestResourceManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void states_data();
    void states();
    void unlock_with_password();
    void unreadable_pages();
    void geometry_data();
    void geometry();
    void aspect_extremes_data();
    void aspect_extremes();
    void rotate_data();
    void rotate();
    void jump_list();
    void jump_back_from_the_only_entry();
    void jump_list_without_a_page();
    void settings_survive_load();
    void one_entry_for_two_slots();
    void repeated_and_replaced_width();
    void freshness_data();
    void freshness();
    void collapse_drops_one_slot();
    void collapse_other_slot_keeps_center();
    void collapse_center_data();
    void collapse_center();
    void bad_indexes();

private:
    // Paths set by initTestCase and only read afterwards: 20 numbered pages, six pages of
    // differing shapes, and a password-protected copy of the latter.
    QString numbered;
    QString shapes;
    QString locked;
};

void TestResourceManager::initTestCase() {
    numbered = fixtures::write(PdfBuilder::numbered(20), "numbered.pdf");
    // Page 1 is landscape (aspect 2), page 5 the narrowest (0.6).
    PdfBuilder pdf;
    // Aspect is width divided by height: 600/800 gives 0.75, 800/400 gives 2 and 300/500 gives
    // 0.6. The geometry and extremes tables depend on these sizes and on their order.
    pdf.page(600, 800).page(800, 400).page(600, 800).page(600, 800).page(600, 800).page(300, 500);
    pdf.outline("Start", 0, 0, 0);
    shapes = fixtures::write(pdf, "shapes.pdf");
    locked = PdfBuilder::make_locked_copy(shapes, test_support::scratch_dir() + "/locked.pdf",
                                          "secret", "owner");
    // An empty path counts as a failed write. A failure inside initTestCase makes QtTest skip the
    // test functions, so none of them runs on an absent fixture.
    QVERIFY(!numbered.isEmpty());
    QVERIFY(!shapes.isEmpty());
    QVERIFY(!locked.isEmpty());
}

// A locked file counts as valid, because it was found and recognised, yet it has no pages until
// the right password is given. That is why valid and is_locked are separate columns.
void TestResourceManager::states_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("is_locked");
    QTest::addColumn<int>("pages");

    QTest::newRow("null path") << QString() << QByteArray() << false << false << 0;
    QTest::newRow("empty path") << QString("") << QByteArray() << false << false << 0;
    QTest::newRow("missing file") << QString("/nonexistent/missing.pdf") << QByteArray() << false
                                  << false << 0;
    // The words "shapes" and "locked" are keys, not paths; states() replaces them with the fixture
    // paths.
    QTest::newRow("open") << QString("shapes") << QByteArray() << true << false << 6;
    QTest::newRow("locked, no password") << QString("locked") << QByteArray() << true << true << 0;
    QTest::newRow("locked, wrong password")
        << QString("locked") << QByteArray("wrong") << true << true << 0;
    QTest::newRow("locked, right password")
        << QString("locked") << QByteArray("secret") << true << false << 6;
}

void TestResourceManager::states() {
    QFETCH(QString, file);
    QFETCH(QByteArray, password);
    QFETCH(bool, valid);
    QFETCH(bool, is_locked);
    QFETCH(int, pages);
    if (file == "shapes") {
        file = shapes;
    } else if (file == "locked") {
        file = locked;
    }

    // Starting without a document puts the whole change of state into the load call below.
    ResourceManager res{QString()};
    res.load(file, password);
    QCOMPARE(res.get_file(), file);
    QCOMPARE(res.is_valid(), valid);
    QCOMPARE(res.is_locked(), is_locked);
    QCOMPARE(res.get_page_count(), pages);
    // The worker runs in every row, even when no document could be opened.
    QVERIFY(ResourceManagerProbe::worker(res)->isRunning());
    // No document to read from unless it is open.
    // An outline is read only from an open document; otherwise it is empty
    // at once.
    const std::vector<OutlineEntry> *outline = res.get_outline();
    // A null pointer means that the outline is not available yet. A page count of 0 stands for
    // "not open" here: the locked file without a password must give a non-null, empty outline,
    // while the open file gives null on this first call.
    QCOMPARE(outline != nullptr, pages == 0);
    QVERIFY(!outline || outline->empty());
    PageData *page = res.get_page(0, 100, main_view_slot);
    QCOMPARE(bool(page), pages > 0);
    // A null result is not followed by an unlock; only a returned page holds the lock.
    if (page) {
        res.unlock_page(0);
    }
}

void TestResourceManager::unlock_with_password() {
    ResourceManager res(locked);
    QVERIFY(res.is_locked());
    QCOMPARE(res.get_page_count(), 0);
    QVERIFY(!res.get_page(0, 100, main_view_slot));

    // The path is still known after the locked load, so the same object can be loaded again with
    // just the password added.
    res.load(res.get_file(), "secret");
    QVERIFY(res.is_valid());
    QVERIFY(!res.is_locked());
    QCOMPARE(res.get_page_count(), 6);
    // The last page of the shapes file is 300 wide, which shows that the real page sizes replaced
    // the empty state.
    QCOMPARE(res.get_page_width(5, false), 300.0f);
}

void TestResourceManager::unreadable_pages() {
    PdfBuilder pdf;
    pdf.page(600, 800).page(300, 400).page(500, 500);
    // Three readable pages are followed by one that cannot be loaded, so the count is 4 and the
    // failing index is 3.
    QString missing_last = fixtures::with_missing_pages(pdf, "missing_last.pdf", 1);
    PdfBuilder one;
    one.page(600, 800);
    QString no_page = fixtures::with_missing_pages(one, "no_page.pdf", 0, false);

    {
        // The capture has to exist before the manager, since the message is written while the
        // constructor loads the file.
        fixtures::StderrCapture capture;
        ResourceManager res(missing_last);
        QCOMPARE(capture.text(), QString("failed to load page 3\n"));
        QCOMPARE(res.get_page_count(), 4);
        // The page takes its neighbour's size; the extremes are the read pages'.
        QCOMPARE(res.get_page_width(3, false), 500.0f);
        QCOMPARE(res.get_page_height(3, false), 500.0f);
        // The readable pages have aspects 600/800 = 0.75, 300/400 = 0.75 and 500/500 = 1, which
        // gives these two extremes.
        QCOMPARE(res.get_min_aspect(false), 0.75f);
        QCOMPARE(res.get_max_aspect(false), 1.0f);
    }
    {
        fixtures::StderrCapture capture;
        ResourceManager res(no_page);
        QCOMPARE(capture.text(), QString("failed to load page 0\n"));
        QCOMPARE(res.get_page_count(), 1);
        // With no readable neighbour to copy from, the exact size is left open; it must only be
        // positive, so that an aspect can be computed from it.
        QVERIFY(res.get_page_width(0, false) > 0);
        QVERIFY(res.get_page_height(0, false) > 0);
        float aspect = res.get_page_aspect(0, false);
        QCOMPARE(res.get_min_aspect(false), aspect);
        QCOMPARE(res.get_max_aspect(false), aspect);
    }
}

void TestResourceManager::geometry_data() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("rotated");
    QTest::addColumn<float>("width");
    QTest::addColumn<float>("height");
    QTest::addColumn<float>("aspect");

    QTest::newRow("upright") << 0 << 5 << true << 300.0f << 500.0f << 0.6f;
    // An odd number of quarter turns swaps width and height, so 300 x 500 becomes 500 x 300. With
    // rotated set to false the turn is ignored, as a later row checks.
    QTest::newRow("quarter turn") << 1 << 5 << true << 500.0f << 300.0f << 500.0f / 300.0f;
    QTest::newRow("half turn") << 2 << 5 << true << 300.0f << 500.0f << 0.6f;
    QTest::newRow("three quarters") << 3 << 5 << true << 500.0f << 300.0f << 500.0f / 300.0f;
    QTest::newRow("quarter turn, unrotated asked") << 1 << 5 << false << 300.0f << 500.0f << 0.6f;
    QTest::newRow("landscape page turned") << 3 << 1 << true << 400.0f << 800.0f << 0.5f;
    // Valid pages are 0 to 5. An index outside that range yields -1 from all three getters,
    // whatever the rotation.
    QTest::newRow("page -1") << 1 << -1 << true << -1.0f << -1.0f << -1.0f;
    QTest::newRow("past the last page") << 0 << 6 << false << -1.0f << -1.0f << -1.0f;
}

void TestResourceManager::geometry() {
    QFETCH(int, rotation);
    QFETCH(int, page);
    QFETCH(bool, rotated);
    QFETCH(float, width);
    QFETCH(float, height);
    QFETCH(float, aspect);

    ResourceManager res(shapes);
    // The second argument false makes the value an absolute rotation and not a step from the
    // current one.
    res.rotate(rotation, false);
    QCOMPARE(res.get_page_width(page, rotated), width);
    QCOMPARE(res.get_page_height(page, rotated), height);
    QCOMPARE(res.get_page_aspect(page, rotated), aspect);
}

void TestResourceManager::aspect_extremes_data() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("rotated");
    QTest::addColumn<float>("min");
    QTest::addColumn<float>("max");

    QTest::newRow("upright") << 0 << true << 0.6f << 2.0f;
    // Turning inverts every aspect, so the extremes also trade places: the widest page, 2, gives
    // the new minimum 1/2 = 0.5, and the narrowest, 0.6, gives the new maximum 1/0.6.
    QTest::newRow("quarter turn") << 1 << true << 0.5f << 1 / 0.6f;
    QTest::newRow("quarter turn, unrotated asked") << 1 << false << 0.6f << 2.0f;
    QTest::newRow("half turn") << 2 << true << 0.6f << 2.0f;
    QTest::newRow("three quarters") << 3 << true << 0.5f << 1 / 0.6f;
}

void TestResourceManager::aspect_extremes() {
    QFETCH(int, rotation);
    QFETCH(bool, rotated);
    QFETCH(float, min);
    QFETCH(float, max);

    ResourceManager res(shapes);
    res.rotate(rotation, false);
    QCOMPARE(res.get_min_aspect(rotated), min);
    QCOMPARE(res.get_max_aspect(rotated), max);
}

void TestResourceManager::rotate_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<int>("to");

    QTest::newRow("left from 0") << 0 << -1 << true << 3;
    QTest::newRow("right from 3") << 3 << 1 << true << 0;
    QTest::newRow("right from 1") << 1 << 1 << true << 2;
    // 1 + 5 = 6, and 6 modulo 4 is 2.
    QTest::newRow("five right from 1") << 1 << 5 << true << 2;
    // 1 - 6 = -5. The C++ remainder of -5 by 4 is -1, so a plain % is not enough; the result has
    // to be brought up to 3.
    QTest::newRow("six left from 1") << 1 << -6 << true << 3;
    QTest::newRow("absolute 2") << 3 << 2 << false << 2;
    QTest::newRow("absolute 7") << 0 << 7 << false << 3;
    QTest::newRow("absolute 4") << 1 << 4 << false << 0;
    // Kept in 0..3: an absolute quarter turn left is three right.
    QTest::newRow("absolute -1") << 0 << -1 << false << 3;
}

void TestResourceManager::rotate() {
    QFETCH(int, from);
    QFETCH(int, value);
    QFETCH(bool, relative);
    QFETCH(int, to);

    // Rotation belongs to the manager and not to the document, so no file is needed.
    ResourceManager res{QString()};
    res.rotate(from, false);
    QCOMPARE(res.get_rotation(), from);
    res.rotate(value, relative);
    QCOMPARE(res.get_rotation(), to);
}

// Walks one list through following links, going back and going forward. Both jump calls return the
// page to show, or -1 when there is nowhere to go, and the position in the list carries over from
// each step to the next.
void TestResourceManager::jump_list() {
    ResourceManager res{QString()};
    // The page the view shows, handed to jump_back.
    int page = 0;
    QCOMPARE(res.jump_back(page), -1);
    QCOMPARE(res.jump_forward(), -1);

    // At page 5 a link to page 20 is followed: the layout stores 5.
    res.store_jump(5);
    page = 20;
    QCOMPARE(ResourceManagerProbe::jumps(res), (std::list<int>{5}));
    // The view's page 20 is not in the list yet, so it is appended before stepping back; without
    // that, jump_forward could not return to it.
    QCOMPARE(res.jump_back(page), 5);
    QCOMPARE(ResourceManagerProbe::jumps(res), (std::list<int>{5, 20}));
    page = 5;
    // A refused step leaves the position at 5, which is why the forward jump below still finds 20.
    QCOMPARE(res.jump_back(page), -1);
    QCOMPARE(res.jump_forward(), 20);
    page = 20;
    QCOMPARE(res.jump_forward(), -1);

    // Another link from page 20: the old 20 moves to the end.
    res.store_jump(20);
    QCOMPARE(ResourceManagerProbe::jumps(res), (std::list<int>{5, 20}));
    page = 33;
    QCOMPARE(res.jump_back(page), 20);
    QCOMPARE(ResourceManagerProbe::jumps(res), (std::list<int>{5, 20, 33}));
    // The argument is still 33 although the last jump led to 20. Inside the list the page passed
    // in is not recorded again, as the single 33 in the later comparison shows.
    QCOMPARE(res.jump_back(page), 5);
    QCOMPARE(res.jump_back(page), -1);
    QCOMPARE(res.jump_forward(), 20);
    QCOMPARE(res.jump_forward(), 33);
    QCOMPARE(res.jump_forward(), -1);

    // A page stored from the middle of the list moves to its end.
    res.store_jump(5);
    // Storing a page that is already listed removes the old entry, so the list holds no
    // duplicates.
    QCOMPARE(ResourceManagerProbe::jumps(res), (std::list<int>{20, 33, 5}));

    res.clear_jumps();
    QVERIFY(ResourceManagerProbe::jumps(res).empty());
    QCOMPARE(res.jump_back(page), -1);
}

void TestResourceManager::jump_back_from_the_only_entry() {
    ResourceManager res{QString()};
    res.store_jump(5);
    // The current page is itself the only entry, so there is nothing before it, and it must not be
    // added a second time.
    QCOMPARE(res.jump_back(5), -1);
    QCOMPARE(ResourceManagerProbe::jumps(res), (std::list<int>{5}));
    QCOMPARE(res.jump_forward(), -1);
}

// Without a current page (no pages), nothing is recorded and the last entry
// stands for it.
void TestResourceManager::jump_list_without_a_page() {
    ResourceManager res{QString()};
    res.store_jump(3);
    QCOMPARE(res.jump_back(-1), -1);
    res.store_jump(8);
    // 8 stands for the current page, so the step back leads to 3; in the call above, 3 was the
    // sole entry and nothing lay before it.
    QCOMPARE(res.jump_back(-1), 3);
    QCOMPARE(ResourceManagerProbe::jumps(res), (std::list<int>{3, 8}));
    QCOMPARE(res.jump_forward(), 8);
    QCOMPARE(res.jump_forward(), -1);
}

void TestResourceManager::settings_survive_load() {
    ResourceManager res(shapes);
    // Without a second argument the turn is relative: from 0 to 1.
    res.rotate(1);
    res.toggle_invert_colors();
    res.store_jump(2);
    res.store_jump(4);
    res.load(res.get_file(), QByteArray());
    QCOMPARE(res.get_rotation(), 1);
    QVERIFY(res.are_colors_inverted());
    QCOMPARE(ResourceManagerProbe::jumps(res), (std::list<int>{2, 4}));
    res.toggle_invert_colors();
    QVERIFY(!res.are_colors_inverted());
}

// Requests for different slots of one page share a single entry, each filling its own width.
void TestResourceManager::one_entry_for_two_slots() {
    auto res = idle_manager(numbered);
    QVERIFY(res->get_page(3, 600, main_view_slot));
    res->unlock_page(3);
    QVERIFY(res->get_page(3, 300, slide_view_slot));
    res->unlock_page(3);
    QCOMPARE(queue_of(*res), (Queue{{3, 600, 300, -1}}));
}

void TestResourceManager::repeated_and_replaced_width() {
    auto res = idle_manager(numbered);
    // Asking twice for the same width must leave one entry, and a different width for the same
    // slot then overwrites the old one instead of adding to it.
    for (int i = 0; i < 2; ++i) {
        res->get_page(4, 500, main_view_slot);
        res->unlock_page(4);
    }
    QCOMPARE(queue_of(*res), (Queue{{4, 500, -1, -1}}));
    res->get_page(4, 700, main_view_slot);
    res->unlock_page(4);
    QCOMPARE(queue_of(*res), (Queue{{4, 700, -1, -1}}));
}

// Each row changes one thing against a record that holds a slot 0 image of page 2, made at width
// 400 without rotation. Only the unchanged row may go without a new request.
void TestResourceManager::freshness_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("rotate");
    QTest::addColumn<bool>("toggle");
    QTest::addColumn<bool>("queued");

    QTest::newRow("as stored") << 400 << 0 << 0 << false << false;
    QTest::newRow("other width") << 401 << 0 << 0 << false << true;
    QTest::newRow("other slot") << 400 << 1 << 0 << false << true;
    QTest::newRow("rotated") << 400 << 0 << 1 << false << true;
    // A request is expected even though the test has put an inverted image into the record; that
    // image is shown in the meantime.
    QTest::newRow("colours toggled") << 400 << 0 << 0 << true << true;
}

void TestResourceManager::freshness() {
    QFETCH(int, width);
    QFETCH(int, index);
    QFETCH(int, rotate);
    QFETCH(bool, toggle);
    QFETCH(bool, queued);

    auto res = idle_manager(numbered);
    // The two images are told apart by cacheKey, which copies of a QImage share, so their pixels
    // need no content.
    QImage rendering(400, 566, QImage::Format_ARGB32);
    QImage inverted(400, 566, QImage::Format_ARGB32);
    ResourceManagerProbe::store(*res, 2, 0, rendering, 400);
    ResourceManagerProbe::with_record(
        *res, 2, [&](PageData &r) { r.inverted_copy(main_view_slot) = inverted; });
    // A relative turn by 0 changes nothing, so the call can stand for every row.
    res->rotate(rotate);
    if (toggle) {
        res->toggle_invert_colors();
    }

    PageData *page = res->get_page(2, width, ViewSlot(index));
    QVERIFY(page);
    // A toggle shows the other colour mode's images at once.
    QCOMPARE(page->inverted_colors, toggle);
    QCOMPARE(page->shown_image(main_view_slot).cacheKey(),
             (toggle ? inverted : rendering).cacheKey());
    QCOMPARE(page->plain_image(main_view_slot).cacheKey(), rendering.cacheKey());
    res->unlock_page(2);

    Queue expected;
    if (queued) {
        QVector<int> entry{2, -1, -1, -1};
        // Column 0 holds the page, so slot widths start at column 1. The "other slot" row expects
        // {2, -1, 400, -1}.
        entry[1 + index] = width;
        expected << entry;
    }
    QCOMPARE(queue_of(*res), expected);
}

void TestResourceManager::collapse_drops_one_slot() {
    auto res = idle_manager(numbered);
    QImage image(100, 141, QImage::Format_ARGB32);
    for (int page : {3, 5, 12}) {
        ResourceManagerProbe::store(*res, page, 0, image, 100);
        // Filling the image of the other colour mode as well shows that collapse drops both.
        ResourceManagerProbe::with_record(*res, page, [&](PageData &r) { r.img_other[0] = image; });
    }
    ResourceManagerProbe::store(*res, 5, 1, image, 100);
    res->get_page(15, 100, main_view_slot);
    res->unlock_page(15);
    res->get_page(16, 100, slide_view_slot);
    res->unlock_page(16);

    // first > last: every image of the slot is dropped; requests stay.
    res->collapse(10, 4, main_view_slot);
    QVERIFY(ResourceManagerProbe::rendered(*res, 0).empty());
    for (int page : {3, 5, 12}) {
        ResourceManagerProbe::with_record(*res, page, [&](PageData &r) {
            QVERIFY(r.img[0].isNull());
            QVERIFY(r.img_other[0].isNull());
            // Width and rotation are reset along with the image, so the record no longer describes
            // a rendering it does not hold. The thumbnail stays as something to draw.
            QCOMPARE(r.img_width[0], 0);
            QCOMPARE(int(r.rotation[0]), 0);
            QVERIFY(!r.thumbnail.isNull());
        });
    }
    ResourceManagerProbe::with_record(*res, 5, [&](PageData &r) { QVERIFY(!r.img[1].isNull()); });
    QCOMPARE(ResourceManagerProbe::rendered(*res, 1), (std::set<int>{5}));
    QCOMPARE(queue_of(*res), (Queue{{15, 100, -1, -1}, {16, -1, 100, -1}}));
    // The midpoint is taken even from a reversed range: (10 + 4) / 2 = 7.
    QCOMPARE(ResourceManagerProbe::center_page(*res), 7);
}

void TestResourceManager::collapse_other_slot_keeps_center() {
    auto res = idle_manager(numbered);
    res->collapse(0, 20, main_view_slot);
    // (0 + 20) / 2 = 10. The slide collapse below has its midpoint at 6, so a changed center would
    // be noticed.
    QCOMPARE(ResourceManagerProbe::center_page(*res), 10);
    QImage image(100, 141, QImage::Format_ARGB32);
    ResourceManagerProbe::store(*res, 2, 1, image, 100);
    ResourceManagerProbe::store(*res, 5, 1, image, 100);
    ResourceManagerProbe::store(*res, 11, 0, image, 100);
    // The first element spells out std::tuple because the braced elements after it have no type of
    // their own to deduce from.
    for (auto [page, width, index] : {std::tuple{1, 100, 1},
                                      {12, 200, 0},
                                      {12, 100, 1},
                                      {5, 300, 2},
                                      {5, 150, 1},
                                      {15, 100, 0}}) {
        res->get_page(page, width, ViewSlot(index));
        res->unlock_page(page);
    }

    res->collapse(3, 9, slide_view_slot);
    QCOMPARE(ResourceManagerProbe::center_page(*res), 10);
    // Slot 1 had images on pages 2 and 5, and 2 lies outside 3 to 9. Page 11 is outside too, but
    // its image belongs to slot 0 and is left alone.
    QCOMPARE(ResourceManagerProbe::rendered(*res, 1), (std::set<int>{5}));
    QCOMPARE(ResourceManagerProbe::rendered(*res, 0), (std::set<int>{11}));
    // Page 1 wanted only slot 1 and is gone; page 12 keeps
    // its slot-0 width; page 5 lies inside; page 15 never wanted slot 1.
    QCOMPARE(queue_of(*res), (Queue{{5, -1, 150, 300}, {12, 200, -1, -1}, {15, 100, -1, -1}}));
}

void TestResourceManager::collapse_center_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("center");

    QTest::newRow("window") << 4 << 10 << 7;
    QTest::newRow("reversed") << 10 << 4 << 7;
    // 13 / 2 is 6 in integer division.
    QTest::newRow("odd sum") << 3 << 10 << 6;
    QTest::newRow("around page 0") << -12 << 12 << 0;
    // -13 / 2 gives -6, where rounding down or a right shift would give -7.
    QTest::newRow("truncated toward zero") << -13 << 0 << -6;
}

void TestResourceManager::collapse_center() {
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, center);

    auto res = idle_manager(numbered);
    res->collapse(first, last, main_view_slot);
    QCOMPARE(ResourceManagerProbe::center_page(*res), center);
}

void TestResourceManager::bad_indexes() {
    auto res = idle_manager(numbered);
    QVERIFY(!res->get_page(-1, 100, main_view_slot));
    // The file has 20 pages, so 20 is the first index past the end.
    QVERIFY(!res->get_page(20, 100, main_view_slot));
    // view_slot_count is one past the last slot, and -1 lies before the first; both must be
    // refused before they index an array.
    QVERIFY(!res->get_page(0, 100, view_slot_count));
    QVERIFY(!res->get_page(0, 100, ViewSlot(-1)));
    QVERIFY(!res->get_links(-1));
    QVERIFY(!res->get_links(20));
    QVERIFY(!res->get_text(20));
    // Nothing has been rendered, so nothing extracted yet.
    QVERIFY(!res->get_links(0));
    QVERIFY(!res->get_text(0));
    // A refused call must leave no request behind, and asking for links or text does not queue a
    // rendering either.
    QVERIFY(queue_of(*res).isEmpty());
}

MORVALEN_TEST(TestResourceManager)
#include "test_resource_manager.moc"
