#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Generous bounds on waits for render threads; nothing depends on how long
// the work actually takes.
constexpr int wait_ms = 120000;

// Page 0 takes Poppler seconds (100 000 filled rectangles), page 1 nothing.
// Poppler asks its abort callback every few drawing operations here.
QString slow_fixture() {
    PdfBuilder pdf;
    pdf.page(600, 800);
    for (int i = 0; i < 100000; ++i) {
        pdf.rect(QRectF((i * 37) % 560, (i * 53) % 760, 30, 30),
                 QColor::fromHsv((i * 7) % 360, 200, 200));
    }
    pdf.page(600, 800).text(72, 100, 12, "fast");
    return fixtures::write(pdf, "reload_slow.pdf");
}

// The same shape, but page 0 is a tiling pattern that Poppler paints cell by
// cell without asking its abort callback: a second or more of work that
// cannot be cut short.
QString unstoppable_fixture() {
    PdfBuilder pdf;
    pdf.page(600, 800).tiling(QRectF(0, 0, 600, 800), 0.25, QColor(200, 40, 40));
    pdf.page(600, 800).text(72, 100, 12, "fast");
    return fixtures::write(pdf, "reload_unstoppable.pdf");
}

void request(ResourceManager &res, int page, int width, int slot = 0) {
    QVERIFY(res.get_page(page, width, ViewSlot(slot)));
    res.unlock_page(page);
}

// Pages announced by the manager, whichever load rendered them: made before a
// reload, it also hears what the new load renders before anyone asks.
class ManagerLog : public QObject {
public:
    explicit ManagerLog(ResourceManager &res) {
        connect(&res, &ResourceManager::page_rendered, this, [this](int page) { pages << page; });
    }
    QList<int> pages;
};

// Queues page 0 and waits until the worker has taken it off the queue: its
// cycle, and the rendering, has begun.
void start_render(ResourceManager &res) {
    request(res, 0, 600);
    QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::requests(res).empty(), wait_ms);
}

qint64 key_of(ResourceManager &res, int page, int slot) {
    return ResourceManagerProbe::with_record(
        res, page, [slot](PageData &r) { return r.img[slot].cacheKey(); });
}

bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_bytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An AES-128 (revision 4) copy, whose passwords are PDFDocEncoding bytes.
QString aes128_copy(const QString &source, const QString &target, const QString &password) {
    QProcess qpdf;
    qpdf.start("qpdf",
               {"--encrypt", password, "owner", "128", "--use-aes=y", "--", source, target});
    const bool done = qpdf.waitForFinished(60000) && qpdf.exitStatus() == QProcess::NormalExit &&
                      (qpdf.exitCode() == 0 || qpdf.exitCode() == 3);
    return done ? target : QString();
}

}  // namespace

// Loading again while the render thread is busy: a reload or the end of the
// manager never waits for a slow page, the old load is deleted once its thread
// is done, and the pages keep their old images until the new ones come.
class TestReload : public QObject {
    Q_OBJECT

    QString slow;
    QString unstoppable;
    QString six;

private slots:
    void initTestCase() {
        slow = slow_fixture();
        unstoppable = unstoppable_fixture();
        six = fixtures::write(PdfBuilder::numbered(6), "reload_six.pdf");
        QVERIFY(!slow.isEmpty() && !unstoppable.isEmpty() && !six.isEmpty());
    }

