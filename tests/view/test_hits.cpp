#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/HitStore.h"
#include "view/PresenterLayout.h"
#include "view/SingleLayout.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <memory>
#include <utility>

namespace {

// A layout that tells which hit is current: (page, index in its list).
template <class Base>
class HitProbe : public Base {
public:
    using Base::Base;
    QString current_hit() const {
        return QString("%1:%2").arg(this->hits.get_page()).arg(this->hits.get_index());
    }
};
using HitLayout = HitProbe<SingleLayout>;

// Rectangles told apart by their left edge.
QRectF hit_rect(int i) {
    return QRectF(50 + 60 * i, 100, 40, 20);
}

QList<QRectF> *hit_list(std::initializer_list<int> rects) {
    auto *list = new QList<QRectF>;
    for (int i : rects) {
        list->append(hit_rect(i));
    }
    return list;
}

// Ten pages, the layout over them with a store of the test's own.
struct HitHost {
    HitHost()
        : res(new ResourceManager(view_test::write_pdf(PdfBuilder::numbered(10), "hits-ten.pdf"))),
          layout(new HitLayout(res.get(), main_view_slot, 0)) {
        layout->set_hit_store(&store);
        layout->set_update_callback([this](int page, bool changed) {
            if (changed) {
                layout->scroll_page(page, false);
            }
        });
        layout->resize(600, 848);
    }
    // Two hits on each of the pages given.
    void fill(const QList<int> &pages) {
        for (int page : pages) {
            store.insert(page, hit_list({0, 1}));
        }
    }

    HitStore store;
    std::unique_ptr<ResourceManager> res;
    std::unique_ptr<HitLayout> layout;
};

}  // namespace

// Navigation among the hits of a store the test fills: the first hit from
// the current page, steps, off-screen steps, and a list replaced under the
// current hit.
class TestHits : public QObject {
    Q_OBJECT

private slots:
    void goto_first_hit_data();
    void goto_first_hit();
    void step_hit_data();
    void step_hit();
    void advance_invisible_hit_data();
    void advance_invisible_hit();
    void invisible_step_after_a_replacement_data();
    void invisible_step_after_a_replacement();
    void list_replaced_under_the_current_hit_data();
    void list_replaced_under_the_current_hit();
    void current_hit_drawn_green_after_a_replacement();
    void adopt_state_takes_the_hit();
};

void TestHits::goto_first_hit_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("hit");
    QTest::newRow("5 forward") << 5 << true << "8:0";
    QTest::newRow("5 backward") << 5 << false << "3:1";
    QTest::newRow("9 forward wraps") << 9 << true << "3:0";
    QTest::newRow("9 backward") << 9 << false << "8:1";
    QTest::newRow("2 forward") << 2 << true << "3:0";
    QTest::newRow("2 backward wraps") << 2 << false << "8:1";
    QTest::newRow("on 3 forward") << 3 << true << "3:0";
    QTest::newRow("on 3 backward") << 3 << false << "3:1";
    QTest::newRow("on 8 backward") << 8 << false << "8:1";
}

// Hits on pages 3 and 8: the first hit in the search direction from the
// current page, wrapping; the page left is recorded in the jump list.
void TestHits::goto_first_hit() {
    QFETCH(int, from);
    QFETCH(bool, forward);
    QFETCH(QString, hit);
    HitHost host;
    host.fill({3, 8});
    host.store.set_search_forward(forward);
    host.layout->scroll_page(from, false);

    host.layout->goto_first_hit();
    QCOMPARE(host.layout->current_hit(), hit);
    const int page = hit.section(':', 0, 0).toInt();
    QCOMPARE(host.layout->get_page(), page);
    if (page != from) {
        QCOMPARE(host.res->jump_back(page), from);
    }
}

void TestHits::step_hit_data() {
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<bool>("forward");  // of the search
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("keys");  // n: next hit, p: previous hit
    QTest::addColumn<QString>("hits");  // after goto_first_hit, then after each key
    QTest::newRow("forward, next wraps") << QList<int>{3, 8} << true << 0 << "nnnn"
                                         << "3:0 3:1 8:0 8:1 3:0";
    QTest::newRow("forward, previous wraps") << QList<int>{3, 8} << true << 0 << "ppp"
                                             << "3:0 8:1 8:0 3:1";
    // In a backward search "next" goes toward earlier hits.
    QTest::newRow("backward, next goes back and wraps") << QList<int>{3, 8} << false << 9 << "nnnn"
                                                        << "8:1 8:0 3:1 3:0 8:1";
    QTest::newRow("backward, previous goes on and wraps")
        << QList<int>{3, 8} << false << 5 << "pppnn"
        << "3:1 8:0 8:1 3:0 8:1 8:0";
    QTest::newRow("one page, both ways") << QList<int>{4} << true << 0 << "nnpp"
                                         << "4:0 4:1 4:0 4:1 4:0";
}

