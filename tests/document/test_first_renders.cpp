#include "ResourceManagerProbe.h"
#include "document/OpenedDocument.h"
#include "document/PendingRenders.h"
#include "fixtures.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int wait_ms = 120000;

const QColor first_colour(30, 140, 60);
const QColor second_colour(200, 60, 40);
const QColor third_colour(40, 60, 200);

// Three pages of 600 × 800 points; page 2 (the one the tests look at) is
// filled with `colour`, the others white.
QByteArray coloured(const QColor &colour) {
    PdfBuilder pdf;
    pdf.page(600, 800).text(72, 100, 12, "zero");
    pdf.page(600, 800).text(72, 100, 12, "one");
    pdf.page(600, 800).rect(QRectF(0, 0, 600, 800), colour);
    return pdf.build();
}

bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Replaced in one step, as a build tool that renames its output does: an
// open finds one version or the other, never half of one.
bool replace_file(const QString &path, const QByteArray &bytes) {
    const QString beside = path + ".new";
    return write_bytes(beside, bytes) && std::rename(QFile::encodeName(beside).constData(),
                                                     QFile::encodeName(path).constData()) == 0;
}

bool near(const QColor &a, const QColor &b) {
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
           qAbs(a.blue() - b.blue()) <= 3;
}

// Page 2 takes Poppler seconds (100 000 filled rectangles), and Poppler asks
// its abort callback every few of them.
QByteArray slow_page_two() {
    PdfBuilder pdf;
    pdf.page(600, 800).text(72, 100, 12, "zero");
    pdf.page(600, 800).text(72, 100, 12, "one");
    pdf.page(600, 800);
    for (int i = 0; i < 100000; ++i) {
        pdf.rect(QRectF((i * 37) % 560, (i * 53) % 760, 30, 30),
                 QColor::fromHsv((i * 7) % 360, 200, 200));
    }
    return pdf.build();
}

QColor centre_of(const QImage &image) {
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

void request(ResourceManager &res, int page, int width, int slot = 0) {
    QVERIFY(res.get_page(page, width, ViewSlot(slot)));
    res.unlock_page(page);
}

// What a reload brought for a page: whether the new load's render threads
// had started when it was installed, and what the page's record held when
// the page was first announced after that.
struct AtInstall {
    int workers_started = -1;
    bool announced = false;
    int width[view_slot_count] = {};
    int rotation[view_slot_count] = {};
    QSize size[view_slot_count];
    bool inverted = false;
    QColor plain;
    QColor shown;
    QImage inverted_copy;
    bool thumbnail = false;
    bool queued = false;
};

// Records every install and the first announcement of `page` after it.
class InstallLog : public QObject {
public:
    InstallLog(ResourceManager &res, int page) {
        connect(&res, &ResourceManager::document_replaced, this, [this, &res] {
            AtInstall seen;
            seen.workers_started = ResourceManagerProbe::started_workers(res);
            installs.push_back(seen);
        });
        connect(&res, &ResourceManager::page_rendered, this, [this, &res, page](int rendered) {
            if (rendered != page || installs.empty() || installs.back().announced) {
                return;
            }
            AtInstall &seen = installs.back();
            seen.announced = true;
            ResourceManagerProbe::with_record(res, page, [&seen](PageData &r) {
                for (int k = 0; k < view_slot_count; ++k) {
                    seen.width[k] = r.img_width[k];
                    seen.rotation[k] = r.rotation[k];
                    seen.size[k] = r.shown_image(ViewSlot(k)).size();
                }
                seen.inverted = r.inverted_colors;
                seen.plain = centre_of(r.plain_image(main_view_slot));
                seen.shown = centre_of(r.shown_image(main_view_slot));
                seen.inverted_copy = r.inverted_copy(main_view_slot);
                seen.thumbnail = !r.shown_thumbnail().isNull();
            });
            seen.queued = ResourceManagerProbe::requests(res).count(page) > 0;
        });
    }
    bool announced() const { return !installs.empty() && installs.back().announced; }
    std::vector<AtInstall> installs;
};

// The start's opening, run on the test's thread: the document as it is
// handed over, the pages rendered from it after that, and a handoff of the
// test's own that delivers them when the test says so.
struct StartRendering {
    StartRendering(const QString &file, int page, int width) {
        FirstRenders renders;
        renders.pages.push_back({-1, main_view_slot, [width](float, float) { return width; }});
        std::shared_ptr<PendingRenders> rendered;
        open_and_render(file, {QByteArray()}, page, renders, [&](OpenedDocument &&handed) {
            opened = std::move(handed);
            rendered = opened.pending;
            return true;
        });
        if (rendered) {
            if (auto taken = rendered->take_if_ready()) {
                pages = *taken;
            }
        }
        opened.pending = pending;
    }
    void deliver() { pending->deliver(pages); }

    OpenedDocument opened;
    std::vector<OpenedDocument::Rendered> pages;
    std::shared_ptr<PendingRenders> pending = std::make_shared<PendingRenders>();
};

// Shows page 2 in the main slot at 300 px and in the presenter's preview
// slot at 150 px, as the layouts would, and waits for both images.
void show_page_two(ResourceManager &res) {
    res.collapse(0, 4, main_view_slot);
    RenderLog log(res);
    request(res, 2, 300, main_view_slot);
    request(res, 2, 150, preview_view_slot);
    QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::idle(res) && log.pages.count(2) >= 1, wait_ms);
    ResourceManagerProbe::with_record(res, 2, [](PageData &r) {
        QCOMPARE(r.img_width[main_view_slot], 300);
        QCOMPARE(r.img_width[preview_view_slot], 150);
    });
}

}  // namespace

