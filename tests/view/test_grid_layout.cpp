#include "../document/ResourceManagerProbe.h"
#include "GridLayoutProbe.h"
#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/GridLayout.h"
#include "view/SingleLayout.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include <cmath>

using view_test::GridHost;
using view_test::ScopedSetting;
using State = GridLayoutProbe::State;

Q_DECLARE_METATYPE(State)

namespace QTest {
template <>
char *toString(const State &s) {
    return qstrdup(qPrintable(QString("page %1, vertical %2, column %3, horizontal %4")
                                  .arg(s.page)
                                  .arg(s.vertical_offset)
                                  .arg(s.first_column)
                                  .arg(s.horizontal_offset)));
}
}  // namespace QTest

namespace {

// `pages` blank pages of one size.
QString uniform(int pages, double width = 600, double height = 800) {
    PdfBuilder pdf;
    for (int i = 0; i < pages; i++) {
        pdf.page(width, height);
    }
    return view_test::write_pdf(pdf,
                                QString("grid-%1-%2x%3.pdf").arg(pages).arg(width).arg(height));
}

State state(const GridHost &host) {
    return GridLayoutProbe::state(*host.layout);
}

// The displayed vertical fraction of a location (which is a fraction of the
// unrotated page).
double displayed_v(const PageLocation &loc, int rotation) {
    switch (rotation) {
        case 1:
            return loc.x;
        case 2:
            return 1 - loc.y;
        case 3:
            return 1 - loc.x;
        default:
            return loc.y;
    }
}

}  // namespace

class TestGridLayout : public QObject {
    Q_OBJECT

private slots:
    void geometry_data();
    void geometry();
    void scroll_by_data();
    void scroll_by();
    void scroll_page_data();
    void scroll_page();
    void offset_leaves_leading_cells_empty();
    void zoom_keeps_the_centre();
    void zoom_limits_data();
    void zoom_limits();
    void scroll_into_view_data();
    void scroll_into_view();
    void prefetch_order_and_collapse();
    void goto_page_exact_data();
    void goto_page_exact();
    void single_column_at_data();
    void single_column_at();
    void view_wider_than_all_columns();
    void resize_keeps_the_top_left();
    void document_without_pages();
    void failed_reload_keeps_the_place();
    void adopt_state_carries_page_hits_and_selection();
    void adopt_state_at_the_last_page_with_offset();
    void zoom_columns_offset_survive_reload();
    void hits_scrolled_clear_of_the_edges();
    void advance_invisible_hit_data();
    void advance_invisible_hit();
    void advance_invisible_hit_ends_when_all_are_visible();
    void links_and_positions_land_inside_the_margins();
    void zoom_past_the_pixel_budget();
};

void TestGridLayout::geometry_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QList<int>>("column_pixels");
    QTest::addColumn<int>("row_pixels");
    QTest::addColumn<int>("total_width");
    QTest::addColumn<int>("total_height");
    QTest::addColumn<int>("last_column");
    QTest::addColumn<int>("last_row_start");
    QTest::addColumn<int>("last_vertical_offset");
    // Ten rows of 1333 and nine gaps; the last row's bottom at the view's.
    QTest::newRow("one column") << uniform(10) << 1 << QSize(1000, 700) << 1000.0f / 600
                                << QList<int>{1000} << 1333 << 1000 << 13348 << 0 << 9 << -633;
    QTest::newRow("two columns, 1202 wide")
        << uniform(10) << 2 << QSize(1202, 900) << 1.0f << QList<int>{600, 600} << 800 << 1202
        << 4008 << 0 << 6 << -702;
    // 96 pixels for three columns: min_page_width gives 150; rows are
    // rounded (66.7 to 67), columns truncated.
    QTest::newRow("min_page_width") << uniform(10) << 3 << QSize(100, 700) << 150.0f / 1800
                                    << QList<int>{50, 50, 50} << 67 << 154 << 274 << 1 << 12 << 0;
    PdfBuilder mixed;
    for (int i = 0; i < 5; i++) {
        mixed.page(600, 800).page(300, 400);
    }
    QTest::newRow("a column as wide as its widest page")
        << view_test::write_pdf(mixed, "grid-mixed.pdf") << 2 << QSize(902, 1000) << 1.0f
        << QList<int>{600, 300} << 800 << 902 << 4008 << 0 << 6 << -602;
}

