/*
 * Runs an OutlineReader against generated PDFs and checks what it hands back: first the tree of
 * entries, then a destination for each one. A Read owns the reader together with the containers
 * its two callbacks fill, so a test builds one, calls finish() and then inspects the results.
 * Deliveries need the event loop, which finish() keeps running until the reader's thread has
 * ended. The cases cover normal order, the depth and entry limits, files that must be refused,
 * password cutting, stopping early and asking for an entry out of turn.
 */
#include "FifoGuard.h"
#include "fixtures.h"

#include "document/OutlineReader.h"

#include <poppler-link.h>

#include <QDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Upper limit in milliseconds for one wait, not an expected duration; a wait ends as soon as its
// condition holds.
constexpr int wait_ms = 60000;

// One reader and everything it delivered, in the order it came.
struct Read {
    // Both callbacks capture this, so a Read has to stay where it was built; copying or moving it
    // would leave them writing to the old object.
    Read(const QString &file, const QByteArray &password, int page_count)
        : reader(
              file, password, page_count,
              [this](std::vector<OutlineEntry> &entries) {
                  ++trees;
                  // Taken at the moment the tree arrives, since afterwards nothing would tell
                  // which came first. A second tree would overwrite it, which is why the tests
                  // check the count of trees too.
                  tree_before_destinations = resolved.empty();
                  tree = std::move(entries);
              },
              [this](const std::vector<OutlineReader::Resolved> &batch) {
                  for (const OutlineReader::Resolved &r : batch) {
                      // Counted apart from the map below, where a repeated delivery would just
                      // replace the first and go unnoticed.
                      ++deliveries[r.entry];
                      resolved[r.entry] = r;
                  }
              }) {}

    // Until the thread has returned and what it sent has arrived.
    bool finish() {
        // Polls with a zero timeout instead of blocking: qWaitFor processes events between the
        // polls, so the callbacks can run while the thread is still working.
        if (!QTest::qWaitFor([this] { return reader.wait(0); }, wait_ms)) {
            return false;
        }
        // Its last post starts the reader's zero timer, which fires on the
        // pass after.
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::processEvents();
        }
        return true;
    }

    int trees = 0;
    bool tree_before_destinations = false;
    std::vector<OutlineEntry> tree;
    std::map<int, OutlineReader::Resolved> resolved;
    std::map<int, int> deliveries;
    // Keep this last: members are constructed in order of declaration and destroyed in reverse, so
    // the containers exist before the reader can call back and outlive it.
    OutlineReader reader;
};

}  // namespace

class TestOutlineReader : public QObject {
    Q_OBJECT

    QString nested;

private slots:
    void initTestCase() {
        PdfBuilder pdf = PdfBuilder::numbered(8);
        // Pages count from 0 here and the last number is the nesting level, 0 when left out.
        // "Details" at level 2 thus hangs under "Background" at level 1. No destination is called
        // "nowhere", so "Lost" has to resolve to no page.
        pdf.destination("results", 5, 0, 0)
            .outline("Overview", 0, 0, 0)
            .outline("Background", 1, 0, 0, 1)
            .outline("Details", 2, 0, 400, 2)
            .outline("Method", 3, 0, 0)
            .outline_named("Results", "results", 1)
            .outline_named("Lost", "nowhere", 1)
            .outline("Appendix", 7, 0, 0);
        nested = fixtures::write(pdf, "outline_nested.pdf");
        QVERIFY(!nested.isEmpty());
    }

