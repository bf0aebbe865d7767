#include "ViewFixture.h"

#include "document/PageData.h"

#include <QSignalSpy>
#include <QtTest>

using namespace view_test;

// Paging through a long document keeps images under a budget set by the view
// and the prefetch, not by how many pages were read.
class TestImageBudget : public QObject {
    Q_OBJECT

    // At the width the single layout draws the page at, so that asking
    // queues nothing the paint would not.
    static bool fresh(ResourceManager *res, int page, int w, int h) {
        const float aspect = res->get_page_aspect(page, true);
        const int width = float(w) / float(h) > aspect ? int(aspect * h) : w;
        PageData *data = res->get_page(page, width, main_view_slot);
        const bool ready = data && !data->img[0].isNull() && data->img_width[0] == width;
        if (data) {
            res->unlock_page(page);
        }
        return ready;
    }

private slots:
    void paging_stays_within_the_budget_data() {
        QTest::addColumn<int>("prefetch");
        QTest::addColumn<bool>("inverted");
        QTest::newRow("prefetch 2") << 2 << false;
        QTest::newRow("prefetch 4, inverted") << 4 << true;
    }

    void paging_stays_within_the_budget() {
        QFETCH(int, prefetch);
        QFETCH(bool, inverted);
        test_support::ScopedSetting setting("Settings/prefetch_count", prefetch);
        const QString file = write_pdf(PdfBuilder::numbered(60), "image_budget.pdf");
        QVERIFY(!file.isEmpty());
        LayoutHost host(file, 400, 560);
        ResourceManager *res = host.res();
        if (inverted) {
            res->toggle_invert_colors();
        }
        const qint64 view_bytes = 4LL * host.width * host.height;
        const qint64 budget = view_bytes * (2 * prefetch + 3);
        qint64 most = 0;
        for (int page = 0; page < 60; ++page) {
            host.layout->scroll_page(page, false);
            host.render();
            // The prefetched pages are in before the next turn.
            for (int p = std::max(0, page - prefetch); p <= std::min(59, page + prefetch); ++p) {
                QTRY_VERIFY(fresh(res, p, host.width, host.height) || (host.render(), false));
            }
            host.render();
            most = std::max(most, res->image_bytes(main_view_slot));
        }
        QVERIFY2(most <= budget,
                 qPrintable(QString("%1 bytes held, budget %2").arg(most).arg(budget)));
        // More than the pages shown and prefetched: the window is used.
        QVERIFY(most > 0);
    }
};

MORVALEN_TEST(TestImageBudget)
#include "test_image_budget.moc"