void TestGridLayout::geometry() {
    QFETCH(QString, file);
    QFETCH(int, columns);
    QFETCH(QSize, view);
    QFETCH(float, zoom);
    QFETCH(QList<int>, column_pixels);
    QFETCH(int, row_pixels);
    QFETCH(int, total_width);
    QFETCH(int, total_height);
    QFETCH(int, last_column);
    QFETCH(int, last_row_start);
    QFETCH(int, last_vertical_offset);
    GridHost host(file, view.width(), view.height(), columns);
    const GridLayout &l = *host.layout;
    QCOMPARE(GridLayoutProbe::zoom(l), zoom);
    for (int col = 0; col < column_pixels.size(); col++) {
        QCOMPARE(GridLayoutProbe::column_pixels(l, col), column_pixels[col]);
    }
    QVERIFY(GridLayoutProbe::column_pixels(l, columns) <= 0);
    QCOMPARE(GridLayoutProbe::row_pixels(l, 0), row_pixels);
    QCOMPARE(GridLayoutProbe::total_width(l), total_width);
    QCOMPARE(GridLayoutProbe::total_height(l), total_height);
    QCOMPARE(GridLayoutProbe::last_column(l), last_column);
    QCOMPARE(GridLayoutProbe::last_row_start(l), last_row_start);
    // Only reached when the rows do not all fit.
    if (total_height > view.height()) {
        QCOMPARE(GridLayoutProbe::last_vertical_offset(l), last_vertical_offset);
    }
}

void TestGridLayout::scroll_by_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<int>("min_page_width");
    QTest::addColumn<QPoint>("before");  // a first scroll_by
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<State>("expected");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("moved");
    const QSize view(1000, 700);
    // Ten 600 by 800 pages in one column: rows of 1333, gap 2.
    QTest::newRow("down 1400") << 1 << view << 50 << QPoint() << QPoint(0, -1400)
                               << State{1, -65, 0, 0} << 1 << true;
    QTest::newRow("past the end") << 1 << view << 50 << QPoint() << QPoint(0, -100000)
                                  << State{9, -633, 0, 0} << 9 << true;
    QTest::newRow("above the start")
        << 1 << view << 50 << QPoint() << QPoint(0, 50) << State{0, 0, 0, 0} << 0 << false;
    QTest::newRow("back over a row") << 1 << view << 50 << QPoint(0, -1400) << QPoint(0, 100)
                                     << State{0, -1300, 0, 0} << 0 << true;
    QTest::newRow("exact fit: no horizontal scrolling")
        << 1 << view << 50 << QPoint() << QPoint(-50, 0) << State{0, 0, 0, 0} << 0 << false;
    // Three columns of 600 (zoom 1) in 1000 pixels: the last column's right
    // edge reaches the view's at column 1, offset -202.
    QTest::newRow("one column right")
        << 3 << view << 600 << QPoint() << QPoint(-700, 0) << State{0, 0, 1, -98} << 1 << true;
    QTest::newRow("held at the last column")
        << 3 << view << 600 << QPoint() << QPoint(-5000, 0) << State{0, 0, 1, -202} << 1 << true;
    QTest::newRow("back to the first column")
        << 3 << view << 600 << QPoint(-700, 0) << QPoint(200, 0) << State{0, 0, 0, -500} << 0
        << true;
    // Five rows of 800 in 5000 pixels: centred, nothing scrolls.
    QTest::newRow("everything fits") << 2 << QSize(1202, 5000) << 50 << QPoint()
                                     << QPoint(-30, -300) << State{0, 496, 0, 0} << 0 << false;
}

void TestGridLayout::scroll_by() {
    QFETCH(int, columns);
    QFETCH(QSize, view);
    QFETCH(int, min_page_width);
    QFETCH(QPoint, before);
    QFETCH(QPoint, delta);
    QFETCH(State, expected);
    QFETCH(int, current);
    QFETCH(bool, moved);
    ScopedSetting setting("Settings/min_page_width", min_page_width);
    GridHost host(uniform(10), view.width(), view.height(), columns);
    GridLayoutProbe::scroll_by(*host.layout, before.x(), before.y());
    QCOMPARE(GridLayoutProbe::scroll_by(*host.layout, delta.x(), delta.y()), moved);
    QCOMPARE(state(host), expected);
    QCOMPARE(host.layout->get_page(), current);
}

