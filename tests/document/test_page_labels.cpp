#include "ResourceManagerProbe.h"
#include "document/display_label.h"
#include "fixtures.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>

namespace {

// Ten pages: i to iv, then 1 to 4, then "A-" twice (a prefix without
// numbers).
QString labelled_fixture() {
    PdfBuilder pdf;
    for (int i = 0; i < 10; i++) {
        pdf.page(300, 400);
    }
    pdf.page_labels(0, 'r').page_labels(4, 'D').page_labels(8, 0, "A-");
    return fixtures::write(pdf, "labels.pdf");
}

QString unlabelled_fixture() {
    return fixtures::write(PdfBuilder::numbered(3), "labels-none.pdf");
}

// The label of `page` once the model reader has read it: the first answer
// of a page not yet rendered is null, and page_label_read says when to ask
// again.
QString read_label(ResourceManager &res, int page) {
    QSignalSpy read(&res, &ResourceManager::page_label_read);
    const QString first = res.get_page_label(page);
    if (page >= 0 && page < res.get_page_count() && first.isNull()) {
        if (!QTest::qWaitFor([&] { return read.contains(QList<QVariant>{page}); }, 20000)) {
            return "(never read)";
        }
    }
    return res.get_page_label(page);
}

// The page find_page_label answers, or -2 when it never does.
int found_page(ResourceManager &res, const QString &label) {
    QSignalSpy found(&res, &ResourceManager::page_label_found);
    res.find_page_label(label);
    if (!QTest::qWaitFor([&] { return !found.isEmpty(); }, 20000)) {
        return -2;
    }
    if (found.first().at(0).toString() != label) {
        return -3;
    }
    return found.first().at(1).toInt();
}

}  // namespace

class TestPageLabels : public QObject {
    Q_OBJECT

private slots:
    void labels_data();
    void labels();
    void find_data();
    void find();
    void busy_render_thread();
    void hostile_label();
    void display_data();
    void display();
};

void TestPageLabels::labels_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("expected");
    const QString labelled = labelled_fixture();
    QTest::newRow("roman") << labelled << 3 << "iv";
    QTest::newRow("first roman") << labelled << 0 << "i";
    // Page 5 labelled "1" is a label of its own.
    QTest::newRow("decimal restart") << labelled << 4 << "1";
    QTest::newRow("prefix only") << labelled << 9 << "A-";
    QTest::newRow("beyond the end") << labelled << 10 << QString();
    QTest::newRow("negative") << labelled << -1 << QString();
    // Poppler answers the page number when there are no labels.
    QTest::newRow("no labels") << unlabelled_fixture() << 1 << QString();
    QTest::newRow("no document") << QString() << 0 << QString();
}

void TestPageLabels::labels() {
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(QString, expected);
    ResourceManager res(file);
    const QString label = read_label(res, page);
    QCOMPARE(label, expected);
    QCOMPARE(label.isNull(), expected.isNull());
    // Asked again, from what was recorded.
    QCOMPARE(res.get_page_label(page), expected);
}

void TestPageLabels::find_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("expected");
    const QString labelled = labelled_fixture();
    QTest::newRow("roman") << labelled << "iv" << 3;
    QTest::newRow("any case") << labelled << "IV" << 3;
    QTest::newRow("decimal label") << labelled << "2" << 5;
    QTest::newRow("not a label") << labelled << "xx" << -1;
    // Poppler's reverse lookup takes a 0 for a roman number; no page is
    // labelled so.
    QTest::newRow("zero") << labelled << "0" << -1;
    QTest::newRow("empty") << labelled << "" << -1;
    QTest::newRow("no labels, a word") << unlabelled_fixture() << "ii" << -1;
    QTest::newRow("no document") << QString() << "iv" << -1;
}

void TestPageLabels::find() {
    QFETCH(QString, file);
    QFETCH(QString, label);
    QFETCH(int, expected);
    ResourceManager res(file);
    QCOMPARE(found_page(res, label), expected);
}