// The pages rendered with an opening: at a reload the page on screen comes
// with the new document, from the new file; at start the start page comes
// from a rendering made beside the window.
class TestFirstRenders : public QObject {
    Q_OBJECT

private slots:
    void init() { QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms); }
    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms);
    }

    void reload_brings_the_page_on_screen_data() {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("inverted");
        QTest::newRow("upright") << 0 << false;
        QTest::newRow("a quarter turn") << 1 << false;
        QTest::newRow("upside down, inverted") << 2 << true;
        QTest::newRow("three quarters, inverted") << 3 << true;
    }

    // Rendered by the opener in every slot that showed it, turned and
    // coloured as the view shows it, from the rewritten file, while the new
    // load's render threads wait for it; nothing is left to queue for it.
    void reload_brings_the_page_on_screen() {
        QFETCH(int, rotation);
        QFETCH(bool, inverted);
        const QString file = test_support::scratch_dir() + "/first_renders_on_screen.pdf";
        QVERIFY(write_bytes(file, coloured(first_colour)));
        ResourceManager res(file);
        res.rotate(rotation, false);
        if (inverted) {
            res.toggle_invert_colors();
        }
        show_page_two(res);

        QVERIFY(write_bytes(file, coloured(second_colour)));
        InstallLog log(res, 2);
        res.load_in_background(file, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!res.is_loading() && log.announced(), wait_ms);
        QCOMPARE(log.installs.size(), size_t(1));
        const AtInstall &seen = log.installs.front();
        QCOMPARE(seen.workers_started, 0);
        const bool turned = rotation % 2 == 1;
        for (const auto &[slot, width] :
             {std::pair{main_view_slot, 300}, std::pair{preview_view_slot, 150}}) {
            QCOMPARE(seen.width[slot], width);
            QCOMPARE(seen.rotation[slot], rotation);
            const QSize expected =
                turned ? QSize(width, width * 600 / 800) : QSize(width, width * 800 / 600);
            QVERIFY2(
                qAbs(seen.size[slot].width() - expected.width()) <= 1 &&
                    qAbs(seen.size[slot].height() - expected.height()) <= 1,
                qPrintable(
                    QString("%1x%2").arg(seen.size[slot].width()).arg(seen.size[slot].height())));
        }
        QCOMPARE(seen.inverted, inverted);
        QVERIFY(near(seen.plain, second_colour));
        QVERIFY(seen.thumbnail);
        if (inverted) {
            QVERIFY(!seen.inverted_copy.isNull());
            QCOMPARE(seen.shown, centre_of(seen.inverted_copy));
            QVERIFY(!near(seen.shown, second_colour));
        } else {
            QVERIFY(near(seen.shown, second_colour));
        }
        QVERIFY(!seen.queued);
        // Fresh as it is: the next paint asks for nothing.
        request(res, 2, 300, main_view_slot);
        QCOMPARE(ResourceManagerProbe::requests(res).count(2), size_t(0));
    }

    // A second reload while the first is opened: only the latest file is
    // installed, once, with its own page; and a file rewritten after the
    // request is never shown with the page of another version.
    void reload_during_a_reload() {
        const QString file = test_support::scratch_dir() + "/first_renders_twice.pdf";
        QVERIFY(write_bytes(file, coloured(first_colour)));
        ResourceManager res(file);
        show_page_two(res);

        InstallLog log(res, 2);
        QVERIFY(write_bytes(file, coloured(second_colour)));
        res.load_in_background(file, QString());
        QVERIFY(write_bytes(file, coloured(third_colour)));
        res.load_in_background(file, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!res.is_loading() && log.announced(), wait_ms);
        QCOMPARE(log.installs.size(), size_t(1));
        QVERIFY(near(log.installs.front().shown, third_colour));

        // Rewritten between the request and the install: whichever version
        // the opener read, the page it brings is that version's, as the
        // render threads of the new load render it.
        res.load_in_background(file, QString());
        QVERIFY(replace_file(file, coloured(first_colour)));
        QTRY_VERIFY_WITH_TIMEOUT(!res.is_loading() && log.announced(), wait_ms);
        QCOMPARE(log.installs.size(), size_t(2));
        RenderLog rendered(res);
        request(res, 2, 200, main_view_slot);
        QTRY_VERIFY_WITH_TIMEOUT(rendered.pages.contains(2), wait_ms);
        const QColor from_load = ResourceManagerProbe::with_record(
            res, 2, [](PageData &r) { return centre_of(r.plain_image(main_view_slot)); });
        QVERIFY(near(log.installs.back().plain, from_load));
    }

    void replaced_while_its_page_renders_data() {
        QTest::addColumn<bool>("reload");
        QTest::newRow("by another reload") << true;
        QTest::newRow("by the end of the manager") << false;
    }

    // The new document is in while the opener still renders its page from
    // it: another reload, or the end, stops that rendering, and the document
    // is deleted once the opener's thread is done with it (cleanup() waits
    // for every thread).
    void replaced_while_its_page_renders() {
        QFETCH(bool, reload);
        const QString file = test_support::scratch_dir() + "/first_renders_slow.pdf";
        QVERIFY(write_bytes(file, coloured(first_colour)));
        auto res = std::make_unique<ResourceManager>(file);
        show_page_two(*res);
        QVERIFY(write_bytes(file, slow_page_two()));
        QSignalSpy replaced(res.get(), &ResourceManager::document_replaced);
        res->load_in_background(file, QString());
        QTRY_COMPARE_WITH_TIMEOUT(replaced.count(), 1, wait_ms);
        QCOMPARE(ResourceManagerProbe::started_workers(*res), 0);
        if (!reload) {
            res.reset();
            return;
        }
        QVERIFY(write_bytes(file, coloured(third_colour)));
        InstallLog log(*res, 2);
        res->load_in_background(file, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!res->is_loading(), wait_ms);
        // The page had no image of its own yet to bring along: the first
        // paint asks for it.
        request(*res, 2, 300);
        QTRY_VERIFY_WITH_TIMEOUT(log.announced(), wait_ms);
        QVERIFY(near(log.installs.back().shown, third_colour));
    }

    // Nothing is rendered for a document that stays locked; once it opens,
    // the page shown comes with it again.
    void locked_document() {
        const QString plain = test_support::scratch_dir() + "/first_renders_plain.pdf";
        QVERIFY(write_bytes(plain, coloured(first_colour)));
        const QString file = PdfBuilder::make_locked_copy(
            plain, test_support::scratch_dir() + "/first_renders_locked.pdf", "pw", "owner");
        QVERIFY(!file.isEmpty());
        ResourceManager res(file);
        QVERIFY(res.is_locked());

        InstallLog log(res, 2);
        res.load_in_background(file, "pw");
        QTRY_VERIFY_WITH_TIMEOUT(!res.is_loading(), wait_ms);
        QVERIFY(!res.is_locked());
        QCOMPARE(log.installs.size(), size_t(1));
        // There was no page on screen to bring: the render threads start
        // with the load.
        QCOMPARE(log.installs.back().workers_started, 1);
        show_page_two(res);

        res.load_in_background(file, "wrong");
        QTRY_VERIFY_WITH_TIMEOUT(!res.is_loading(), wait_ms);
        QVERIFY(res.is_locked());
        QCOMPARE(res.get_page_count(), 0);

        res.load_in_background(file, "pw");
        QTRY_VERIFY_WITH_TIMEOUT(!res.is_loading(), wait_ms);
        QCOMPARE(log.installs.size(), size_t(3));
        QVERIFY(!res.is_locked());
        QCOMPARE(res.get_page_count(), 3);
        // The locked load in between showed no page to render; the page of
        // the load before it is queued with the new one instead, its old
        // image drawn meanwhile.
        QCOMPARE(log.installs.back().workers_started, 1);
        QTRY_VERIFY_WITH_TIMEOUT(log.announced(), wait_ms);
        QCOMPARE(log.installs.back().width[main_view_slot], 300);
    }

    void start_page_arrives_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("after the load is made") << "after";
        QTest::newRow("before the load is made") << "before";
        QTest::newRow("after a reload") << "reloaded first";
    }

    // A start page rendered from the document after it was handed over
    // reaches the load through the event loop, is announced, and starts the
    // render threads, which wait for it; a load replaced first hands the
    // document over to the rendering instead.
    void start_page_arrives() {
        QFETCH(QString, when);
        const QString file = test_support::scratch_dir() + "/first_renders_start.pdf";
        QVERIFY(write_bytes(file, coloured(first_colour)));
        StartRendering start(file, 2, 240);
        QCOMPARE(start.pages.size(), size_t(1));
        QCOMPARE(start.pages.front().page, 2);
        QCOMPARE(start.pages.front().width, 240);
        QVERIFY(near(centre_of(start.pages.front().plain), first_colour));
        const qint64 ahead = start.pages.front().plain.cacheKey();

        if (when == "before") {
            start.deliver();
        }
        auto res =
            std::make_unique<ResourceManager>(start.opened, RenderSettings::from_config(), 2);
        start.opened.pending.reset();
        QCOMPARE(ResourceManagerProbe::started_workers(*res), 0);
        QSignalSpy announced(res.get(), &ResourceManager::page_rendered);
        if (when == "reloaded first") {
            res->load(file, QByteArray());
        }
        if (when != "before") {
            start.deliver();
        }
        // Only the test holds it once the load has taken the pages or
        // given them up.
        QTRY_VERIFY_WITH_TIMEOUT(start.pending.use_count() == 1, wait_ms);
        const qint64 key = ResourceManagerProbe::with_record(
            *res, 2, [](PageData &r) { return r.plain_image(main_view_slot).cacheKey(); });
        QCOMPARE(ResourceManagerProbe::started_workers(*res), 1);
        if (when == "reloaded first") {
            QVERIFY(key != ahead);
            QVERIFY(!announced.contains(QList<QVariant>{2}));
        } else {
            QCOMPARE(key, ahead);
            QVERIFY(announced.contains(QList<QVariant>{2}));
            ResourceManagerProbe::with_record(
                *res, 2, [](PageData &r) { QCOMPARE(r.img_width[main_view_slot], 240); });
            QVERIFY(ResourceManagerProbe::requests(*res).empty());
        }
        // The rendering thread is done with the document it was given.
        start.pending->finish();
        res.reset();
    }

    // Pages that are there when the first pages are queued are placed at
    // once; asked for before, nothing waits.
    void start_page_placed_before_the_first_paint() {
        const QString file = test_support::scratch_dir() + "/first_renders_placed.pdf";
        QVERIFY(write_bytes(file, coloured(first_colour)));
        StartRendering start(file, 2, 240);
        ResourceManager res(start.opened, RenderSettings::from_config(), 2);
        res.place_arrived_renders();
        QCOMPARE(ResourceManagerProbe::started_workers(res), 0);
        start.deliver();
        res.place_arrived_renders();
        QCOMPARE(ResourceManagerProbe::started_workers(res), 1);
        PageData *record = res.get_page(2, 240, main_view_slot);
        QVERIFY(record);
        QCOMPARE(record->get_width(main_view_slot), 240);
        res.unlock_page(2);
        QVERIFY(ResourceManagerProbe::requests(res).empty());
        start.pending->finish();
    }
};

MORVALEN_TEST(TestFirstRenders)
#include "test_first_renders.moc"
