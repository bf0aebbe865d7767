#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include <QtTest>

namespace {

constexpr int wait_ms = 120000;

// Page 0 takes Poppler seconds (100 000 filled rectangles, with the abort
// callback asked every few), the others nothing.
QString slow_first_page() {
    PdfBuilder pdf;
    pdf.page(600, 800);
    for (int i = 0; i < 100000; ++i) {
        pdf.rect(QRectF((i * 37) % 560, (i * 53) % 760, 30, 30),
                 QColor::fromHsv((i * 7) % 360, 200, 200));
    }
    for (int i = 1; i < 5; ++i) {
        pdf.page(600, 800).text(72, 100, 12, QString("fast %1").arg(i));
    }
    return fixtures::write(pdf, "order_slow.pdf");
}

void request(ResourceManager &res, int page, int width) {
    QVERIFY(res.get_page(page, width, main_view_slot));
    res.unlock_page(page);
}

class RenderLog : public QObject {
public:
    explicit RenderLog(ResourceManager &res) {
        connect(&res, &ResourceManager::page_rendered, this, [this](int page) { pages << page; });
    }
    QList<int> pages;
};

}  // namespace

// The page under the view is the next one rendered, and links and text wait
// until no image does.
class TestRenderOrder : public QObject {
    Q_OBJECT

private slots:
    // A page that no longer is the one shown gives way through Poppler's
    // abort callback, though it stays inside the prefetch window.
    void rendering_gives_way_to_the_page_under_the_view() {
        const QString file = slow_first_page();
        QVERIFY(!file.isEmpty());
        ResourceManager res(file);
        RenderLog log(res);
        fixtures::StderrCapture capture;
        request(res, 0, 600);
        QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::requests(res).empty(), wait_ms);

        // The view moves on to page 2; page 0 is still in its window.
        request(res, 2, 600);
        res.collapse(0, 4, main_view_slot);
        QTRY_VERIFY_WITH_TIMEOUT(!log.pages.isEmpty(), wait_ms);
        QCOMPARE(log.pages.first(), 2);
        QVERIFY(ResourceManagerProbe::with_record(res, 0,
                                                  [](PageData &r) { return r.img[0].isNull(); }));
        // A page given up is not a failure; asked again, it is rendered.
        QCOMPARE(capture.text(), QString());
        res.collapse(0, 0, main_view_slot);
        request(res, 0, 600);
        QTRY_VERIFY_WITH_TIMEOUT(log.pages.contains(0), wait_ms);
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
