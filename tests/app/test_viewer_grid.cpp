#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/GridLayout.h"

#include "PdfBuilder.h"
#include "test_main.h"

#include <QKeySequence>
#include <QtTest>

#include <cmath>

namespace {

using test_support::show_active;

// Types key sequences separated by blanks, as the configuration writes them.
void press(QWidget *window, const QString &keys) {
    for (const QString &text : keys.split(' ', Qt::SkipEmptyParts)) {
        const QKeySequence sequence(text, QKeySequence::PortableText);
        QVERIFY2(!sequence.isEmpty(), qPrintable(text));
        for (int i = 0; i < sequence.count(); ++i) {
            const int combination = sequence[i];
            QTest::keyClick(window, Qt::Key(combination & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(combination & Qt::KeyboardModifierMask));
        }
    }
}

// The size in view pixels of the page under the point, from the fractions of
// it that the point and its neighbours map to (an unrotated page).
QSizeF page_size_at(const GridLayout &grid, QPoint point) {
    const PageLocation at = grid.get_location_at(point.x(), point.y());
    const PageLocation right = grid.get_location_at(point.x() + 1, point.y());
    const PageLocation below = grid.get_location_at(point.x(), point.y() + 1);
    if (at.page < 0 || right.page != at.page || below.page != at.page) {
        return QSizeF();
    }
    return QSizeF(1 / (right.x - at.x), 1 / (below.y - at.y));
}

GridLayout *grid_of(Viewer *viewer) {
    return dynamic_cast<GridLayout *>(viewer->get_canvas()->get_layout());
}

}  // namespace

// The commands of the main window that only the grid layout answers: pixel
// scrolling by the main window's height, zoom steps, columns and offset.
class TestViewerGrid : public QObject {
    Q_OBJECT

    QString blank;  // ten blank 600 by 800 pages

private slots:
    void initTestCase() {
        PdfBuilder pdf;
        for (int i = 0; i < 10; i++) {
            pdf.page(600, 800);
        }
        blank = pdf.write(test_support::scratch_dir() + "/viewer_grid.pdf");
        QVERIFY(!blank.isEmpty());
        // An earlier test may leave a multi-stroke sequence half typed
        // (W, E, E): the application's shortcut map would take the first key
        // of this class as its next stroke. An unbound key ends it.
        QWidget window;
        QVERIFY(show_active(&window));
        QTest::keyClick(&window, Qt::Key_F35);
    }

    void scroll_commands_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("dx");       // as passed to scroll_smooth
        QTest::addColumn<int>("pixels");   // dy as passed to scroll_smooth ...
        QTest::addColumn<int>("halves");   // ... plus this many half heights
        QTest::addColumn<int>("screens");  // ... and this many 0.9 heights
        QTest::addColumn<int>("rows");     // ... and this many rows down
        QTest::newRow("smooth down") << "2"
                                     << "J" << 0 << -30 << 0 << 0 << 0;
        QTest::newRow("smooth down, second key") << "2"
                                                 << "Down" << 0 << -30 << 0 << 0 << 0;
        QTest::newRow("smooth up") << "2 J J J"
                                   << "K" << 0 << 30 << 0 << 0 << 0;
        QTest::newRow("half screen down") << "2"
                                          << "Ctrl+D" << 0 << 0 << -1 << 0 << 0;
        QTest::newRow("half screen up") << "2 Ctrl+D Ctrl+D"
                                        << "Ctrl+U" << 0 << 0 << 1 << 0 << 0;
        QTest::newRow("screen down") << "2"
                                     << "Space" << 0 << 0 << 0 << -1 << 0;
        QTest::newRow("screen down, second key") << "2"
                                                 << "Ctrl+F" << 0 << 0 << 0 << -1 << 0;
        QTest::newRow("screen up") << "2 Space Space"
                                   << "Backspace" << 0 << 0 << 0 << 1 << 0;
        QTest::newRow("page down: a row") << "2"
                                          << "PgDown" << 0 << 0 << 0 << 0 << 1;
        // Five zoom steps make the page wider than the view.
        QTest::newRow("smooth right") << "2 = = = = ="
                                      << "L" << -30 << 0 << 0 << 0 << 0;
        QTest::newRow("smooth left") << "2 = = = = = L L"
                                     << "H" << 30 << 0 << 0 << 0 << 0;
    }

