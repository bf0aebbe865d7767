/*
 * Builds one small intact PDF in memory, derives damaged variants from it and runs each through a
 * ResourceManager, data row by data row. A variant is written to disk and opened; if it is
 * rejected, the manager must answer as an empty document. Otherwise all its pages are requested,
 * the render threads drain the queue, and each page's image is checked against the failures
 * captured from stderr. The order matters: rendering settles first, then links and text, and the
 * threads are stopped before the captured output is read.
 */
#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include "document/PageData.h"
#include "document/ResourceManager.h"

#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <memory>

// Whatever a file holds, opening and rendering it must neither crash nor hang,
// and every page either arrives or is reported.
class TestDamagedFiles : public QObject {
    Q_OBJECT

    QByteArray intact;

    // Returns a null string when the file can't be opened or is written short. The QFile closes on
    // return, so the caller gets a path whose buffered bytes have been flushed.
    static QString write_bytes(const QString &name, const QByteArray &bytes) {
        const QString path = test_support::scratch_dir() + "/" + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // The fixed seed makes a failing row repeatable. Positions run from 16 to size - 1, so the
    // input must be longer than 16 bytes. A position can be drawn twice or receive its old value,
    // so at most `flips` bytes differ.
    static QByteArray flipped(QByteArray bytes, quint32 seed, int flips) {
        QRandomGenerator random(seed);
        // Leave the header alone so that Poppler takes the file for a PDF.
        for (int i = 0; i < flips; ++i) {
            const int at = 16 + int(random.bounded(quint32(bytes.size() - 16)));
            bytes[at] = char(random.bounded(256));
        }
        return bytes;
    }

private slots:
    // QtTest runs this before the data functions, which copy `intact`. The page count of three is
    // relied on there by the "/Count 3" replacement.
    void initTestCase() {
        PdfBuilder pdf;
        pdf.page(600, 800)
            .text(72, 100, 14, "First page with some words", PdfFont::Helvetica)
            .link_goto(QRectF(72, 200, 100, 20), 2, 0, 0)
            .link_uri(QRectF(72, 240, 100, 20), "https://example.org/");
        pdf.page(800, 600, 90).text(72, 100, 12, "A turned page", PdfFont::TimesRoman);
        pdf.page(600, 800).text(72, 100, 10, "Last page", PdfFont::Courier);
        pdf.outline("One", 0, 0, 0).outline("Two", 1, 0, 0, 1).destination("end", 2, 0, 0);
        intact = pdf.build();
        QVERIFY(!intact.isEmpty());
    }

    void open_and_render_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a pdf") << QByteArray("hello, this is plain text\n");
        QTest::newRow("header only") << QByteArray("%PDF-1.4\n");
        QTest::newRow("intact") << intact;
        for (int percent : {10, 25, 50, 75, 90, 99})
            QTest::addRow("truncated to %d%%", percent)
                << intact.left(intact.size() * percent / 100);
        QByteArray bad_xref = intact;
        // Every occurrence is replaced, including the one inside a startxref keyword. The length
        // stays the same, so nothing else moves.
        bad_xref.replace("xref", "xfer");
        QTest::newRow("no cross-reference table") << bad_xref;
        QByteArray bad_content = intact;
        bad_content.replace("Tj", "Qz");
        bad_content.replace("BT", "((");
        QTest::newRow("garbled text operators") << bad_content;
        QByteArray bad_count = intact;
        // Pages 3 to 8 are then claimed but don't exist, and each must be reported as failed.
        bad_count.replace("/Count 3", "/Count 9");
        QTest::newRow("page count too large") << bad_count;
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("bytes flipped, seed %u", seed) << flipped(intact, seed, 40);
        QByteArray noise(4096, '\0');
        QRandomGenerator random(7);
        for (char &c : noise)
            c = char(random.bounded(256));
        QTest::newRow("noise after a header") << QByteArray("%PDF-1.4\n") + noise;
    }

    void open_and_render() {
        QFETCH(QByteArray, bytes);
        const QString path = write_bytes("damaged.pdf", bytes);
        QVERIFY(!path.isEmpty());

        // Declared before the manager, so that messages from opening the file are captured too.
        test_support::StderrCapture capture;
        ResourceManager res(path);
        const int count = res.get_page_count();
        if (!res.is_valid()) {
            QCOMPARE(count, 0);
            QVERIFY(res.get_page(0, 100, main_view_slot) == nullptr);
            QVERIFY(res.get_text(0) == nullptr);
            QVERIFY(res.get_outline() && res.get_outline()->empty());
            return;
        }
        QVERIFY(count >= 0);
        for (int page = 0; page < count; ++page) {
            // Holds even for a page that can't be loaded, so layouts never get an empty size.
            QVERIFY(res.get_page_width(page) > 0);
            QVERIFY(res.get_page_height(page) > 0);
            if (res.get_page(page, 120, main_view_slot))
                res.unlock_page(page);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::idle(res), 60000);
        // Links and text follow once nothing waits to be rendered.
        auto extracted = [&res, count] {
            for (int page = 0; page < count; ++page) {
                const bool drawn = ResourceManagerProbe::with_record(
                    res, page, [](PageData &record) { return !record.img[0].isNull(); });
                // Pages without an image are skipped; waiting for their links or text could run
                // into the timeout.
                if (drawn && (!res.get_links(page) || !res.get_text(page))) {
                    return false;
                }
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(extracted(), 60000);
        // Lets the cycle in progress finish.
        ResourceManagerProbe::stop_worker(res);
        // Read only after the render threads have ended, so no report can still be on its way.
        const QString reported = capture.text();

        for (int page = 0; page < count; ++page) {
            const bool drawn = ResourceManagerProbe::with_record(
                res, page, [](PageData &record) { return !record.img[0].isNull(); });
            // The newline ends the number: without it, a report for page 10 would also match page
            // 1.
            const bool failed = reported.contains(QString("failed to load page %1\n").arg(page)) ||
                                reported.contains(QString("failed to render page %1\n").arg(page));
            // Exactly one must hold: a page neither drawn nor reported fails, and so does one that
            // is both.
            QVERIFY2(drawn != failed, qPrintable(QString("page %1").arg(page)));
            if (drawn) {
                QVERIFY(res.get_links(page) != nullptr);
                QVERIFY(res.get_text(page) != nullptr);
            }
        }
        // The outline is read from a document of its own, and every
        // destination it names is looked up.
        auto outline_read = [&res] {
            // Null counts as not read yet, while an empty outline passes at once. The render
            // threads have already ended here, so the outline has to arrive without them.
            const std::vector<OutlineEntry> *outline = res.get_outline();
            return outline && std::none_of(outline->begin(), outline->end(),
                                           [](const OutlineEntry &e) { return e.pending; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(outline_read(), 60000);
    }

    void directory_is_not_a_document() {
        ResourceManager res(QDir::tempPath());
        QVERIFY(!res.is_valid());
        QCOMPARE(res.get_page_count(), 0);
    }
};

MORVALEN_TEST(TestDamagedFiles)
#include "test_damaged_files.moc"
