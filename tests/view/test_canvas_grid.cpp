#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/GridLayout.h"
#include "view/HitStore.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

using view_test::CanvasHost;
using view_test::page_width_at;
using view_test::same_location;
using view_test::ScopedSetting;

namespace {

QString blank_pages(int pages) {
    PdfBuilder pdf;
    for (int i = 0; i < pages; i++) {
        pdf.page(600, 800);
    }
    return view_test::write_pdf(pdf, QString("canvas-grid-%1.pdf").arg(pages));
}

void send_wheel(Canvas *canvas, QPoint delta) {
    const QPoint pos(300, 300);
    QWheelEvent event(pos, canvas->mapToGlobal(pos), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &event);
}

}  // namespace

// The canvas with the grid layout: starting in it, switching to it and back,
// the wheel, the double click with the drag button, hits and links.
class TestCanvasGrid : public QObject {
    Q_OBJECT

private slots:
    void default_layout_data();
    void default_layout();
    void switching_keeps_the_page();
    void wheel_data();
    void wheel();
    void double_click_with_drag_button();
    void link_click_lands_clear_of_the_edges();
    void current_hit_drawn_clear_of_the_edges();
    void editor_click_in_an_empty_cell();
};

void TestCanvasGrid::default_layout_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("grid");
    QTest::newRow("grid") << "grid" << true;
    QTest::newRow("Grid") << "Grid" << false;
    QTest::newRow("single") << "single" << false;
    QTest::newRow("grid with a blank") << "grid " << false;
}

void TestCanvasGrid::default_layout() {
    QFETCH(QString, value);
    QFETCH(bool, grid);
    ScopedSetting setting("Settings/default_layout", value);
    ResourceManager res(blank_pages(10));
    Canvas canvas(&res, nullptr);
    QCOMPARE(canvas.get_layout()->supports_smooth_scrolling(), grid);
    QCOMPARE(dynamic_cast<GridLayout *>(canvas.get_layout()) != nullptr, grid);
}

// Keys 2 and 1: the page travels with the user, the grid's columns stay.
void TestCanvasGrid::switching_keeps_the_page() {
    CanvasHost host(blank_pages(10), QSize(1000, 700));
    QVERIFY(host.exposed);
    host.canvas->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.canvas.get()));
    QSignalSpy progress(host.canvas.get(), SIGNAL(show_progress(bool)));
    host.canvas->get_layout()->scroll_page(6, false);
    QTest::keyClick(host.canvas.get(), Qt::Key_2);
    QVERIFY(host.grid());
    QCOMPARE(host.grid()->get_page(), 6);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress[0][0].toBool(), false);
    // The grid took the view's size along: one column fills its width.
    QVERIFY(std::abs(page_width_at(*host.grid(), 500, 10) - 1000) < 0.01);
    host.grid()->set_columns(3, false);
    host.grid()->scroll_page(4, false);
    QTest::keyClick(host.canvas.get(), Qt::Key_1);
    QVERIFY(!host.grid());
    QCOMPARE(host.canvas->get_layout()->get_page(), 3);
    QTest::keyClick(host.canvas.get(), Qt::Key_2);
    QCOMPARE(host.grid()->get_columns(), 3);
    QCOMPARE(host.grid()->get_page(), 3);
}

void TestCanvasGrid::wheel_data() {
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<bool>("control");
    QTest::addColumn<int>("vertical");  // pixels the content moves up
    QTest::addColumn<int>("zoom_level");
    QTest::newRow("toward the end") << QPoint(0, -120) << false << 120 << 0;
    QTest::newRow("toward the start") << QPoint(0, 45) << false << -45 << 0;
    // The content is exactly as wide as the view: nothing to tilt to.
    QTest::newRow("tilt") << QPoint(-120, 0) << false << 0 << 0;
    QTest::newRow("control zooms in") << QPoint(0, 240) << true << 0 << 2;
    QTest::newRow("control zooms out") << QPoint(0, -130) << true << 0 << -1;
}

// Vertical wheel deltas scroll by pixels; with Control (from the
// application's state) they zoom, a step per mouse_wheel_factor.
void TestCanvasGrid::wheel() {
    QFETCH(QPoint, delta);
    QFETCH(bool, control);
    QFETCH(int, vertical);
    QFETCH(int, zoom_level);
    ScopedSetting layout("Settings/default_layout", "grid");
    CanvasHost host(blank_pages(10), QSize(1000, 700));
    QVERIFY(host.exposed);
    GridLayout *grid = host.grid();
    QVERIFY(grid);
    grid->scroll_smooth(0, -1000);
    const PageLocation before = grid->get_location_at(500, 350);
    if (control) {
        QTest::keyPress(host.window(), Qt::Key_Control, Qt::ControlModifier);
    }
    send_wheel(host.canvas.get(), delta);
    if (control) {
        QTest::keyRelease(host.window(), Qt::Key_Control, Qt::NoModifier);
    }
    // Each level of zoom adds zoom_factor (0.05) of the width that fits.
    const double width = page_width_at(*grid, 500, 350);
    QVERIFY2(std::abs(width - 1000 * (1 + 0.05 * zoom_level)) <= 1,
             qPrintable(QString::number(width)));
    if (!control) {
        // Scrolling back by as much puts the same point under the centre.
        grid->scroll_smooth(0, vertical);
        const PageLocation back = grid->get_location_at(500, 350);
        QVERIFY2(same_location(back, before),
                 qPrintable(QString("page %1 (%2, %3)").arg(back.page).arg(back.x).arg(back.y)));
    }
}

