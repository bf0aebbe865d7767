#include "../document/ResourceManagerProbe.h"
#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/GridLayout.h"
#include "view/SingleLayout.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>

using view_test::GridHost;
using view_test::ScopedSetting;
using Updates = std::vector<std::pair<int, bool>>;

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

bool on_page(const PageLocation &loc, int page, double x, double y) {
    return loc.page == page && std::abs(loc.x - x) < 1e-9 && std::abs(loc.y - y) < 1e-9;
}

QString describe(const PageLocation &loc) {
    return QString("page %1 at %2, %3").arg(loc.page).arg(loc.x).arg(loc.y);
}

// Empty when `page` sits at `rect` (view pixels, unrotated pages): its top
// left corner and the last pixel of it in the view map to those points of
// the page, the paint draws both, and the pixels just beside it stay the
// black background (the pages stand apart by the gap between cells).
// Otherwise what differs.
QString page_at(const GridHost &host, int page, const QRect &rect) {
    const GridLayout &l = *host.layout;
    const QPoint last(std::min(rect.right(), host.width - 1),
                      std::min(rect.bottom(), host.height - 1));
    const double u = double(last.x() - rect.x()) / rect.width();
    const double v = double(last.y() - rect.y()) / rect.height();
    const PageLocation corner = l.get_location_at(rect.x(), rect.y());
    if (!on_page(corner, page, 0, 0)) {
        return "top left corner: " + describe(corner);
    }
    const PageLocation end = l.get_location_at(last.x(), last.y());
    if (!on_page(end, page, u, v)) {
        return QString("point %1, %2: %3").arg(last.x()).arg(last.y()).arg(describe(end));
    }
    const QImage image = host.render();
    const QRect view(0, 0, host.width, host.height);
    const QPoint first(std::max(rect.x(), 0), std::max(rect.y(), 0));
    for (const QPoint &inside : {first, last}) {
        if (image.pixel(inside) == qRgb(0, 0, 0)) {
            return QString("nothing drawn at %1, %2").arg(inside.x()).arg(inside.y());
        }
    }
    for (const QPoint &beside :
         {QPoint(rect.x() - 1, first.y()), QPoint(rect.right() + 1, first.y()),
          QPoint(first.x(), rect.y() - 1), QPoint(first.x(), rect.bottom() + 1)}) {
        if (view.contains(beside) && image.pixel(beside) != qRgb(0, 0, 0)) {
            return QString("drawn beside the page at %1, %2").arg(beside.x()).arg(beside.y());
        }
    }
    return QString();
}

// The width in pixels a paint asks the document core to render the page at
// (the page's width on screen at a device pixel ratio of 1); -1 when the
// paint does not ask for it.
// The width the page is drawn at: of its tiles when it is drawn as tiles,
// else of its image.
int asked_width(const GridHost &host, int page) {
    host.resources->calls.clear();
    host.resources->tile_calls.clear();
    host.render();
    for (const auto &call : host.resources->tile_calls) {
        if (call.page == page && !call.wanted.empty()) {
            return call.wanted.front().page_width;
        }
    }
    for (const auto &call : host.resources->calls) {
        if (call.kind == view_test::RecordingResources::Call::get_page && call.a == page) {
            return call.b;
        }
    }
    return -1;
}