void TestHits::step_hit() {
    QFETCH(QList<int>, pages);
    QFETCH(bool, forward);
    QFETCH(int, from);
    QFETCH(QString, keys);
    QFETCH(QString, hits);
    HitHost host;
    host.fill(pages);
    host.store.set_search_forward(forward);
    host.layout->scroll_page(from, false);
    host.layout->goto_first_hit();
    QStringList seen{host.layout->current_hit()};
    for (QChar key : keys) {
        host.layout->advance_hit(key == 'n');
        seen << host.layout->current_hit();
        // The view follows the hit.
        QCOMPARE(host.layout->get_page(), seen.last().section(':', 0, 0).toInt());
    }
    QCOMPARE(seen.join(' '), hits);
}

void TestHits::advance_invisible_hit_data() {
    QTest::addColumn<bool>("forward");  // of the search
    QTest::addColumn<QString>("keys");  // n: next invisible hit, p: previous
    QTest::addColumn<QString>("hits");  // from the first hit on page 5, then after each key
    QTest::newRow("forward search, next") << true << "nn"
                                          << "5:0 9:0 2:0";
    QTest::newRow("forward search, previous") << true << "pp"
                                              << "5:0 2:1 9:1";
    QTest::newRow("backward search, next") << false << "nn"
                                           << "5:1 2:1 9:1";
    QTest::newRow("backward search, previous") << false << "pp"
                                               << "5:1 9:0 2:0";
}

// Every hit of the shown page is visible: the step goes to the neighbouring
// page with hits, wrapping.
void TestHits::advance_invisible_hit() {
    QFETCH(bool, forward);
    QFETCH(QString, keys);
    QFETCH(QString, hits);
    HitHost host;
    host.fill({2, 5, 9});
    host.store.set_search_forward(forward);
    host.layout->scroll_page(5, false);
    host.layout->goto_first_hit();
    QStringList seen{host.layout->current_hit()};
    for (QChar key : keys) {
        host.layout->advance_invisible_hit(key == 'n');
        seen << host.layout->current_hit();
        QCOMPARE(host.layout->get_page(), seen.last().section(':', 0, 0).toInt());
    }
    QCOMPARE(seen.join(' '), hits);
}

void TestHits::invisible_step_after_a_replacement_data() {
    QTest::addColumn<QString>("layout");
    QTest::newRow("single") << "single";
    QTest::newRow("presenter") << "presenter";
}

// The single and presenter layouts stand on the last hit of the shown page
// before they step off it; a list of that page replaced since must not turn
// that back into the hit found again, or the step stays on the page.
void TestHits::invisible_step_after_a_replacement() {
    QFETCH(QString, layout);
    HitHost host;
    std::unique_ptr<Layout> probe;
    auto current = [&] {
        return layout == "single"
                   ? static_cast<HitProbe<SingleLayout> *>(probe.get())->current_hit()
                   : static_cast<HitProbe<PresenterLayout> *>(probe.get())->current_hit();
    };
    if (layout == "single") {
        probe.reset(new HitProbe<SingleLayout>(host.res.get(), main_view_slot, 0));
    } else {
        probe.reset(new HitProbe<PresenterLayout>(host.res.get(), 0));
    }
    probe->set_hit_store(&host.store);
    probe->set_update_callback([&](int page, bool changed) {
        if (changed) {
            probe->scroll_page(page, false);
        }
    });
    probe->resize(1200, 848);
    host.fill({2, 5, 9});
    probe->scroll_page(5, false);
    probe->goto_first_hit();
    QCOMPARE(current(), QString("5:0"));

    host.store.insert(5, hit_list({7, 0, 1}));
    probe->advance_invisible_hit(true);
    QCOMPARE(current(), QString("9:0"));
    QCOMPARE(probe->get_page(), 9);
}