void TestGridLayout::scroll_page_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<int>("before");  // a first scroll_smooth, vertical
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<State>("expected");
    QTest::addColumn<int>("current");
    const QSize view(1000, 700);
    QTest::newRow("a row down keeps the sub-row position")
        << 1 << 0 << view << -1400 << 1 << true << State{2, -65, 0, 0} << 2;
    QTest::newRow("absolute") << 1 << 0 << view << 0 << 5 << false << State{5, 0, 0, 0} << 5;
    QTest::newRow("absolute -1") << 1 << 0 << view << -1400 << -1 << false << State{0, 0, 0, 0}
                                 << 0;
    QTest::newRow("rows before the start")
        << 1 << 0 << view << -1400 << -5 << true << State{0, 0, 0, 0} << 0;
    QTest::newRow("beyond the end")
        << 1 << 0 << view << 0 << 20 << false << State{9, -633, 0, 0} << 9;
    // Page 2 is cell 3: row 1, whose first cell holds page 1.
    QTest::newRow("a page becomes a cell")
        << 2 << 1 << QSize(1202, 900) << 0 << 2 << false << State{2, 0, 0, 0} << 1;
    QTest::newRow("everything fits")
        << 2 << 0 << QSize(1202, 5000) << 0 << 3 << false << State{0, 496, 0, 0} << 0;
}

// A move is reported once, with the current page; no move, no report.
void TestGridLayout::scroll_page() {
    QFETCH(int, columns);
    QFETCH(int, offset);
    QFETCH(QSize, view);
    QFETCH(int, before);
    QFETCH(int, value);
    QFETCH(bool, relative);
    QFETCH(State, expected);
    QFETCH(int, current);
    GridHost host(uniform(10), view.width(), view.height(), columns);
    host.layout->set_offset(offset, false);
    host.layout->scroll_smooth(0, before);
    const State start = state(host);
    const int old = host.layout->get_page();
    host.updates.clear();
    host.layout->scroll_page(value, relative);
    QCOMPARE(state(host), expected);
    QCOMPARE(host.layout->get_page(), current);
    using Updates = std::vector<std::pair<int, bool>>;
    QCOMPARE(host.updates, expected == start ? Updates() : Updates(1, {current, current != old}));
}

void TestGridLayout::offset_leaves_leading_cells_empty() {
    GridHost host(uniform(10), 1202, 900, 2);
    host.layout->set_offset(1, false);
    QCOMPARE(GridLayoutProbe::offset(*host.layout), 1);
    QCOMPARE(GridLayoutProbe::rows(*host.layout), 6);
    QCOMPARE(GridLayoutProbe::page_position(*host.layout, 0), QPoint(602, 0));
    QCOMPARE(GridLayoutProbe::page_position(*host.layout, 1), QPoint(0, 802));
    QCOMPARE(GridLayoutProbe::page_position(*host.layout, 9), QPoint(0, 4010));

    const PageLocation empty = host.layout->get_location_at(300, 400);
    QCOMPARE(empty.page, -1);
    const PageLocation first = host.layout->get_location_at(902, 400);
    QCOMPARE(first.page, 0);
    QCOMPARE(first.x, 0.5);
    QCOMPARE(first.y, 0.5);
    const PageLocation second = host.layout->get_location_at(300, 1202);
    QCOMPARE(second.page, 1);
    QCOMPARE(second.y, 0.5);

    // Nothing is drawn in the empty cell; page 0 is, if only as a placeholder.
    const QImage image = host.render();
    QCOMPARE(image.pixel(300, 400), qRgb(0, 0, 0));
    QVERIFY(image.pixel(902, 400) != qRgb(0, 0, 0));
}

// Zooming keeps the document point at the view's centre in place: from
// (-100, -300) in 1000 by 700, a step of 0.05 gives (-130, -332).
void TestGridLayout::zoom_keeps_the_centre() {
    // Pages 2000 pixels wide, so that both offsets have room.
    ScopedSetting width("Settings/min_page_width", 2000);
    GridHost host(uniform(10), 1000, 700);
    host.layout->scroll_smooth(-100, -300);
    QCOMPARE(state(host), (State{0, -300, 0, -100}));
    host.updates.clear();
    host.layout->set_zoom(1, true);
    QCOMPARE(state(host), (State{0, -332, 0, -130}));
    QCOMPARE(GridLayoutProbe::zoom(*host.layout), 1.05f * 2000 / 600);
    QCOMPARE(host.updates.size(), size_t(1));
}

void TestGridLayout::zoom_limits_data() {
    QTest::addColumn<float>("factor");
    QTest::addColumn<QList<int>>("steps");   // pairs of value, relative (1) or absolute (0)
    QTest::addColumn<QList<int>>("levels");  // after each step
    QTest::addColumn<QList<bool>>("reported");
    QTest::newRow("max_zoom") << 0.05f << QList<int>{100, 0, 1, 1} << QList<int>{30, 30}
                              << QList<bool>{true, false};
    QTest::newRow("min_zoom") << 0.05f << QList<int>{-100, 0, -1, 1, 0, 0}
                              << QList<int>{-14, -14, 0} << QList<bool>{true, false, true};
    // At 0.1 per step, levels from -10 down would shrink pages to nothing.
    QTest::newRow("no factor of zero or below")
        << 0.1f << QList<int>{-100, 0, -9, 0, -1, 1} << QList<int>{0, -9, -9}
        << QList<bool>{false, true, false};
}