// The rectangle the paint draws around `inside`: the pixels other than the
// black background reached along its row and its column.
QRect drawn_rect(const QImage &image, QPoint inside) {
    auto drawn = [&](int x, int y) {
        return image.rect().contains(x, y) && image.pixel(x, y) != qRgb(0, 0, 0);
    };
    int left = inside.x();
    int right = inside.x();
    int top = inside.y();
    int bottom = inside.y();
    while (drawn(left - 1, inside.y())) {
        left--;
    }
    while (drawn(right + 1, inside.y())) {
        right++;
    }
    while (drawn(inside.x(), top - 1)) {
        top--;
    }
    while (drawn(inside.x(), bottom + 1)) {
        bottom++;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A point of the view well inside `page`, or (-1, -1).
QPoint point_on(const GridLayout &l, int page, QSize view) {
    for (int y = 0; y < view.height(); y += 5) {
        for (int x = 0; x < view.width(); x += 5) {
            const PageLocation loc = l.get_location_at(x, y);
            if (loc.page == page && loc.x > 0.1 && loc.x < 0.9 && loc.y > 0.1 && loc.y < 0.9) {
                return QPoint(x, y);
            }
        }
    }
    return QPoint(-1, -1);
}

}  // namespace

class TestGridLayout : public QObject {
    Q_OBJECT

private slots:
    void pages_in_place_data();
    void pages_in_place();
    void scroll_smooth_data();
    void scroll_smooth();
    void scroll_page_data();
    void scroll_page();
    void offset_leaves_leading_cells_empty();
    void points_beside_the_grid_data();
    void points_beside_the_grid();
    void a_drag_beside_the_grid_keeps_the_selection();
    void zoom_keeps_the_centre();
    void zoom_limits_data();
    void zoom_limits();
    void hit_scrolled_into_view_data();
    void hit_scrolled_into_view();
    void prefetch_order_and_collapse();
    void goto_page_exact_data();
    void goto_page_exact();
    void goto_position_clamps_like_the_single_layout_data();
    void goto_position_clamps_like_the_single_layout();
    void single_column_at_data();
    void single_column_at();
    void single_column_at_beside_the_grid();
    void view_wider_than_all_columns();
    void resize_keeps_the_top_left();
    void document_without_pages();
    void failed_reload_keeps_the_place();
    void adopt_state_takes_page_hits_and_selection();
    void adopt_state_at_the_last_page_with_offset();
    void zoom_columns_offset_survive_reload();
    void hits_scrolled_clear_of_the_edges();
    void advance_invisible_hit_data();
    void advance_invisible_hit();
    void advance_invisible_hit_ends_when_all_are_visible();
    void links_and_positions_land_inside_the_margins();
    void zoom_past_the_pixel_budget();
};

void TestGridLayout::pages_in_place_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QSize>("view");
    // Where pages sit at the start, and which page is at the top left, and
    // where, once scrolled as far as the document goes (down and right).
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<QList<QRect>>("rects");
    QTest::addColumn<int>("end_page");
    QTest::addColumn<QRect>("end_rect");
    // Pages 1000 wide; rows of 1333 (rounded), gaps of 2: the last row's
    // bottom comes to the view's.
    QTest::newRow("one column fills the width")
        << uniform(10) << 1 << QSize(1000, 700) << QList<int>{0}
        << QList<QRect>{QRect(0, 0, 1000, 1333)} << 9 << QRect(0, -633, 1000, 1333);
    QTest::newRow("two columns of 600 in 1202")
        << uniform(10) << 2 << QSize(1202, 900) << QList<int>{0, 1}
        << QList<QRect>{QRect(0, 0, 600, 800), QRect(602, 0, 600, 800)} << 6
        << QRect(0, -702, 600, 800);
    // 96 pixels for three columns: min_page_width gives them 150; widths
    // are truncated (50), heights rounded (66.7 to 67). The rows all fit:
    // centred; the columns do not: the last column's right edge comes to
    // the view's.
    QTest::newRow("min_page_width") << uniform(10) << 3 << QSize(100, 700) << QList<int>{0, 1}
                                    << QList<QRect>{QRect(0, 213, 50, 67), QRect(52, 213, 50, 67)}
                                    << 1 << QRect(-2, 213, 50, 67);
    PdfBuilder mixed;
    for (int i = 0; i < 5; i++) {
        mixed.page(600, 800).page(300, 400);
    }
    QTest::newRow("a smaller page centred in its cell")
        << view_test::write_pdf(mixed, "grid-mixed.pdf") << 2 << QSize(902, 1000)
        << QList<int>{0, 1} << QList<QRect>{QRect(0, 0, 600, 800), QRect(602, 200, 300, 400)} << 6
        << QRect(0, -602, 600, 800);
}