void TestHits::list_replaced_under_the_current_hit_data() {
    QTest::addColumn<QList<int>>("replacement");  // rectangles of the new list of page 4
    QTest::addColumn<bool>("next");
    QTest::addColumn<QString>("hit");
    QTest::addColumn<int>("rect");  // the rectangle the hit names; -1 on page 7
    // The current hit is the second rectangle (1) of page 4; page 7 has one.
    QTest::newRow("grown in front, next") << QList<int>{5, 0, 1, 2} << true << "4:3" << 2;
    QTest::newRow("grown in front, previous") << QList<int>{5, 0, 1, 2} << false << "4:1" << 0;
    QTest::newRow("shrunk in front, next") << QList<int>{1, 2} << true << "4:1" << 2;
    QTest::newRow("shrunk in front, previous") << QList<int>{1, 2} << false << "7:0" << -1;
    // The hit itself is gone: the position stands before the page's hits.
    QTest::newRow("current gone, next") << QList<int>{0, 2} << true << "4:0" << 0;
    QTest::newRow("current gone, previous") << QList<int>{0, 2} << false << "7:0" << -1;
}

// A second list arriving for the current hit's page, then N: the current hit
// is found again in the new list by its rectangle, never followed as an
// index into the one deleted.
void TestHits::list_replaced_under_the_current_hit() {
    QFETCH(QList<int>, replacement);
    QFETCH(bool, next);
    QFETCH(QString, hit);
    QFETCH(int, rect);
    HitHost host;
    host.store.insert(4, hit_list({0, 1, 2}));
    host.store.insert(7, hit_list({9}));
    host.layout->goto_first_hit();
    host.layout->advance_hit(true);
    QCOMPARE(host.layout->current_hit(), QString("4:1"));

    auto *list = new QList<QRectF>;
    for (int i : replacement) {
        list->append(hit_rect(i));
    }
    host.store.insert(4, list);
    host.layout->advance_hit(next);
    QCOMPARE(host.layout->current_hit(), hit);
    const int page = hit.section(':', 0, 0).toInt();
    const int index = hit.section(':', 1).toInt();
    QCOMPARE(host.store.get(page)->at(index), rect < 0 ? hit_rect(9) : hit_rect(rect));
}

// After a list is replaced and the store cleared and refilled, the green
// rectangle is the current hit's, found again, and the others are red.
void TestHits::current_hit_drawn_green_after_a_replacement() {
    HitHost host;
    host.store.insert(0, hit_list({0, 1, 2}));
    host.layout->goto_first_hit();
    host.layout->advance_hit(true);  // rectangle 1
    host.store.insert(0, hit_list({3, 0, 1, 2}));
    host.layout->set_search_visible(true);

    QImage image(600, 848, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // At scale 1, origin (0, 0), the page and the view coincide.
        host.layout->draw_hits(&painter, 0, QPoint(0, 0), 1.0f);
    }
    auto tint = [&](int i) {
        const QColor c = image.pixelColor(hit_rect(i).center().toPoint());
        return c.green() > c.red() ? QString("green") : c.red() > c.green() ? "red" : "none";
    };
    QCOMPARE(tint(1), QString("green"));
    QCOMPARE(tint(0), QString("red"));
    QCOMPARE(tint(3), QString("red"));

    // Cleared and refilled without the hit's page: nothing is green.
    host.store.clear();
    host.store.insert(0, hit_list({0, 2}));
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        host.layout->draw_hits(&painter, 0, QPoint(0, 0), 1.0f);
    }
    QCOMPARE(tint(0), QString("red"));
    QCOMPARE(tint(2), QString("red"));
}

// The hit state travels to the layout that becomes active, and a list
// replaced afterwards is settled there too.
void TestHits::adopt_state_takes_the_hit() {
    HitHost host;
    host.store.insert(4, hit_list({0, 1, 2}));
    host.layout->goto_first_hit();
    host.layout->advance_hit(true);
    HitLayout other(host.res.get(), main_view_slot, 0);
    other.set_hit_store(&host.store);
    other.adopt_state(host.layout.get());
    QCOMPARE(other.current_hit(), QString("4:1"));
    host.store.insert(4, hit_list({5, 0, 1, 2}));
    other.advance_hit(true);
    QCOMPARE(other.current_hit(), QString("4:3"));
}

MORVALEN_TEST(TestHits)
#include "test_hits.moc"