void TestGridLayout::zoom_limits() {
    QFETCH(float, factor);
    QFETCH(QList<int>, steps);
    QFETCH(QList<int>, levels);
    QFETCH(QList<bool>, reported);
    ScopedSetting setting("Settings/zoom_factor", factor);
    GridHost host(uniform(10), 1000, 700);
    for (int i = 0; i < levels.size(); i++) {
        host.updates.clear();
        host.layout->set_zoom(steps[2 * i], steps[2 * i + 1]);
        QCOMPARE(GridLayoutProbe::zoom_level(*host.layout), levels[i]);
        QCOMPARE(!host.updates.empty(), reported[i]);
        QVERIFY(GridLayoutProbe::zoom(*host.layout) > 0);
    }
}

void TestGridLayout::scroll_into_view_data() {
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QPoint>("offsets");  // horizontal, vertical
    // From (-1000, -1000), jump_padding 0.2 in 1000 by 700.
    QTest::newRow("into the left margin") << QRect(50, 300, 100, 20) << QPoint(-850, -1000);
    QTest::newRow("wider than the margins: centred")
        << QRect(50, 300, 700, 20) << QPoint(-900, -1000);
    QTest::newRow("wider than the view: left-aligned")
        << QRect(50, 300, 1200, 20) << QPoint(-1050, -1000);
    QTest::newRow("into the bottom margin") << QRect(400, 650, 50, 40) << QPoint(-1000, -1130);
    QTest::newRow("into the top margin") << QRect(400, -90, 50, 40) << QPoint(-1000, -770);
    QTest::newRow("inside") << QRect(400, 300, 50, 20) << QPoint(-1000, -1000);
}

// Also when nothing moves, the owner hears of it (a repaint for the hit).
void TestGridLayout::scroll_into_view() {
    QFETCH(QRect, rect);
    QFETCH(QPoint, offsets);
    // Zoom 5: pages of 3000 by 4000 pixels.
    ScopedSetting width("Settings/min_page_width", 3000);
    GridHost host(uniform(10), 1000, 700);
    host.layout->scroll_smooth(-1000, -1000);
    host.updates.clear();
    GridLayoutProbe::scroll_into_view(*host.layout, rect);
    const State s = state(host);
    QCOMPARE(QPoint(s.horizontal_offset, s.vertical_offset), offsets);
    QCOMPARE(host.updates.size(), size_t(1));
}

// Pages 6 to 11 visible with prefetch_count 4: requests 12, 5, 13, 4, 14, 3,
// 15, 2, each at its width, then a collapse to -6 ... 23.
void TestGridLayout::prefetch_order_and_collapse() {
    // Three columns of 300 (zoom 0.5) and rows of 400: rows 2 and 3 fill
    // 802 pixels.
    GridHost host(uniform(30), 904, 802, 3);
    ResourceManagerProbe::stop_worker(*host.res());
    host.layout->scroll_page(6, false);
    QCOMPARE(state(host), (State{6, 0, 0, 0}));
    host.resources->calls.clear();
    host.render();

    using Call = view_test::RecordingResources::Call;
    std::vector<Call> expected;
    for (int p = 6; p <= 11; p++) {
        expected.push_back({Call::get_page, p, 300, 0});
    }
    for (int p : {12, 5, 13, 4, 14, 3, 15, 2}) {
        expected.push_back({Call::get_page, p, 300, 0});
    }
    expected.push_back({Call::collapse, -6, 23, 0});
    const auto &calls = host.resources->calls;
    QCOMPARE(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        QVERIFY2(calls[i] == expected[i],
                 qPrintable(QString("call %1: %2(%3, %4)")
                                .arg(i)
                                .arg(calls[i].kind == Call::get_page ? "get_page" : "collapse")
                                .arg(calls[i].a)
                                .arg(calls[i].b)));
    }
    for (int p = 5; p <= 12; p++) {
        QVERIFY(host.layout->page_visible(p) == (p >= 6 && p <= 11));
    }
}