// A double click with the drag button (the right one by default) in a
// three-column grid: one column, the clicked page in the middle.
void TestCanvasGrid::double_click_with_drag_button() {
    ScopedSetting layout("Settings/default_layout", "grid");
    CanvasHost host(blank_pages(12), QSize(904, 802));
    QVERIFY(host.exposed);
    GridLayout *grid = host.grid();
    grid->set_columns(3, false);
    // Page 4: row 1, column 1 of cells 300 by 400.
    const QPoint click(452, 502);
    QCOMPARE(grid->get_location_at(click.x(), click.y()).page, 4);
    QTest::mouseDClick(host.window(), Qt::RightButton, Qt::NoModifier, click);
    QCOMPARE(grid->get_columns(), 1);
    const PageLocation centre = grid->get_location_at(452, 401);
    QCOMPARE(centre.page, 4);
    QVERIFY2(std::abs(centre.y - 0.25) < 0.01, qPrintable(QString::number(centre.y)));

    // With the left button (the select button) nothing changes the columns.
    grid->set_columns(3, false);
    QTest::mouseDClick(host.window(), Qt::LeftButton, Qt::NoModifier, click);
    QCOMPARE(grid->get_columns(), 3);
}

// A click on a link: its target lands jump_padding from the view's top left
// corner.
void TestCanvasGrid::link_click_lands_clear_of_the_edges() {
    PdfBuilder pdf;
    pdf.page(600, 800).link_goto(QRectF(100, 100, 200, 50), 5, 300, 400);
    for (int i = 1; i < 10; i++) {
        pdf.page(600, 800);
    }
    ScopedSetting layout("Settings/default_layout", "grid");
    // Zoom 5: pages of 3000 by 4000 pixels.
    ScopedSetting width("Settings/min_page_width", 3000);
    CanvasHost host(view_test::write_pdf(pdf, "canvas-grid-link.pdf"), QSize(1000, 700));
    QVERIFY(host.exposed);
    QVERIFY(view_test::wait_for_page_data(host.resources.get(), 0));
    // The link covers pixels 500 to 1500 and 500 to 750.
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 600));
    GridLayout *grid = host.grid();
    QCOMPARE(grid->get_page(), 5);
    const PageLocation target = grid->get_location_at(200, 140);
    QCOMPARE(target.page, 5);
    QVERIFY(std::abs(target.x - 0.5) < 1e-3);
    QVERIFY(std::abs(target.y - 0.5) < 1e-3);
}

// The search moves the view to the first hit and draws it, green, inside the
// margins of the view.
void TestCanvasGrid::current_hit_drawn_clear_of_the_edges() {
    ScopedSetting layout("Settings/default_layout", "grid");
    CanvasHost host(blank_pages(10), QSize(1000, 700));
    QVERIFY(host.exposed);
    HitStore hits;
    host.canvas->set_hit_store(&hits);
    host.canvas->set_search_visible(true);
    // Low on page 5; zoom 1000/600.
    hits.insert(5, new QList<QRectF>{QRectF(150, 600, 300, 120)});
    host.canvas->get_layout()->goto_first_hit();
    GridLayout *grid = host.grid();
    // Scrolled up from below: the hit's bottom edge (720 points down page 5)
    // at 0.8 of the height; at zoom 1000/600 it is 200 pixels high and 500
    // wide, from 250.
    const PageLocation bottom = grid->get_location_at(500, 560);
    QCOMPARE(bottom.page, 5);
    QVERIFY2(std::abs(bottom.y * 800 - 720) <= 1.2, qPrintable(QString::number(bottom.y * 800)));
    const QRect r(250, 360, 500, 200);
    const QImage image = host.canvas->grab().toImage();
    const QRgb inside = image.pixel(r.center());
    const QRgb outside = image.pixel(r.center().x(), r.top() - 20);
    QVERIFY(qGreen(inside) > qRed(inside) + 20);
    QVERIFY(std::abs(qGreen(outside) - qRed(outside)) < 5);
}

// Control + left click on a cell without a page (before the first page or
// after the last) reports nothing; on a page, the page point.
void TestCanvasGrid::editor_click_in_an_empty_cell() {
    ScopedSetting layout("Settings/default_layout", "grid");
    CanvasHost host(blank_pages(10), QSize(1202, 900));
    QVERIFY(host.exposed);
    host.grid()->set_columns(2, false);
    host.grid()->set_offset(1, false);
    QSignalSpy spy(host.canvas.get(), SIGNAL(synchronize_editor(int, int, int)));
    // Zoom 1: the empty cell left of page 0, then page 0 itself.
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::ControlModifier, QPoint(300, 400));
    QCOMPARE(spy.count(), 0);
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::ControlModifier, QPoint(902, 400));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0], (QList<QVariant>{0, 300, 400}));
    // The cell after page 9, at the end of the last row (from y = 100).
    host.grid()->scroll_page(9, false);
    QCOMPARE(host.grid()->get_location_at(902, 500).page, 10);
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::ControlModifier, QPoint(902, 500));
    QCOMPARE(spy.count(), 1);
}

MORVALEN_TEST(TestCanvasGrid)
#include "test_canvas_grid.moc"