void TestGridLayout::pages_in_place() {
    QFETCH(QString, file);
    QFETCH(int, columns);
    QFETCH(QSize, view);
    QFETCH(QList<int>, pages);
    QFETCH(QList<QRect>, rects);
    QFETCH(int, end_page);
    QFETCH(QRect, end_rect);
    GridHost host(file, view.width(), view.height(), columns);
    QCOMPARE(host.layout->get_columns(), columns);
    for (int i = 0; i < pages.size(); i++) {
        const QString error = page_at(host, pages[i], rects[i]);
        QVERIFY2(error.isEmpty(), qPrintable(QString("page %1: %2").arg(pages[i]).arg(error)));
        QCOMPARE(asked_width(host, pages[i]), rects[i].width());
    }
    host.layout->scroll_smooth(-100000, -100000);
    QCOMPARE(host.layout->get_page(), end_page);
    const QString error = page_at(host, end_page, end_rect);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestGridLayout::scroll_smooth_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<int>("min_page_width");
    QTest::addColumn<QPoint>("before");  // a first scroll
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<int>("top_left");  // the page at the view's top left
    QTest::addColumn<QRect>("rect");    // where it sits
    QTest::addColumn<bool>("moved");
    const QSize view(1000, 700);
    // Ten 600 by 800 pages in one column: rows of 1333, gap 2.
    QTest::newRow("down 1400") << 1 << view << 50 << QPoint() << QPoint(0, -1400) << 1
                               << QRect(0, -65, 1000, 1333) << true;
    QTest::newRow("past the end") << 1 << view << 50 << QPoint() << QPoint(0, -100000) << 9
                                  << QRect(0, -633, 1000, 1333) << true;
    QTest::newRow("above the start")
        << 1 << view << 50 << QPoint() << QPoint(0, 50) << 0 << QRect(0, 0, 1000, 1333) << false;
    QTest::newRow("back over a row") << 1 << view << 50 << QPoint(0, -1400) << QPoint(0, 100) << 0
                                     << QRect(0, -1300, 1000, 1333) << true;
    QTest::newRow("exact fit: no horizontal scrolling")
        << 1 << view << 50 << QPoint() << QPoint(-50, 0) << 0 << QRect(0, 0, 1000, 1333) << false;
    // Three columns of 600 (zoom 1) in 1000 pixels: the last column's right
    // edge reaches the view's with column 1 at -202.
    QTest::newRow("one column right")
        << 3 << view << 600 << QPoint() << QPoint(-700, 0) << 1 << QRect(-98, 0, 600, 800) << true;
    QTest::newRow("held at the last column") << 3 << view << 600 << QPoint() << QPoint(-5000, 0)
                                             << 1 << QRect(-202, 0, 600, 800) << true;
    QTest::newRow("back to the first column")
        << 3 << view << 600 << QPoint(-700, 0) << QPoint(200, 0) << 0 << QRect(-500, 0, 600, 800)
        << true;
    // Five rows of 800 in 5000 pixels: centred, nothing scrolls.
    QTest::newRow("everything fits") << 2 << QSize(1202, 5000) << 50 << QPoint()
                                     << QPoint(-30, -300) << 0 << QRect(0, 496, 600, 800) << false;
}