void TestGridLayout::goto_page_exact_data() {
    QTest::addColumn<int>("view_height");
    QTest::addColumn<int>("before");  // a first horizontal scroll_smooth
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<State>("expected");
    QTest::addColumn<int>("current");
    // Twelve pages in three columns of 600 (zoom 1) in a view 500 wide:
    // column 2 is the last to reach the left edge.
    QTest::newRow("to column 0 from column 2")
        << 700 << -1204 << 6 << false << State{6, 0, 0, 0} << 6;
    QTest::newRow("to column 2") << 700 << 0 << 8 << false << State{6, 0, 2, 0} << 8;
    QTest::newRow("held by the last row") << 1000 << 0 << 11 << false << State{6, -602, 2, 0} << 8;
    QTest::newRow("before the first page") << 700 << -1204 << -5 << false << State{0, 0, 0, 0} << 0;
    QTest::newRow("relative: pages from the current page")
        << 700 << -602 << 3 << true << State{3, 0, 1, 0} << 4;
}

// The page becomes the top left page, within the scroll limits, and the page
// left is recorded as a jump.
void TestGridLayout::goto_page_exact() {
    QFETCH(int, view_height);
    QFETCH(int, before);
    QFETCH(int, value);
    QFETCH(bool, relative);
    QFETCH(State, expected);
    QFETCH(int, current);
    ScopedSetting width("Settings/min_page_width", 600);
    GridHost host(uniform(12), 500, view_height, 3);
    host.layout->scroll_smooth(before, 0);
    const int old = host.layout->get_page();
    host.layout->goto_page_exact(value, relative);
    QCOMPARE(state(host), expected);
    QCOMPARE(host.layout->get_page(), current);
    if (current != old) {
        QCOMPARE(host.res()->jump_back(current), old);
    }
}

void TestGridLayout::single_column_at_data() {
    QTest::addColumn<int>("rotation");
    for (int r = 0; r < 4; r++) {
        QTest::addRow("rotation %d", r) << r;
    }
}

// A double click with the drag button: one column, and the clicked height
// of the page (as displayed) in the middle of the view.
void TestGridLayout::single_column_at() {
    QFETCH(int, rotation);
    GridHost host(uniform(12), 904, 802, 3);
    host.res()->rotate(rotation, false);
    host.layout->rebuild(true);
    const GridLayout &l = *host.layout;
    const float zoom = GridLayoutProbe::zoom(l);
    auto page_size = [&] {
        return QSize(int(host.res()->get_page_width(4) * zoom),
                     int(host.res()->get_page_height(4) * zoom + 0.5f));
    };
    // A quarter down page 4 (row 1, column 1), off its centre horizontally.
    const QPoint corner = GridLayoutProbe::page_position(l, 4);
    const QSize size = page_size();
    const QPoint click = corner + QPoint(size.width() / 3, size.height() / 4);
    const PageLocation clicked = host.layout->get_location_at(click.x(), click.y());
    QCOMPARE(clicked.page, 4);
    host.updates.clear();

    host.layout->single_column_at(click.x(), click.y());
    QCOMPARE(GridLayoutProbe::columns(l), 1);
    QVERIFY(!host.updates.empty());
    const QPoint moved = GridLayoutProbe::page_position(l, 4);
    const PageLocation centre =
        host.layout->get_location_at(moved.x() + page_size().width() / 2, host.height / 2);
    QCOMPARE(centre.page, 4);
    const double tolerance = 2.0 / page_size().height();
    QVERIFY2(std::abs(displayed_v(centre, rotation) - displayed_v(clicked, rotation)) < tolerance,
             qPrintable(QString("%1 for %2")
                            .arg(displayed_v(centre, rotation))
                            .arg(displayed_v(clicked, rotation))));
}

// Centred horizontally; horizontal scrolling changes nothing and reports
// nothing.
void TestGridLayout::view_wider_than_all_columns() {
    GridHost host(uniform(10), 1202, 900, 2);
    host.layout->set_zoom(-10, false);
    QCOMPARE(GridLayoutProbe::zoom(*host.layout), 0.5f);
    QCOMPARE(GridLayoutProbe::total_width(*host.layout), 602);
    QCOMPARE(state(host).horizontal_offset, 300);
    host.updates.clear();
    host.layout->scroll_smooth(100, 0);
    host.layout->scroll_smooth(-100, 0);
    QCOMPARE(state(host).horizontal_offset, 300);
    QVERIFY(host.updates.empty());
    const QImage image = host.render();
    QCOMPARE(image.pixel(298, 100), qRgb(0, 0, 0));
    QVERIFY(image.pixel(302, 100) != qRgb(0, 0, 0));
    QCOMPARE(host.layout->get_location_at(300, 0).x, 0.0);
}

