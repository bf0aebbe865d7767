/*
 * Checks the page geometry helpers and the colour parser against fixed values, with no layout or
 * document involved. Qt Test runs each function ending in _data first, and the slot of the same
 * name then runs once per row, fetching columns by name and type. The rotation helpers are pinned
 * by worked numbers and then against each other, so a change to one that the other does not follow
 * shows up. The colour rows go through a temporary setting and captured stderr.
 */
#include "ViewFixture.h"

#include "config/read_argb_setting.h"
#include "view/Layout.h"

#include <QtTest>

// The free geometry functions and the colour setting parser.
class TestGeometry : public QObject {
    Q_OBJECT

private slots:
    void rotate_rect_data();
    void rotate_rect();
    void rotate_rect_matches_rotate_point_data();
    void rotate_rect_matches_rotate_point();
    void rotate_point_data();
    void rotate_point();
    void to_screen_rect_data();
    void to_screen_rect();
    void argb_setting_data();
    void argb_setting();
};

void TestGeometry::rotate_rect_data() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QRectF>("expected");
    // (10, 20, 30, 40) on a page displayed 600 by 800 points.
    QTest::newRow("0") << 0 << QRectF(10, 20, 30, 40);
    // A quarter turn swaps width and height: x is 600 - 20 - 40 = 540 and y is the old x, 10.
    QTest::newRow("1") << 1 << QRectF(540, 10, 40, 30);
    QTest::newRow("2") << 2 << QRectF(560, 740, 30, 40);
    // Here the old y becomes x, and y is 800 - 10 - 30 = 760.
    QTest::newRow("3") << 3 << QRectF(20, 760, 40, 30);
}

void TestGeometry::rotate_rect() {
    QFETCH(int, rotation);
    QFETCH(QRectF, expected);
    // The leading :: is needed because the slot of the same name hides the free function inside
    // the class.
    QCOMPARE(::rotate_rect(QRectF(10, 20, 30, 40), rotation, 600, 800), expected);
}

void TestGeometry::rotate_rect_matches_rotate_point_data() {
    QTest::addColumn<int>("rotation");
    for (int r = 0; r < 4; r++) {
        QTest::addRow("%d", r) << r;
    }
}

// A rectangle turned whole is the rectangle spanned by its turned corners,
// although one function takes the displayed and the other the unrotated size.
void TestGeometry::rotate_rect_matches_rotate_point() {
    QFETCH(int, rotation);
    const float w = 500, h = 700;
    // Odd rotations display the 500 by 700 page as 700 by 500.
    const float dw = rotation % 2 ? h : w;
    const float dh = rotation % 2 ? w : h;
    const QRectF r(15, 35, 120, 60);
    const QRectF corners(::rotate_point(r.topLeft(), rotation, w, h),
                         ::rotate_point(r.bottomRight(), rotation, w, h));
    // Turned corners can arrive in swapped order. At rotation 1 they are (665, 15) and (605, 135),
    // a width of -60, which normalized() turns into (605, 15, 60, 120).
    QCOMPARE(::rotate_rect(r, rotation, dw, dh), corners.normalized());
}

void TestGeometry::rotate_point_data() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QPointF>("expected");
    // (10, 20) on an unrotated page of 600 by 800 points.
    QTest::newRow("0") << 0 << QPointF(10, 20);
    // The unrotated height gives x: 800 - 20 = 780.
    QTest::newRow("1") << 1 << QPointF(780, 10);
    QTest::newRow("2") << 2 << QPointF(590, 780);
    QTest::newRow("3") << 3 << QPointF(20, 590);
}

void TestGeometry::rotate_point() {
    QFETCH(int, rotation);
    QFETCH(QPointF, expected);
    QCOMPARE(::rotate_point(QPointF(10, 20), rotation, 600, 800), expected);
}

void TestGeometry::to_screen_rect_data() {
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<float>("scale");
    QTest::addColumn<QRect>("plain");
    QTest::addColumn<QRect>("with_margin");
    // Settings/rect_margin is 2 by default.
    QTest::newRow("scaled and moved") << QRectF(10.7, 20.2, 30.9, 40.5) << 5 << 7 << 2.0f
                                      << QRect(26, 47, 61, 81) << QRect(24, 45, 65, 85);
    // Rounding down would give -4 and -1 for the position; truncation gives -3 and 0.
    QTest::newRow("truncates toward zero") << QRectF(-3.3, -0.5, 2.9, 0.6) << 0 << 0 << 1.0f
                                           << QRect(-3, 0, 2, 0) << QRect(-5, -2, 6, 4);
    QTest::newRow("view offset") << QRectF(0, 0, 100, 50) << 312 << 0 << 0.625f
                                 << QRect(312, 0, 62, 31) << QRect(310, -2, 66, 35);
}

void TestGeometry::to_screen_rect() {
    QFETCH(QRectF, rect);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(float, scale);
    QFETCH(QRect, plain);
    QFETCH(QRect, with_margin);
    QCOMPARE(::to_screen_rect(rect, x, y, scale), plain);
    // The margin goes on every side, so position drops by 2 and size grows by 4, even for a
    // rectangle of zero height.
    QCOMPARE(::to_screen_rect_with_margin(rect, x, y, scale), with_margin);
}

void TestGeometry::argb_setting_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("argb");
    QTest::newRow("with 0x") << "0x40FFFFFF" << true << 0x40FFFFFFu;
    QTest::newRow("bare, lower case") << "df202020" << true << 0xDF202020u;
    // Missing leading digits count as zero, so this colour is valid but has alpha 0.
    QTest::newRow("no alpha digits") << "0x00ff00" << true << 0x0000FF00u;
    QTest::newRow("not a number") << "white" << false << 0u;
    // Nine hex digits need 33 bits, more than an ARGB value holds.
    QTest::newRow("too long") << "0x1FFFFFFFF" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
}

void TestGeometry::argb_setting() {
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QFETCH(uint, argb);
    view_test::ScopedSetting setting("Settings/unrendered_page_color", value);
    QColor color;
    const QByteArray err =
        view_test::capture_stderr([&] { color = read_argb_setting("unrendered_page_color"); });
    QCOMPARE(color.isValid(), valid);
    // The argb column matters only for valid rows; the others must yield an invalid colour and
    // exactly one message.
    if (valid) {
        QCOMPARE(color.rgba(), argb);
        QCOMPARE(err, QByteArray());
    } else {
        QCOMPARE(err, QByteArray("failed to parse unrendered_page_color\n"));
    }
}

MORVALEN_TEST(TestGeometry)
#include "test_geometry.moc"