    // Every test starts and ends with no render thread left behind.
    void init() { QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms); }
    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms);
    }

    void reload_stops_a_slow_render() {
        ResourceManager res(slow);
        RenderLog old_log(res);
        start_render(res);

        fixtures::StderrCapture capture;
        res.load(res.get_file(), QByteArray());
        // The new load serves at once.
        RenderLog log(res);
        request(res, 1, 300);
        QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{1}, wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms);
        QCoreApplication::processEvents();
        // A stopped rendering is neither announced nor reported as a failure.
        QCOMPARE(old_log.pages, QList<int>());
        QCOMPARE(capture.text(), QString());
    }

    void end_stops_a_slow_render() {
        auto res = std::make_unique<ResourceManager>(slow);
        RenderLog log(*res);
        start_render(*res);

        fixtures::StderrCapture capture;
        res.reset();
        // The page takes seconds and the manager gives its thread a fraction
        // of that before leaving it behind: none left means Poppler stopped
        // when it was asked to.
        QCOMPARE(ResourceManager::render_threads_left(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(log.pages, QList<int>());
        QCOMPARE(capture.text(), QString());
    }

    void unstoppable_page_is_left_behind_data() {
        QTest::addColumn<bool>("reload");
        QTest::newRow("reload") << true;
        QTest::newRow("end of the manager") << false;
    }

    void unstoppable_page_is_left_behind() {
        QFETCH(bool, reload);
        auto res = std::make_unique<ResourceManager>(unstoppable);
        RenderLog old_log(*res);
        start_render(*res);

        if (reload) {
            res->load(res->get_file(), QByteArray());
            // Not waited for: still inside Poppler (the old load's idle
            // model reader returns within moments).
            QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 1, wait_ms);
            // The new document opened at once and renders beside it.
            QCOMPARE(res->get_page_count(), 2);
            RenderLog log(*res);
            request(*res, 1, 300);
            QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{1}, wait_ms);
        } else {
            res.reset();
            QCOMPARE(ResourceManager::render_threads_left(), 1);
        }
        // It ends on its own and is deleted then (under AddressSanitizer: without
        // touching anything of the manager or the new load).
        QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms);
        QCoreApplication::processEvents();
        QCOMPARE(old_log.pages, QList<int>());
        res.reset();
    }

    // A build that rewrites the file in place (and fails half-way) does not
    // change the open document: pages rendered and text read afterwards are
    // those of the file as it was opened, read by the render thread and by
    // the model reader alike, and nothing fails.
    void rewritten_file_leaves_the_open_document() {
        const QString file = test_support::scratch_dir() + "/reload_rewritten.pdf";
        const QByteArray six_pages = read_bytes(six);
        QVERIFY(write_bytes(file, six_pages));
        ResourceManager res(file);
        QVERIFY(write_bytes(file, six_pages.left(six_pages.size() / 3)));

        fixtures::StderrCapture capture;
        RenderLog log(res);
        request(res, 4, 200);
        QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{4}, wait_ms);
        QSignalSpy ready(&res, &ResourceManager::page_model_ready);
        QVERIFY(!res.need_text(5));
        QTRY_VERIFY_WITH_TIMEOUT(ready.contains(QList<QVariant>{5}), wait_ms);
        const PageText text = res.get_text(5);
        QVERIFY(text && !text->isEmpty());
        QCOMPARE(capture.text(), QString());
    }

    // Three reloads in a row while page 0 renders slowly: each stops the one
    // before, and the last one serves.
    void reloads_in_a_row() {
        ResourceManager res(slow);
        for (int i = 0; i < 3; ++i) {
            start_render(res);
            res.load(res.get_file(), QByteArray());
        }
        RenderLog log(res);
        request(res, 1, 300);
        QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{1}, wait_ms);
    }

    void old_images_stay_until_rendered_again() {
        const QString file = test_support::scratch_dir() + "/reload_rebuilt.pdf";
        const QByteArray six_pages = read_bytes(six);
        QVERIFY(write_bytes(file, six_pages));
        ResourceManager res(file);
        RenderLog log(res);
        request(res, 0, 300);
        request(res, 4, 200, 2);
        QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), 2, wait_ms);
        const qint64 page0 = key_of(res, 0, 0);
        const qint64 page4 = key_of(res, 4, 2);
        QVERIFY(page0 != 0 && page4 != 0);
        // The view is on page 2, which has no image: a reload queues
        // nothing by itself, and page 0 keeps its old image until it is asked
        // for.
        res.collapse(0, 5, main_view_slot);

        // The build tool rewrites the file: empty first, then complete.
        QVERIFY(write_bytes(file, QByteArray()));
        res.load(file, QByteArray());
        QCOMPARE(res.get_page_count(), 0);
        QVERIFY(write_bytes(file, six_pages));
        ManagerLog fresh(res);
        res.load(file, QByteArray());
        QCOMPARE(res.get_page_count(), 6);
        QVERIFY(ResourceManagerProbe::requests(res).empty());

        // Shown as the fallback, stale, so that the page is rendered anew.
        PageData *record = res.get_page(0, 300, main_view_slot);
        QVERIFY(record);
        QImage *shown = record->get_image(main_view_slot);
        QVERIFY(shown);
        QCOMPARE(shown->cacheKey(), page0);
        QCOMPARE(record->get_width(main_view_slot), 0);
        res.unlock_page(0);
        QCOMPARE(key_of(res, 4, 2), page4);
        QCOMPARE(ResourceManagerProbe::rendered(res, 2), (std::set<int>{4}));

        // Nothing else asked for it: the stale image queued it.
        QTRY_COMPARE_WITH_TIMEOUT(fresh.pages, QList<int>{0}, wait_ms);
        ResourceManagerProbe::with_record(res, 0, [&](PageData &r) {
            QCOMPARE(r.img_width[0], 300);
            QVERIFY(r.img[0].cacheKey() != page0);
        });

        // Fewer pages: only those that are still there keep theirs.
        QVERIFY(write_bytes(
            file, read_bytes(fixtures::write(PdfBuilder::numbered(3), "reload_three.pdf"))));
        res.load(file, QByteArray());
        QCOMPARE(res.get_page_count(), 3);
        QVERIFY(key_of(res, 0, 0) != 0);
        QCOMPARE(ResourceManagerProbe::rendered(res, 2), std::set<int>());

        // Another file shows nothing of this one.
        res.set_file(six);
        res.load(six, QByteArray());
        QCOMPARE(key_of(res, 0, 0), qint64(QImage().cacheKey()));
        QCOMPARE(ResourceManagerProbe::rendered(res, 0), std::set<int>());
    }

    // The page a reload finds on screen at the same size is queued with the
    // load itself, at the width it was shown at; a page whose size changed
    // waits for the layout to ask.
    void page_on_screen_is_queued_with_the_load() {
        const QString file = test_support::scratch_dir() + "/reload_on_screen.pdf";
        QVERIFY(write_bytes(file, read_bytes(six)));
        ResourceManager res(file);
        res.collapse(0, 4, main_view_slot);  // as a layout on page 2 would
        RenderLog before(res);
        request(res, 2, 300);
        QTRY_COMPARE_WITH_TIMEOUT(before.pages, QList<int>{2}, wait_ms);

        ManagerLog log(res);
        res.load(file, QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{2}, wait_ms);
        ResourceManagerProbe::with_record(res, 2,
                                          [](PageData &r) { QCOMPARE(r.img_width[0], 300); });

        // Page 2 twice as wide now.
        PdfBuilder wider = PdfBuilder::numbered(2);
        wider.page(1190, 842).text(72, 100, 12, "wide");
        QVERIFY(write_bytes(file, wider.build()));
        res.load(file, QByteArray());
        RenderLog after(res);
        request(res, 0, 300);
        QTRY_VERIFY_WITH_TIMEOUT(after.pages.contains(0), wait_ms);
        QCOMPARE(after.pages, QList<int>{0});
    }

    // The page on screen may be one Poppler cannot be stopped on; the outline
    // and its named destinations do not wait for it.
    void outline_does_not_wait_for_the_page_on_screen() {
        const QString file = test_support::scratch_dir() + "/reload_outline_slow.pdf";
        PdfBuilder plain;
        plain.page(600, 800).text(72, 100, 12, "first").page(600, 800);
        QVERIFY(write_bytes(file, plain.build()));
        ResourceManager res(file);
        RenderLog before(res);
        request(res, 0, 300);
        QTRY_COMPARE_WITH_TIMEOUT(before.pages, QList<int>{0}, wait_ms);

        PdfBuilder rebuilt;
        rebuilt.page(600, 800).tiling(QRectF(0, 0, 600, 800), 0.25, Qt::red).page(600, 800);
        rebuilt.destination("second", 1, 0, 0)
            .outline("Start", 0, 0, 0)
            .outline_named("Second", "second");
        QVERIFY(write_bytes(file, rebuilt.build()));
        // The view on page 1, which has no image: the load queues nothing,
        // and the render thread is idle until page 0 is asked for below.
        res.collapse(1, 1, main_view_slot);
        res.load(file, QByteArray());
        RenderLog log(res);
        auto resolved = [&res] {
            const std::vector<OutlineEntry> *outline = res.get_outline();
            return outline && outline->size() == 2 && !(*outline)[1].pending;
        };
        {
            // Held, the render thread's lock stands for a page that never
            // ends: page 0 is taken and waits inside its rendering.
            std::lock_guard<std::mutex> busy(ResourceManagerProbe::doc_mutex(res));
            request(res, 0, 300);
            QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::requests(res).empty(), wait_ms);
            QTRY_VERIFY_WITH_TIMEOUT(resolved(), wait_ms);
            // Both arrived while page 0 is still being rendered.
            ResourceManagerProbe::with_record(res, 0,
                                              [](PageData &r) { QCOMPARE(r.img_width[0], 0); });
            QCOMPARE((*res.get_outline())[0].title, QString("Start"));
            QCOMPARE((*res.get_outline())[1].page, 2);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{0}, wait_ms);
    }

    void typed_passwords_data() {
        QTest::addColumn<QString>("encryption");  // "aes256" or "aes128"
        QTest::addColumn<QString>("set");         // the file's password
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QByteArray>("bytes");  // what get_password() gives

        const QString umlauts = QString::fromUtf8("p\u00e4ssw\u00f6rd");
        QTest::newRow("ASCII, AES-256") << "aes256"
                                        << "secret"
                                        << "secret" << true << QByteArray("secret");
        QTest::newRow("non-ASCII, AES-256: UTF-8 bytes")
            << "aes256" << umlauts << umlauts << true << umlauts.toUtf8();
        QTest::newRow("non-ASCII, AES-128: Latin-1 bytes")
            << "aes128" << umlauts << umlauts << true << umlauts.toLatin1();
        QTest::newRow("wrong non-ASCII password")
            << "aes256" << umlauts << QString::fromUtf8("w\u00f6rd") << false
            << QString::fromUtf8("w\u00f6rd").toUtf8();
        QTest::newRow("empty entry") << "aes256"
                                     << "secret" << QString() << false << QByteArray();
        // Poppler 22.12 smashes its stack on longer AES-256 passwords.
        QTest::newRow("200 bytes")
            << "aes256"
            << "secret" << QString(200, 'x') << false << QByteArray(127, 'x');
    }

    void typed_passwords() {
        QFETCH(QString, encryption);
        QFETCH(QString, set);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        QFETCH(QByteArray, bytes);
        const QString target = test_support::scratch_dir() + "/reload_locked_" + encryption + "_" +
                               QString::number(qHash(set)) + ".pdf";
        const QString locked = encryption == "aes256"
                                   ? PdfBuilder::make_locked_copy(six, target, set, "owner")
                                   : aes128_copy(six, target, set);
        QVERIFY(!locked.isEmpty());

        ResourceManager res(locked);
        QVERIFY(res.is_locked());
        QCOMPARE(res.get_password(), QByteArray());
        res.load_with_password(locked, typed);
        QCOMPARE(!res.is_locked(), opens);
        QCOMPARE(res.get_page_count(), opens ? 6 : 0);
        QCOMPARE(res.get_password(), bytes);
    }
};

MORVALEN_TEST(TestReload)

#include "test_reload.moc"