// A wider view zooms the pages and keeps the same part of the document at
// the top left.
void TestGridLayout::resize_keeps_the_top_left() {
    GridHost host(uniform(10), 1000, 700);
    host.layout->scroll_smooth(0, -1400);
    const PageLocation before = host.layout->get_location_at(0, 0);
    host.layout->resize(2000, 700);
    QCOMPARE(GridLayoutProbe::zoom(*host.layout), 2000.0f / 600);
    const PageLocation after = host.layout->get_location_at(0, 0);
    QCOMPARE(after.page, before.page);
    QVERIFY(std::abs(after.y - before.y) < 2.0 / 2667);
}

void TestGridLayout::document_without_pages() {
    GridHost host(test_support::scratch_dir() + "/missing.pdf", 1000, 700, 3);
    GridLayout &l = *host.layout;
    QCOMPARE(GridLayoutProbe::columns(l), 1);
    QCOMPARE(GridLayoutProbe::rows(l), 0);
    QCOMPARE(l.get_page(), -1);
    host.render();
    l.scroll_smooth(10, -10);
    l.scroll_page(1, true);
    l.goto_page_exact(3, false);
    l.set_zoom(2, true);
    l.set_columns(2, true);
    l.set_offset(1, true);
    l.single_column_at(10, 10);
    l.view_hit();
    l.advance_invisible_hit(true);
    l.rebuild(true);
    l.resize(500, 500);
    QCOMPARE(l.get_page(), -1);
    const PageLocation loc = l.get_location_at(10, 10);
    QVERIFY(loc.page < 0 || loc.page >= host.res()->get_page_count());
    QVERIFY(std::isfinite(loc.x) && std::isfinite(loc.y));
    QCOMPARE(host.res()->jump_back(-1), -1);
}

// A reload that finds no pages (the file caught while it is rewritten):
// nothing moves meanwhile, and the next good reload is back on the page.
void TestGridLayout::failed_reload_keeps_the_place() {
    const QString file = test_support::scratch_dir() + "/grid-rewritten.pdf";
    QFile::remove(file);
    QVERIFY(QFile::copy(uniform(12), file));
    GridHost host(file, 1000, 700, 1);
    GridLayout &l = *host.layout;
    l.scroll_page(6, false);
    QCOMPARE(l.get_page(), 6);
    QVERIFY(QFile::resize(file, 0));
    host.res()->load(file, QByteArray());
    l.rebuild(true);
    QCOMPARE(host.res()->get_page_count(), 0);
    host.updates.clear();

    host.render();
    l.scroll_smooth(0, -5000);
    l.scroll_page(2, true);
    l.goto_page(1, false);
    l.goto_page_exact(3, false);
    l.single_column_at(10, 10);
    QCOMPARE(host.updates, (std::vector<std::pair<int, bool>>{}));
    QCOMPARE(host.res()->jump_back(l.get_page()), -1);

    QFile::remove(file);
    QVERIFY(QFile::copy(uniform(12), file));
    host.res()->load(file, QByteArray());
    l.rebuild(true);
    QCOMPARE(l.get_page(), 6);
}

void TestGridLayout::adopt_state_carries_page_hits_and_selection() {
    PdfBuilder pdf;
    for (int i = 0; i < 10; i++) {
        pdf.page(600, 800).text(100, 100, 20, QString("page %1").arg(i), PdfFont::Courier);
    }
    const QString file = view_test::write_pdf(pdf, "grid-adopt.pdf");
    GridHost host(file, 600, 800);
    QVERIFY(view_test::wait_for_page_data(host.res(), 1));
    SingleLayout single(host.res(), main_view_slot, 0);
    single.resize(600, 800);
    single.set_hit_store(&host.hits);
    host.add_hits(1, {QRectF(100, 300, 50, 20), QRectF(100, 400, 50, 20)});
    host.add_hits(8, {QRectF(100, 300, 50, 20)});
    single.scroll_page(1, false);
    single.set_search_visible(true);
    single.goto_first_hit();
    single.advance_hit(true);  // the second hit of page 1
    // Scale 1: select "page 1".
    single.select_at(101, 95, 0);
    single.select_at(170, 95, 3);

    host.layout->adopt_state(&single);
    host.layout->rebuild(true);
    QCOMPARE(host.layout->get_page(), 1);
    QVERIFY(host.layout->get_search_visible());
    host.layout->copy_selection(QClipboard::Clipboard);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString("page 1"));
    // The current hit came along: the next one is on page 8.
    host.layout->advance_hit(true);
    host.render();
    QVERIFY(host.layout->page_visible(8));
    QVERIFY(!host.layout->page_visible(1));

    // And back: the single layout takes the grid's current page.
    host.layout->scroll_page(4, false);
    single.adopt_state(host.layout.get());
    QCOMPARE(single.get_page(), 4);
}

