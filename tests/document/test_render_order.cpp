#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include <QtTest>

#include <memory>

namespace {

constexpr int wait_ms = 120000;

// A page of `count` filled rectangles, with the abort callback asked every
// few: 100 000 of them take Poppler seconds.
void dense_page(PdfBuilder &pdf, int count) {
    pdf.page(600, 800);
    for (int i = 0; i < count; ++i) {
        pdf.rect(QRectF((i * 37) % 560, (i * 53) % 760, 30, 30),
                 QColor::fromHsv((i * 7) % 360, 200, 200));
    }
}

constexpr int slow_page = 100000;

// The first `slow` pages take seconds, the others (up to `pages`) nothing.
QString slow_first_pages(int slow, int pages) {
    PdfBuilder pdf;
    for (int i = 0; i < slow; ++i) {
        dense_page(pdf, slow_page);
    }
    for (int i = slow; i < pages; ++i) {
        pdf.page(600, 800).text(72, 100, 12, QString("fast %1").arg(i));
    }
    return fixtures::write(pdf, QString("order_slow_%1_of_%2.pdf").arg(slow).arg(pages));
}

RenderSettings with_threads(int threads) {
    RenderSettings settings = RenderSettings::from_config();
    settings.render_threads = threads;
    return settings;
}

void request(ResourceManager &res, int page, int width) {
    QVERIFY(res.get_page(page, width, main_view_slot));
    res.unlock_page(page);
}

bool has_image(ResourceManager &res, int page) {
    return ResourceManagerProbe::with_record(res, page,
                                             [](PageData &r) { return !r.img[0].isNull(); });
}

// Whether every started render thread of the pool holds a request.
bool all_busy(ResourceManager &res, int threads) {
    if (ResourceManagerProbe::started_workers(res) != threads) {
        return false;
    }
    for (const Worker *worker : ResourceManagerProbe::workers(res)) {
        if (worker->serving_page.load() < 0) {
            return false;
        }
    }
    return true;
}

// The pool grows only once its first thread has served a request: renders
// the quick page `page` and waits for it.
void open_pool(ResourceManager &res, int page) {
    RenderLog log(res);
    request(res, page, 100);
    QTRY_VERIFY_WITH_TIMEOUT(log.pages.contains(page), wait_ms);
}

}  // namespace

// The page under the view is the next one rendered, and links and text wait
// until no image does.
class TestRenderOrder : public QObject {
    Q_OBJECT

private slots:
    // A page that no longer is the one shown gives way through Poppler's
    // abort callback, though it stays inside the prefetch window.
    void rendering_gives_way_to_the_page_under_the_view() {
        const QString file = slow_first_pages(1, 5);
        QVERIFY(!file.isEmpty());
        ResourceManager res(file, with_threads(1));
        RenderLog log(res);
        fixtures::StderrCapture capture;
        request(res, 0, 600);
        QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::requests(res).empty(), wait_ms);