    // The tree comes first, every entry pending; then each entry's
    // destination, once.
    void tree_then_destinations() {
        Read read(nested, QByteArray(), 8);
        QVERIFY(read.finish());
        QCOMPARE(read.trees, 1);
        QVERIFY(read.tree_before_destinations);
        struct Expected {
            const char *title;
            int parent;
            int page;
        };
        // Parents are indexes into this same list, -1 for the top level; pages count from 1, with
        // 0 for no target. "Results" has parent 3, "Method", and its destination on page index 5
        // reads as 6.
        const std::vector<Expected> expected = {
            {"Overview", -1, 1}, {"Background", 0, 2}, {"Details", 1, 3},  {"Method", -1, 4},
            {"Results", 3, 6},   {"Lost", 3, 0},       {"Appendix", -1, 8}};
        QCOMPARE(read.tree.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const OutlineEntry &entry = read.tree[i];
            QCOMPARE(entry.title, QString(expected[i].title));
            QCOMPARE(entry.parent, expected[i].parent);
            QVERIFY(entry.pending);
            QVERIFY(!entry.note);
            // An entry that never arrived reads as 0 here and ends the test, so the lookup in
            // resolved below can't quietly insert a missing key.
            QCOMPARE(read.deliveries[int(i)], 1);
            const OutlineReader::Resolved &r = read.resolved[int(i)];
            QCOMPARE(r.page, expected[i].page);
            // What the table of contents follows: a description Poppler
            // reads back to the same page, none where it goes nowhere.
            if (r.page > 0) {
                QCOMPARE(Poppler::LinkDestination(r.destination).pageNumber(), r.page);
            } else {
                QVERIFY(r.destination.isEmpty());
            }
        }
        // More keys than expected would mean a destination delivered for an index outside the
        // tree.
        QCOMPARE(read.resolved.size(), expected.size());
        // The point on the page comes along: "Details" is 400 points down.
        const Poppler::LinkDestination details(read.resolved[2].destination);
        QVERIFY(details.isChangeTop());
        // top() is a fraction of the page height, not points, hence a range.
        QVERIFY(details.top() > 0.4 && details.top() < 0.55);
    }