// The last page of a grid with an offset sits in a cell past the page
// count; adopting it must not lose the page.
void TestGridLayout::adopt_state_at_the_last_page_with_offset() {
    GridHost host(uniform(10), 1202, 700, 2);
    host.layout->set_offset(1, false);
    SingleLayout single(host.res(), main_view_slot, 9);
    single.resize(1202, 700);
    host.layout->adopt_state(&single);
    host.layout->rebuild(true);
    QCOMPARE(host.layout->get_page(), 9);
    QCOMPARE(state(host).page, 10);
}

void TestGridLayout::zoom_columns_offset_survive_reload() {
    GridHost host(uniform(10), 1000, 700, 1);
    host.layout->set_columns(3, false);
    host.layout->set_offset(2, false);
    host.layout->set_zoom(5, false);
    host.layout->scroll_page(9, false);
    // The layout switch does not touch them.
    SingleLayout single(host.res(), main_view_slot, 0);
    single.adopt_state(host.layout.get());
    host.layout->adopt_state(&single);
    host.layout->rebuild(true);
    QCOMPARE(GridLayoutProbe::columns(*host.layout), 3);
    QCOMPARE(GridLayoutProbe::offset(*host.layout), 2);

    // A reload to two pages clamps columns and offset, and the page.
    const QString two = uniform(2);
    host.res()->set_file(two);
    host.res()->load(two, QByteArray());
    host.layout->rebuild(true);
    QCOMPARE(GridLayoutProbe::columns(*host.layout), 2);
    QCOMPARE(GridLayoutProbe::offset(*host.layout), 1);
    QCOMPARE(GridLayoutProbe::zoom_level(*host.layout), 5);
    QCOMPARE(host.layout->get_page(), 1);
}

// goto_first_hit and advance_hit move the hit inside the jump_padding
// margins, coming from below and from above; the page left is recorded.
void TestGridLayout::hits_scrolled_clear_of_the_edges() {
    GridHost host(uniform(10), 1000, 700);
    const QRectF first(100, 700, 50, 20);
    const QRectF second(100, 30, 50, 20);
    host.add_hits(5, {first});
    host.add_hits(7, {second});
    host.layout->scroll_page(9, false);
    host.layout->goto_first_hit();
    const float zoom = GridLayoutProbe::zoom(*host.layout);
    auto hit_on_screen = [&](int page, QRectF rect) {
        const QPoint pos = GridLayoutProbe::page_position(*host.layout, page);
        return to_screen_rect(rect, pos.x(), pos.y(), zoom);
    };
    // From below: its top at 0.2 of the view's height.
    QVERIFY2(std::abs(hit_on_screen(5, first).top() - 140) <= 1,
             qPrintable(QString::number(hit_on_screen(5, first).top())));
    QCOMPARE(host.res()->jump_back(host.layout->get_page()), 9);
    // From above: its bottom at 0.8.
    host.layout->advance_hit(true);
    const QRect r = hit_on_screen(7, second);
    QVERIFY2(std::abs(r.top() + r.height() - 560) <= 1, qPrintable(QString::number(r.top())));
    QCOMPARE(host.updates.back().first, host.layout->get_page());
}

void TestGridLayout::advance_invisible_hit_data() {
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("page");
    // Two hits near the top of page 0, visible together, and one on page 3.
    QTest::newRow("over the visible hit") << true << 1 << 3;
    QTest::newRow("and back to the first page") << false << 2 << 0;
}

void TestGridLayout::advance_invisible_hit() {
    QFETCH(bool, forward);
    QFETCH(int, steps);
    QFETCH(int, page);
    GridHost host(uniform(10), 1000, 700);
    host.add_hits(0, {QRectF(100, 100, 50, 20), QRectF(100, 200, 50, 20)});
    // Low on its page: scrolled up to the bottom margin, page 3 is the top row.
    host.add_hits(3, {QRectF(100, 700, 50, 20)});
    host.layout->goto_first_hit();
    QCOMPARE(host.layout->get_page(), 0);
    host.layout->advance_invisible_hit(true);
    QCOMPARE(host.layout->get_page(), 3);
    for (int i = 1; i < steps; i++) {
        host.layout->advance_invisible_hit(forward);
    }
    QCOMPARE(host.layout->get_page(), page);
}

// Every hit on screen: the walk comes back to where it started and stops,
// also from a position that is not one of the store's hits.
void TestGridLayout::advance_invisible_hit_ends_when_all_are_visible() {
    GridHost host(uniform(10), 1000, 700);
    host.add_hits(0, {QRectF(100, 100, 50, 20), QRectF(100, 200, 50, 20)});
    host.layout->advance_invisible_hit(true);
    host.layout->goto_first_hit();
    host.layout->advance_invisible_hit(true);
    host.layout->advance_invisible_hit(false);
    QCOMPARE(state(host), (State{0, 0, 0, 0}));
}