        // The view moves on to page 2; page 0 is still in its window.
        request(res, 2, 600);
        res.collapse(0, 4, main_view_slot);
        QTRY_VERIFY_WITH_TIMEOUT(!log.pages.isEmpty(), wait_ms);
        QCOMPARE(log.pages.first(), 2);
        QVERIFY(!has_image(res, 0));
        // A page given up is not a failure; asked again, it is rendered.
        QCOMPARE(capture.text(), QString());
        res.collapse(0, 0, main_view_slot);
        request(res, 0, 600);
        QTRY_VERIFY_WITH_TIMEOUT(log.pages.contains(0), wait_ms);
    }

    // With every thread of the pool busy, only the one farthest from the
    // page under the view gives way; what it had drawn is never stored, and
    // the others finish their pages.
    void one_thread_of_a_busy_pool_gives_way() {
        const QString file = slow_first_pages(2, 6);
        QVERIFY(!file.isEmpty());
        ResourceManager res(file, with_threads(2));
        open_pool(res, 5);
        RenderLog log(res);
        fixtures::StderrCapture capture;
        res.collapse(0, 1, main_view_slot);
        RenderRequest wanted;
        wanted.width[main_view_slot] = 600;
        ResourceManagerProbe::queue(res, {{0, wanted}, {1, wanted}});
        QTRY_VERIFY_WITH_TIMEOUT(all_busy(res, 2), wait_ms);

        request(res, 3, 600);
        res.collapse(0, 6, main_view_slot);
        QTRY_VERIFY_WITH_TIMEOUT(!log.pages.isEmpty(), wait_ms);
        QCOMPARE(log.pages.first(), 3);
        // Page 1 was nearer and goes on without being asked again.
        QTRY_VERIFY_WITH_TIMEOUT(log.pages.contains(1), wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::requests(res).empty() && !all_busy(res, 2),
                                 wait_ms);
        QVERIFY(!log.pages.contains(0));
        QVERIFY(!has_image(res, 0));
        QVERIFY(has_image(res, 1));
        QCOMPARE(capture.text(), QString());
    }

    // Queued at once, the page under the view is taken first whatever the
    // size of the pool: a quick page among slow ones arrives before them.
    void page_under_the_view_first_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("two threads") << 2;
        QTest::newRow("four threads") << 4;
    }
    void page_under_the_view_first() {
        QFETCH(int, threads);
        constexpr int pages = 11;
        constexpr int centre = 5;
        static const QString file = [] {
            PdfBuilder pdf;
            for (int i = 0; i < pages; ++i) {
                if (i == centre) {
                    pdf.page(600, 800).text(72, 100, 12, "centre");
                } else {
                    dense_page(pdf, 8000);
                }
            }
            return fixtures::write(pdf, "order_centre.pdf");
        }();
        QVERIFY(!file.isEmpty());
        ResourceManager res(file, with_threads(threads));
        RenderLog log(res);
        res.collapse(0, pages - 1, main_view_slot);
        QCOMPARE(ResourceManagerProbe::center_page(res), centre);
        std::map<int, RenderRequest> all;
        for (int p = 0; p < pages; ++p) {
            all[p].width[main_view_slot] = 300;
        }
        ResourceManagerProbe::queue(res, all);
        QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), pages, wait_ms);
        QCOMPARE(log.pages.first(), centre);
        // Once the first page is served, the pool grows to what the queue
        // asks for.
        QCOMPARE(ResourceManagerProbe::started_workers(res), threads);
        for (int p = 0; p < pages; ++p) {
            QVERIFY(has_image(res, p));
        }
    }

    // A one-page document starts one render thread, however many slots ask.
    void one_page_one_thread() {
        const QString file = fixtures::write(PdfBuilder::numbered(1), "order_one_page.pdf");
        ResourceManager res(file, with_threads(4));
        RenderLog log(res);
        for (int slot = 0; slot < view_slot_count; ++slot) {
            QVERIFY(res.get_page(0, 200 + slot, ViewSlot(slot)));
            res.unlock_page(0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), int(view_slot_count), wait_ms);
        QCOMPARE(ResourceManagerProbe::started_workers(res), 1);
    }

    // A reload, and the end of the manager, while every thread of the pool
    // is inside a slow page: the old threads stop and are reaped, and nothing
    // of the old load is announced after the reload.
    void reload_and_shutdown_during_renders_on_all_threads() {
        constexpr int threads = 4;
        const QString file = slow_first_pages(threads, threads + 2);
        QVERIFY(!file.isEmpty());
        std::map<int, RenderRequest> slow;
        for (int p = 0; p < threads; ++p) {
            slow[p].width[main_view_slot] = 600;
        }
        auto res = std::make_unique<ResourceManager>(file, with_threads(threads));
        open_pool(*res, threads);
        auto old_log = std::make_unique<RenderLog>(*res);
        res->collapse(0, threads - 1, main_view_slot);
        ResourceManagerProbe::queue(*res, slow);
        QTRY_VERIFY_WITH_TIMEOUT(all_busy(*res, threads), wait_ms);

        res->load(file, QByteArray());
        RenderLog log(*res);
        request(*res, threads + 1, 300);
        QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{threads + 1}, wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms);
        QCoreApplication::processEvents();
        QCOMPARE(old_log->pages, QList<int>());

        open_pool(*res, threads);
        res->collapse(0, threads - 1, main_view_slot);
        ResourceManagerProbe::queue(*res, slow);
        QTRY_VERIFY_WITH_TIMEOUT(all_busy(*res, threads), wait_ms);
        res.reset();
        QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms);
    }

    // Pages rendered while others waited get their links and text once the
    // queue is empty.
    void text_of_every_rendered_page_follows() {
        const QString file = fixtures::write(PdfBuilder::numbered(6), "order_text.pdf");
        QVERIFY(!file.isEmpty());
        ResourceManager res(file);
        RenderLog log(res);
        for (int p = 0; p < 6; ++p) {
            request(res, p, 300);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), 6, wait_ms);
        for (int p = 0; p < 6; ++p) {
            QTRY_VERIFY_WITH_TIMEOUT(res.get_text(p) != nullptr, wait_ms);
            QVERIFY(res.get_links(p) != nullptr);
            QVERIFY(!res.get_text(p)->isEmpty());
        }
    }
};

MORVALEN_TEST(TestRenderOrder)
#include "test_render_order.moc"