// A move is reported once, with the page at the top left; no move, no report.
void TestGridLayout::scroll_smooth() {
    QFETCH(int, columns);
    QFETCH(QSize, view);
    QFETCH(int, min_page_width);
    QFETCH(QPoint, before);
    QFETCH(QPoint, delta);
    QFETCH(int, top_left);
    QFETCH(QRect, rect);
    QFETCH(bool, moved);
    ScopedSetting setting("Settings/min_page_width", min_page_width);
    GridHost host(uniform(10), view.width(), view.height(), columns);
    host.layout->scroll_smooth(before.x(), before.y());
    const int old = host.layout->get_page();
    host.updates.clear();
    host.layout->scroll_smooth(delta.x(), delta.y());
    QCOMPARE(host.layout->get_page(), top_left);
    const QString error = page_at(host, top_left, rect);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(host.updates, moved ? Updates(1, {top_left, top_left != old}) : Updates());
}

void TestGridLayout::scroll_page_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<int>("before");  // a first scroll_smooth, vertical
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<int>("top_left");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<bool>("moved");
    const QSize view(1000, 700);
    QTest::newRow("a row down keeps the sub-row position")
        << 1 << 0 << view << -1400 << 1 << true << 2 << QRect(0, -65, 1000, 1333) << true;
    QTest::newRow("absolute") << 1 << 0 << view << 0 << 5 << false << 5 << QRect(0, 0, 1000, 1333)
                              << true;
    QTest::newRow("absolute -1") << 1 << 0 << view << -1400 << -1 << false << 0
                                 << QRect(0, 0, 1000, 1333) << true;
    QTest::newRow("rows before the start")
        << 1 << 0 << view << -1400 << -5 << true << 0 << QRect(0, 0, 1000, 1333) << true;
    QTest::newRow("beyond the end")
        << 1 << 0 << view << 0 << 20 << false << 9 << QRect(0, -633, 1000, 1333) << true;
    // Page 2 is cell 3: row 1, whose first cell holds page 1.
    QTest::newRow("a page becomes a cell")
        << 2 << 1 << QSize(1202, 900) << 0 << 2 << false << 1 << QRect(0, 0, 600, 800) << true;
    QTest::newRow("everything fits")
        << 2 << 0 << QSize(1202, 5000) << 0 << 3 << false << 0 << QRect(0, 496, 600, 800) << false;
}

// A move is reported once, with the current page; no move, no report.
void TestGridLayout::scroll_page() {
    QFETCH(int, columns);
    QFETCH(int, offset);
    QFETCH(QSize, view);
    QFETCH(int, before);
    QFETCH(int, value);
    QFETCH(bool, relative);
    QFETCH(int, top_left);
    QFETCH(QRect, rect);
    QFETCH(bool, moved);
    GridHost host(uniform(10), view.width(), view.height(), columns);
    host.layout->set_offset(offset, false);
    host.layout->scroll_smooth(0, before);
    const int old = host.layout->get_page();
    host.updates.clear();
    host.layout->scroll_page(value, relative);
    QCOMPARE(host.layout->get_page(), top_left);
    const QString error = page_at(host, top_left, rect);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(host.updates, moved ? Updates(1, {top_left, top_left != old}) : Updates());
}

// Page 0 in the second cell, page 9 alone in a sixth row.
void TestGridLayout::offset_leaves_leading_cells_empty() {
    GridHost host(uniform(10), 1202, 900, 2);
    host.layout->set_offset(1, false);
    QCOMPARE(host.layout->get_offset(), 1);
    QString error = page_at(host, 0, QRect(602, 0, 600, 800));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = page_at(host, 1, QRect(0, 802, 600, 800));
    QVERIFY2(error.isEmpty(), qPrintable(error));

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
    QImage image = host.render();
    QCOMPARE(image.pixel(300, 400), qRgb(0, 0, 0));
    QVERIFY(image.pixel(902, 400) != qRgb(0, 0, 0));

    // At the end: pages 7 and 8 above, page 9 and an empty cell below.
    host.layout->scroll_smooth(0, -100000);
    QCOMPARE(host.layout->get_page(), 7);
    error = page_at(host, 8, QRect(602, -702, 600, 800));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = page_at(host, 9, QRect(0, 100, 600, 800));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(host.layout->get_location_at(900, 500).page >= host.res()->get_page_count());
    image = host.render();
    QCOMPARE(image.pixel(900, 500), qRgb(0, 0, 0));
}