    void cut_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("entries");   // before the note
        QTest::addColumn<QString>("note");  // empty: no note
        // Each row sets either depth or width and leaves the other 0, which is how cut() picks the
        // builder. Both limits are tried exactly and one past: the extra entry is dropped and a
        // note takes its place.
        const int deepest = OutlineReader::max_depth;
        const int most = OutlineReader::max_entries;
        QTest::newRow("as deep as kept") << deepest << 0 << deepest << QString();
        QTest::newRow("one level deeper")
            << deepest + 1 << 0 << deepest << QString("(outline cut below %1 levels)").arg(deepest);
        QTest::newRow("as many as kept") << 0 << most << most << QString();
        QTest::newRow("one entry more")
            << 0 << most + 1 << most << QString("(outline cut after %1 entries)").arg(most);
    }

    // Beyond max_depth or max_entries the tree ends with one note entry.
    void cut() {
        QFETCH(int, depth);
        QFETCH(int, width);
        QFETCH(int, entries);
        QFETCH(QString, note);
        const PdfBuilder pdf =
            depth > 0 ? PdfBuilder::deep_outline(depth) : PdfBuilder::wide_outline(width);
        const QString file = fixtures::write(pdf, "outline_cut.pdf");
        Read read(file, QByteArray(), 1);
        QVERIFY(read.finish());
        QCOMPARE(read.tree.size(), size_t(entries + (note.isEmpty() ? 0 : 1)));
        for (int i = 0; i < entries; ++i) {
            // A deep outline is a single chain, so entry 5 has parent 4 and entry 0 has -1; in a
            // wide one all are at the top level.
            QCOMPARE(read.tree[i].parent, depth > 0 ? i - 1 : -1);
            QVERIFY(!read.tree[i].note);
        }
        // The note gets no destination, so this stays at entries even when the tree holds one
        // more.
        QCOMPARE(int(read.resolved.size()), entries);
        if (!note.isEmpty()) {
            const OutlineEntry &last = read.tree.back();
            QCOMPARE(last.title, note);
            QVERIFY(last.note);
            QVERIFY(!last.pending);
            QCOMPARE(last.parent, -1);
        }
    }

    void refused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("page_count");
        QTest::newRow("a FIFO") << "fifo" << 8;
        QTest::newRow("a directory") << "directory" << 8;
        QTest::newRow("a missing file") << "missing" << 8;
        QTest::newRow("locked, wrong password") << "locked" << 8;
        // The file changed since the caller opened it.
        QTest::newRow("another page count") << "nested" << 9;
    }

    // A file that is not what the caller opened gives an empty tree and
    // nothing else; a FIFO is not even opened.
    void refused() {
        QFETCH(QString, kind);
        QFETCH(int, page_count);
        const QString dir = test_support::scratch_dir();
        // Declared out here so that the guard outlives the reader's work and can be asked at the
        // end.
        std::unique_ptr<test_support::FifoGuard> fifo;
        QString file = nested;
        QByteArray password;
        if (kind == "fifo") {
            file = dir + "/outline.fifo";
            fifo = std::make_unique<test_support::FifoGuard>(file);
            QVERIFY(fifo->valid());
        } else if (kind == "directory") {
            file = dir;
        } else if (kind == "missing") {
            file = dir + "/outline_missing.pdf";
        } else if (kind == "locked") {
            file =
                PdfBuilder::make_locked_copy(nested, dir + "/outline_locked.pdf", "user", "owner");
            QVERIFY(!file.isEmpty());
            password = "wrong";
        }
        Read read(file, password, page_count);
        QVERIFY(read.finish());
        // A refusal is still reported, as one empty tree, so a caller waiting for the outline gets
        // its answer.
        QCOMPARE(read.trees, 1);
        QVERIFY(read.tree.empty());
        QVERIFY(read.resolved.empty());
        if (fifo) {
            QVERIFY(!fifo->opened());
        }
    }

    // The password is cut as everywhere else: a long entry opens what its
    // first 127 bytes open.
    void long_password_is_cut() {
        const QByteArray password(127, 'p');
        const QString locked = PdfBuilder::make_locked_copy(
            nested, test_support::scratch_dir() + "/outline_long_locked.pdf",
            QString::fromLatin1(password), "owner");
        QVERIFY(!locked.isEmpty());
        Read read(locked, password + QByteArray(200, 'x'), 8);
        QVERIFY(read.finish());
        QCOMPARE(read.tree.size(), size_t(7));
        // Entry 4 is "Results", so the cut password serves for named destinations as well as for
        // the tree.
        QCOMPARE(read.resolved[4].page, 6);
    }

    // A reader stopped at once delivers nothing, and its thread returns.
    void stopped_reader_delivers_nothing() {
        const QString book = fixtures::write(PdfBuilder::book(300, 2000), "outline_book.pdf");
        Read read(book, QByteArray(), 300);
        // No event has been processed since the reader was built, so a tree already posted by now
        // must be dropped as well.
        read.reader.stop();
        QVERIFY(read.finish());
        QCOMPARE(read.trees, 0);
        QVERIFY(read.resolved.empty());
    }

    // Asked for first, an entry still arrives once, and every other one too.
    void resolve_asks_once() {
        const QString book = fixtures::write(PdfBuilder::book(300, 2000), "outline_book.pdf");
        Read read(book, QByteArray(), 300);
        QVERIFY(QTest::qWaitFor([&read] { return read.trees == 1; }, wait_ms));
        read.reader.resolve(1999);
        read.reader.resolve(1999);
        // Indexes outside the 2000 entries have to be ignored; an answer to either would make
        // resolved larger than the tree.
        read.reader.resolve(-1);
        read.reader.resolve(5000);
        QVERIFY(read.finish());
        QCOMPARE(read.tree.size(), size_t(2000));
        QCOMPARE(read.resolved.size(), size_t(2000));
        QVERIFY(std::all_of(read.deliveries.begin(), read.deliveries.end(),
                            [](const std::pair<const int, int> &d) { return d.second == 1; }));
        for (int k : {0, 1234, 1999}) {
            // book_entry_page() counts pages from 0, the reader from 1.
            QCOMPARE(read.resolved[k].page, PdfBuilder::book_entry_page(k, 300, 2000) + 1);
        }
    }
};

MORVALEN_TEST(TestOutlineReader)

#include "test_outline_reader.moc"