// While the render thread holds the document neither the overlay nor the
// page field waits: the label and the lookup come from a document of their
// own. The render thread records the label with the page's image, so it is
// there once the page has rendered, with the document still held.
void TestPageLabels::busy_render_thread() {
    ResourceManager res(labelled_fixture());
    QSignalSpy rendered(&res, &ResourceManager::page_rendered);
    {
        std::unique_lock<std::mutex> busy(ResourceManagerProbe::doc_mutex(res));
        // Asked from another thread, so that a wait shows as a failure
        // rather than a hang.
        auto asked = std::async(std::launch::async, [&res] { return res.get_page_label(2); });
        const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        busy.unlock();
        QVERIFY2(answered, "the label waited for the render thread");
        QVERIFY(asked.get().isNull());
        QCOMPARE(read_label(res, 3), QString("iv"));
        QCOMPARE(found_page(res, "ii"), 1);
    }
    QVERIFY(res.get_page(2, 100, main_view_slot) != nullptr);
    res.unlock_page(2);
    QVERIFY(QTest::qWaitFor([&] { return rendered.contains(QList<QVariant>{2}); }, 20000));
    std::lock_guard<std::mutex> busy(ResourceManagerProbe::doc_mutex(res));
    QCOMPARE(res.get_page_label(2), QString("iii"));
}

// The overlay shows a label on one line: a long one is cut, line breaks
// and other control characters become spaces. The page is still found by
// what the document holds.
void TestPageLabels::hostile_label() {
    PdfBuilder pdf;
    pdf.page(300, 400).page(300, 400);
    const QString prefix = "a\nb\tc" + QString(300, 'x');
    pdf.page_labels(0, 'D').page_labels(1, 0, prefix);
    ResourceManager res(fixtures::write(pdf, "labels-hostile.pdf"));
    const QString label = read_label(res, 1);
    QCOMPARE(label.size(), 100);
    QVERIFY(label.startsWith("a b c"));
    QCOMPARE(found_page(res, prefix), 1);
}

// What the document holds against the one line of plain text shown.
void TestPageLabels::display_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("max_length");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "iv" << 100 << "iv";
    QTest::newRow("right-to-left override")
        << QString(QChar(0x202E)) + "Appendix" << 100 << "Appendix";
    QTest::newRow("embeddings and the pop")
        << QString(QChar(0x202A)) + "a" + QChar(0x202B) + "b" + QChar(0x202C) + QChar(0x202D) << 100
        << "ab";
    QTest::newRow("marks") << QString(QChar(0x200E)) + "x" + QChar(0x200F) + QChar(0x061C) << 100
                           << "x";
    QTest::newRow("isolates") << QString(QChar(0x2066)) + "a" + QChar(0x2067) + QChar(0x2068) +
                                     "b" + QChar(0x2069)
                              << 100 << "ab";
    QTest::newRow("control characters")
        << QString("a\nb\tc") + QChar(0x01) + "d" + QChar(0x7F) + QChar(0x9B) << 100 << "a b c d  ";
    QTest::newRow("line and paragraph separators")
        << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) << 100 << "a b ";
    // Right-to-left letters themselves stay: they are text, not formatting.
    QTest::newRow("Hebrew") << QString::fromUtf8("\u05d0\u05d1") << 100
                            << QString::fromUtf8("\u05d0\u05d1");
    QTest::newRow("a megabyte") << QString(1 << 20, 'x') << 100 << QString(100, 'x');
    // Dropped characters do not count towards the length.
    QTest::newRow("formatting before the cut")
        << QString(50, QChar(0x202E)) + QString(200, 'y') << 100 << QString(100, 'y');
    QTest::newRow("surrogate pair at the cut")
        << QString("ab") + QString::fromUtf8("\U0001D400") << 3 << "ab";
    QTest::newRow("surrogate pair within") << QString("a") + QString::fromUtf8("\U0001D400") << 3
                                           << QString("a") + QString::fromUtf8("\U0001D400");
    QTest::newRow("empty") << "" << 100 << "";
}

void TestPageLabels::display() {
    QFETCH(QString, label);
    QFETCH(int, max_length);
    QFETCH(QString, expected);
    QCOMPARE(display_label(label, max_length), expected);
}

MORVALEN_TEST(TestPageLabels)
#include "test_page_labels.moc"