void TestGridLayout::points_beside_the_grid_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("page");  // -1: none
    QTest::addColumn<QPointF>("fractions");
    // Two columns of 300 (zoom 0.5) centred in 1202: the grid spans 300 to
    // 902; rows of 400 from the top.
    QTest::newRow("right of the last column") << QPoint(1000, 200) << -1 << QPointF();
    QTest::newRow("just right of the last column") << QPoint(902, 200) << -1 << QPointF();
    QTest::newRow("left of the first column") << QPoint(100, 200) << -1 << QPointF();
    QTest::newRow("on the last column's last pixel")
        << QPoint(901, 200) << 1 << QPointF(299.0 / 300, 0.5);
    QTest::newRow("on the first column's first pixel") << QPoint(300, 200) << 0 << QPointF(0, 0.5);
    // The gap before a column belongs to that column's page.
    QTest::newRow("in the gap between the columns")
        << QPoint(601, 200) << 1 << QPointF(-1.0 / 300, 0.5);
    QTest::newRow("right of the last column, second row") << QPoint(1100, 600) << -1 << QPointF();
}

// A point beside the grid is on no page, wherever the grid stands: a click
// there follows no link and a Ctrl+click tells the editor nothing.
void TestGridLayout::points_beside_the_grid() {
    QFETCH(QPoint, point);
    QFETCH(int, page);
    QFETCH(QPointF, fractions);
    GridHost host(uniform(10), 1202, 900, 2);
    host.layout->set_zoom(-10, false);
    QString error = page_at(host, 0, QRect(300, 0, 300, 400));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const PageLocation loc = host.layout->get_location_at(point.x(), point.y());
    if (page < 0) {
        QCOMPARE(loc.page, -1);
        QVERIFY(std::isfinite(loc.x) && std::isfinite(loc.y));
    } else {
        QVERIFY2(on_page(loc, page, fractions.x(), fractions.y()), qPrintable(describe(loc)));
    }
}

// A selection dragged from a page out beside the grid keeps its end on the
// page rather than turning round to the start of the document.
void TestGridLayout::a_drag_beside_the_grid_keeps_the_selection() {
    PdfBuilder pdf;
    for (int i = 0; i < 4; i++) {
        pdf.page(600, 800).text(100, 100, 20, QString("page %1").arg(i), PdfFont::Courier);
    }
    GridHost host(view_test::write_pdf(pdf, "grid-select.pdf"), 1202, 900, 2);
    QVERIFY(view_test::wait_for_page_data(host.res(), 1));
    host.layout->set_zoom(-10, false);
    // Zoom 0.5, the two rows centred: page 1 at (602, 49), "page 1" from
    // 652 along its line.
    host.layout->select_at(653, 97, 0);
    host.layout->select_at(687, 97, 3);
    host.layout->copy_selection(QClipboard::Clipboard);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString("page 1"));
    host.layout->select_at(1100, 97, 3);
    host.layout->copy_selection(QClipboard::Clipboard);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString("page 1"));
}

// Zooming keeps the document point at the view's centre in place: from
// (-100, -300) in 1000 by 700, a step of 0.05 gives (-130, -332).
void TestGridLayout::zoom_keeps_the_centre() {
    // Pages 2000 pixels wide, so that both offsets have room.
    ScopedSetting width("Settings/min_page_width", 2000);
    GridHost host(uniform(10), 1000, 700);
    host.layout->scroll_smooth(-100, -300);
    QString error = page_at(host, 0, QRect(-100, -300, 2000, 2667));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    host.updates.clear();
    host.layout->set_zoom(1, true);
    // 2100 pixels wide but for the rounding of the zoom, truncated.
    error = page_at(host, 0, QRect(-130, -332, 2099, 2800));
    QVERIFY2(error.isEmpty(), qPrintable(error));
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

// A level of zoom makes pages (1 + level * zoom_factor) times as wide as
// the columns that fill the view: 1000 pixels here.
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
        const int width = asked_width(host, host.layout->get_page());
        const double expected = 1000 * (1 + levels[i] * double(factor));
        QVERIFY2(width > 0 && std::abs(width - expected) <= 1,
                 qPrintable(QString("%1 pixels for level %2").arg(width).arg(levels[i])));
        QCOMPARE(!host.updates.empty(), reported[i]);
    }
}