    // Amounts follow the main window's height.
    void scroll_commands() {
        QFETCH(QString, setup);
        QFETCH(QString, keys);
        QFETCH(int, dx);
        QFETCH(int, pixels);
        QFETCH(int, halves);
        QFETCH(int, screens);
        QFETCH(int, rows);
        Viewer viewer(blank);
        QVERIFY(show_active(&viewer));
        press(&viewer, setup);
        GridLayout *grid = grid_of(&viewer);
        QVERIFY(grid);
        // One column of equal pages: a row is a page and the gap.
        const QPoint centre_point =
            QPoint(viewer.get_canvas()->width(), viewer.get_canvas()->height()) / 2;
        const int row = qRound(page_size_at(*grid, centre_point).height()) + 2;
        const PageLocation before = grid->get_location_at(centre_point.x(), centre_point.y());
        press(&viewer, keys);
        const int h = viewer.height();
        const int dy = pixels + halves * int(float(h) * 0.5f) + screens * int(float(h) * 0.9f);
        // Scrolling back by as much puts the same point under the centre.
        grid->scroll_smooth(-dx, -dy + rows * row);
        const PageLocation back = grid->get_location_at(centre_point.x(), centre_point.y());
        QCOMPARE(back.page, before.page);
        QVERIFY(std::abs(back.x - before.x) < 1e-9 && std::abs(back.y - before.y) < 1e-9);
    }

    void layout_commands_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("zoom_level");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("offset");
        QTest::newRow("zoom in") << "2 = +" << 2 << 1 << 0;
        QTest::newRow("zoom out") << "2 - - - =" << -2 << 1 << 0;
        QTest::newRow("reset zoom") << "2 = = Z" << 0 << 1 << 0;
        QTest::newRow("more columns") << "2 ] ]" << 0 << 3 << 0;
        QTest::newRow("fewer columns") << "2 ] ] [" << 0 << 2 << 0;
        QTest::newRow("no fewer than one") << "2 [ [" << 0 << 1 << 0;
        QTest::newRow("offset") << "2 ] ] }" << 0 << 3 << 1;
        QTest::newRow("offset below a column") << "2 ] } } } {" << 0 << 2 << 0;
        // They stay with the grid across layout switches.
        QTest::newRow("kept by the grid") << "2 ] = } 1 2" << 1 << 2 << 1;
    }

    void layout_commands() {
        QFETCH(QString, keys);
        QFETCH(int, zoom_level);
        QFETCH(int, columns);
        QFETCH(int, offset);
        Viewer viewer(blank);
        QVERIFY(show_active(&viewer));
        press(&viewer, keys);
        GridLayout *grid = grid_of(&viewer);
        QVERIFY(grid);
        QCOMPARE(grid->get_columns(), columns);
        QCOMPARE(grid->get_offset(), offset);
        // Columns fill the width; each level of zoom adds 0.05 of it.
        const QSize view = viewer.get_canvas()->size();
        const double fitting = (view.width() - (columns - 1) * 2.0) / columns;
        const double width =
            page_size_at(*grid, QPoint(view.width() * 3 / 4, view.height() / 2)).width();
        QVERIFY2(std::abs(width - fitting * (1 + 0.05 * zoom_level)) <= 1,
                 qPrintable(QString::number(width)));
    }

    // Key 2 then ]: two pages side by side, with the gap between them.
    void two_pages_side_by_side() {
        Viewer viewer(blank);
        QVERIFY(show_active(&viewer));
        Canvas *canvas = viewer.get_canvas();
        viewer.get_canvas()->get_layout()->scroll_page(4, false);
        press(&viewer, "2 ]");
        GridLayout *grid = grid_of(&viewer);
        QVERIFY(grid);
        QCOMPARE(grid->get_page(), 4);
        // Two columns and the gap fill the width.
        const int column = qRound(page_size_at(*grid, QPoint(10, canvas->height() / 2)).width());
        QVERIFY2(std::abs(2 * column + 2 - canvas->width()) <= 1,
                 qPrintable(QString::number(column)));
        const int y = canvas->height() / 2;
        auto gray = [&](const QImage &image, int x) { return qGray(image.pixel(x, y)); };
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage image = canvas->grab().toImage();
                return gray(image, column / 2) > 240 && gray(image, column + 2 + column / 2) > 240;
            }(),
            20000);
        const QImage image = canvas->grab().toImage();
        QVERIFY(gray(image, column) < 128);
        QVERIFY(gray(image, column + 1) < 128);
        // Page 4 on the left, page 5 on the right.
        QCOMPARE(grid->get_location_at(column / 2, y).page, 4);
        QCOMPARE(grid->get_location_at(column + 2 + column / 2, y).page, 5);
    }
};

MORVALEN_TEST(TestViewerGrid)

#include "test_viewer_grid.moc"