// A link's target point lands jump_padding from the top left corner (as far
// as the content can scroll); an editor's position is centred.
void TestGridLayout::links_and_positions_land_inside_the_margins() {
    PdfBuilder pdf;
    pdf.page(600, 800).link_goto(QRectF(100, 100, 200, 50), 5, 300, 400);
    for (int i = 1; i < 10; i++) {
        pdf.page(600, 800);
    }
    // Zoom 5: a page is 3000 by 4000 pixels, room in both directions.
    ScopedSetting width("Settings/min_page_width", 3000);
    GridHost host(view_test::write_pdf(pdf, "grid-link.pdf"), 1000, 700);
    QVERIFY(view_test::wait_for_page_data(host.res(), 0));
    host.layout->activate_link_at(0, 200.0f / 600, 125.0f / 800);
    QCOMPARE(host.layout->get_page(), 5);
    QCOMPARE(host.res()->jump_back(5), 0);
    const PageLocation target = host.layout->get_location_at(200, 140);
    QCOMPARE(target.page, 5);
    QVERIFY2(std::abs(target.x - 0.5) < 1e-3 && std::abs(target.y - 0.5) < 1e-3,
             qPrintable(QString("%1, %2").arg(target.x).arg(target.y)));

    host.layout->goto_position(2, 150, 600);
    const PageLocation centre = host.layout->get_location_at(500, 350);
    QCOMPARE(centre.page, 2);
    QVERIFY2(std::abs(centre.x - 0.25) < 1e-3 && std::abs(centre.y - 0.75) < 1e-3,
             qPrintable(QString("%1, %2").arg(centre.x).arg(centre.y)));
}

// A zoom that asks for more pixels than the budget gets the largest image
// that fits, drawn scaled over the whole page; back under the budget, the
// page is rendered at its own width again.
void TestGridLayout::zoom_past_the_pixel_budget() {
    const long long budget = 2000000;
    RenderSettings settings = RenderSettings::from_config();
    settings.max_render_pixels = budget;
    ScopedSetting max_zoom("Settings/max_zoom", 300);
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    GridHost host(uniform(3), 1000, 700, 1, settings);
    ResourceManager &res = *host.res();
    host.layout->set_zoom(300, false);
    // 600 points at 301 times the fitting zoom: 301000 pixels asked for.
    QVERIFY(600 * GridLayoutProbe::zoom(*host.layout) > 300000);
    auto within_budget = [&](int width) {
        const long long height = std::ceil(width * 800.0 / 600);
        return width > 0 && (width + 1LL) * (height + 1) <= budget;
    };
    QImage image;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const auto &[page, request] : ResourceManagerProbe::requests(res)) {
                for (int w : request.width) {
                    if (w != -1 && !within_budget(w)) {
                        return true;  // fails below
                    }
                }
            }
            image = host.render();
            return ResourceManagerProbe::with_record(
                res, 0, [](PageData &record) { return !record.img[0].isNull(); });
        },
        20000));
    for (const auto &[page, request] : ResourceManagerProbe::requests(res)) {
        QVERIFY(request.width[0] == -1 || within_budget(request.width[0]));
    }
    const QSize rendered = ResourceManagerProbe::with_record(
        res, 0, [](PageData &record) { return record.img[0].size(); });
    QVERIFY2(rendered.width() * qint64(rendered.height()) <= budget,
             qPrintable(QString("%1 by %2").arg(rendered.width()).arg(rendered.height())));
    QVERIFY(rendered.width() > 1000);
    // Drawn scaled: the blank page covers the whole view.
    image = host.render();
    QCOMPARE(image.pixel(999, 699), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));

    // Back at the fitting zoom, 1000 by 1334 fits: asked for at full width.
    host.resources->calls.clear();
    host.layout->set_zoom(0, false);
    host.render();
    QVERIFY(!host.resources->calls.empty());
    for (const auto &call : host.resources->calls) {
        const bool page = call.kind == view_test::RecordingResources::Call::get_page &&
                          call.a >= 0 && call.a < res.get_page_count();
        QVERIFY(!page || call.b == 1000);
    }
    const int shown = host.layout->get_page();
    QTRY_COMPARE_WITH_TIMEOUT(ResourceManagerProbe::with_record(
                                  res, shown, [](PageData &record) { return record.img_width[0]; }),
                              1000, 20000);
}

MORVALEN_TEST(TestGridLayout)
#include "test_grid_layout.moc"