void TestGridLayout::hit_scrolled_into_view_data() {
    QTest::addColumn<QRect>("hit");      // on screen before the move
    QTest::addColumn<QPoint>("corner");  // page 0's top left corner after it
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
void TestGridLayout::hit_scrolled_into_view() {
    QFETCH(QRect, hit);
    QFETCH(QPoint, corner);
    // Zoom 5: pages of 3000 by 4000 pixels.
    ScopedSetting width("Settings/min_page_width", 3000);
    GridHost host(uniform(10), 1000, 700);
    host.layout->scroll_smooth(-1000, -1000);
    // The hit in points of page 0, which stands at (-1000, -1000).
    host.add_hits(0, {QRectF((hit.x() + 1000) / 5.0, (hit.y() + 1000) / 5.0, hit.width() / 5.0,
                             hit.height() / 5.0)});
    host.updates.clear();
    host.layout->goto_first_hit();
    const QString error = page_at(host, 0, QRect(corner, QSize(3000, 4000)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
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
    const QString error = page_at(host, 6, QRect(0, 0, 300, 400));
    QVERIFY2(error.isEmpty(), qPrintable(error));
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
    QTest::addColumn<int>("top_left");
    QTest::addColumn<QPoint>("corner");  // where the top left page's corner sits
    // Twelve pages in three columns of 600 (zoom 1) in a view 500 wide:
    // column 2 is the last to reach the left edge.
    QTest::newRow("to column 0 from column 2") << 700 << -1204 << 6 << false << 6 << QPoint(0, 0);
    QTest::newRow("to column 2") << 700 << 0 << 8 << false << 8 << QPoint(0, 0);
    QTest::newRow("held by the last row") << 1000 << 0 << 11 << false << 8 << QPoint(0, -602);
    QTest::newRow("before the first page") << 700 << -1204 << -5 << false << 0 << QPoint(0, 0);
    QTest::newRow("relative: pages from the current page")
        << 700 << -602 << 3 << true << 4 << QPoint(0, 0);
}

// The page becomes the top left page, within the scroll limits, and the page
// left is recorded as a jump.
void TestGridLayout::goto_page_exact() {
    QFETCH(int, view_height);
    QFETCH(int, before);
    QFETCH(int, value);
    QFETCH(bool, relative);
    QFETCH(int, top_left);
    QFETCH(QPoint, corner);
    ScopedSetting width("Settings/min_page_width", 600);
    GridHost host(uniform(12), 500, view_height, 3);
    host.layout->scroll_smooth(before, 0);
    const int old = host.layout->get_page();
    host.layout->goto_page_exact(value, relative);
    QCOMPARE(host.layout->get_page(), top_left);
    const QString error = page_at(host, top_left, QRect(corner, QSize(600, 800)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (top_left != old) {
        QCOMPARE(host.res()->jump_back(top_left), old);
    }
}

void TestGridLayout::goto_position_clamps_like_the_single_layout_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("shown");
    QTest::newRow("inside the document") << 4 << 4;
    QTest::newRow("beyond the end") << 25 << 9;
    QTest::newRow("far beyond the end") << INT_MAX << 9;
    QTest::newRow("before the start") << -3 << 0;
}

// An editor asks for a place in a page the document may no longer have (it
// was rebuilt shorter): both layouts show the nearest page, the grid with
// the point asked for as near the centre as the page allows, and the page
// left is recorded as a jump.
void TestGridLayout::goto_position_clamps_like_the_single_layout() {
    QFETCH(int, page);
    QFETCH(int, shown);
    // Zoom 5: a page is 3000 by 4000 pixels, room to centre a point.
    ScopedSetting width("Settings/min_page_width", 3000);
    GridHost host(uniform(10), 1000, 700);
    host.layout->scroll_page(2, false);
    view_test::LayoutHost single(uniform(10), 1000, 700);
    single.layout->scroll_page(2, false);

    host.layout->goto_position(page, 150, 600);
    single.layout->goto_position(page, 150, 600);
    QCOMPARE(single.layout->get_page(), shown);
    const PageLocation centre = host.layout->get_location_at(500, 350);
    QCOMPARE(centre.page, shown);
    QVERIFY2(std::abs(centre.x - 0.25) < 1e-3 && std::abs(centre.y - 0.75) < 1e-3,
             qPrintable(describe(centre)));
    QCOMPARE(host.layout->get_page(), shown);
    QVERIFY(!host.updates.empty());
    QCOMPARE(host.updates.back(), (std::pair<int, bool>(shown, shown != 2)));
    QCOMPARE(host.res()->jump_back(shown), 2);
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
    // A quarter down page 4 (row 1, column 1), off its centre horizontally.
    const QPoint on_page = point_on(*host.layout, 4, QSize(host.width, host.height));
    QVERIFY(on_page.x() >= 0);
    const QRect drawn = drawn_rect(host.render(), on_page);
    const QPoint click = drawn.topLeft() + QPoint(drawn.width() / 3, drawn.height() / 4);
    const PageLocation clicked = host.layout->get_location_at(click.x(), click.y());
    QCOMPARE(clicked.page, 4);
    host.updates.clear();

    host.layout->single_column_at(click.x(), click.y());
    QCOMPARE(host.layout->get_columns(), 1);
    QVERIFY(!host.updates.empty());
    const PageLocation centre = host.layout->get_location_at(host.width / 2, host.height / 2);
    QCOMPARE(centre.page, 4);
    // Heights on the page as displayed: the fractions are of the unrotated
    // page.
    auto displayed_v = [&](const PageLocation &loc) {
        return rotate_point(QPointF(loc.x, loc.y), rotation, 1, 1).y();
    };
    const QRect moved = drawn_rect(host.render(), QPoint(host.width / 2, host.height / 2));
    const double tolerance = 2.0 / std::max(moved.height(), 1);
    QVERIFY2(std::abs(displayed_v(centre) - displayed_v(clicked)) < tolerance,
             qPrintable(QString("%1 for %2").arg(displayed_v(centre)).arg(displayed_v(clicked))));
}

// A double click beside the grid still means the row's page next to it.
void TestGridLayout::single_column_at_beside_the_grid() {
    GridHost host(uniform(10), 1202, 900, 2);
    host.layout->set_zoom(-10, false);
    // Right of page 5, a quarter down its row (row 2, from 804).
    host.layout->single_column_at(1100, 904);
    QCOMPARE(host.layout->get_columns(), 1);
    const PageLocation centre = host.layout->get_location_at(601, 450);
    QCOMPARE(centre.page, 5);
    QVERIFY2(std::abs(centre.y - 0.25) < 0.01, qPrintable(describe(centre)));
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

void TestGridLayout::adopt_state_takes_page_hits_and_selection() {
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

// A zoom that asks for more pixels than the budget is drawn as tiles at its
// own width over a whole image within the budget, drawn scaled over the
// whole page; back under the budget, the page is rendered at its own width
// again.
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
    QVERIFY(asked_width(host, 0) > 300000);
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
    QVERIFY(rendered.width() > 0);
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
    QCOMPARE(host.layout->get_columns(), 3);
    QCOMPARE(host.layout->get_offset(), 2);

    // A reload to two pages clamps columns and offset, and the page.
    const QString two = uniform(2);
    host.res()->set_file(two);
    host.res()->load(two, QByteArray());
    host.layout->rebuild(true);
    QCOMPARE(host.layout->get_columns(), 2);
    QCOMPARE(host.layout->get_offset(), 1);
    QCOMPARE(host.layout->get_page(), 1);
    // Zoom level 5 of 0.05: pages 1.25 times the 499 pixels of a column.
    const int width = asked_width(host, 1);
    QVERIFY2(std::abs(width - 1.25 * 499) <= 1, qPrintable(QString::number(width)));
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
    // Page 9 alone in the top row, at the left.
    const QString error = page_at(host, 9, QRect(0, 0, 600, 800));
    QVERIFY2(error.isEmpty(), qPrintable(error));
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
    const QString error = page_at(host, 0, QRect(0, 0, 1000, 1333));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestGridLayout::document_without_pages() {
    GridHost host(test_support::scratch_dir() + "/missing.pdf", 1000, 700, 3);
    GridLayout &l = *host.layout;
    QCOMPARE(l.get_columns(), 1);
    QCOMPARE(l.get_page(), -1);
    QImage black(host.width, host.height, QImage::Format_ARGB32);
    black.fill(Qt::black);
    QCOMPARE(host.render(), black);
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

// A wider view zooms the pages and keeps the same part of the document at
// the top left.
void TestGridLayout::resize_keeps_the_top_left() {
    GridHost host(uniform(10), 1000, 700);
    host.layout->scroll_smooth(0, -1400);
    const PageLocation before = host.layout->get_location_at(0, 0);
    host.layout->resize(2000, 700);
    QCOMPARE(asked_width(host, before.page), 2000);
    const PageLocation after = host.layout->get_location_at(0, 0);
    QCOMPARE(after.page, before.page);
    QVERIFY(std::abs(after.y - before.y) < 2.0 / 2667);
}

// Centred horizontally; horizontal scrolling changes nothing and reports
// nothing.
void TestGridLayout::view_wider_than_all_columns() {
    GridHost host(uniform(10), 1202, 900, 2);
    host.layout->set_zoom(-10, false);
    // Two columns of 300 and the gap, centred.
    QString error = page_at(host, 0, QRect(300, 0, 300, 400));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = page_at(host, 1, QRect(602, 0, 300, 400));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    host.updates.clear();
    host.layout->scroll_smooth(100, 0);
    host.layout->scroll_smooth(-100, 0);
    error = page_at(host, 0, QRect(300, 0, 300, 400));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(host.updates.empty());
    const QImage image = host.render();
    QCOMPARE(image.pixel(298, 100), qRgb(0, 0, 0));
    QVERIFY(image.pixel(302, 100) != qRgb(0, 0, 0));
    QCOMPARE(host.layout->get_location_at(300, 0).x, 0.0);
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
    // In points of the page under a height of the view; a pixel is 0.6
    // points at this zoom.
    auto at_height = [&](int page, int y) {
        const PageLocation loc = host.layout->get_location_at(300, y);
        return loc.page == page ? loc.y * 800 : -1000.0;
    };
    // From below: its top at 0.2 of the view's height.
    QVERIFY2(std::abs(at_height(5, 140) - 700) <= 1.5,
             qPrintable(QString::number(at_height(5, 140))));
    QCOMPARE(host.res()->jump_back(host.layout->get_page()), 9);
    // From above: its bottom at 0.8.
    host.layout->advance_hit(true);
    QVERIFY2(std::abs(at_height(7, 560) - 50) <= 2, qPrintable(QString::number(at_height(7, 560))));
    QCOMPARE(host.updates.back().first, host.layout->get_page());
}

MORVALEN_TEST(TestGridLayout)
#include "test_grid_layout.moc"
