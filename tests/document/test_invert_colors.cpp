#include "document/RenderSettings.h"
#include "document/invert_colors.h"
#include "test_main.h"

#include <QImage>
#include <QtTest>

#include <limits>
#include <vector>

class TestInvertColors : public QObject {
    Q_OBJECT

private slots:
    void pixels_data();
    void pixels();
    void configured_values();
    void leaves_padding_and_shared_copies_alone();
    void other_formats();
};

void TestInvertColors::pixels_data() {
    QTest::addColumn<float>("contrast");
    QTest::addColumn<int>("brightening");
    QTest::addColumn<QRgb>("pixel");
    QTest::addColumn<QRgb>("expected");

    QTest::newRow("negative: white") << 1.0f << 0 << qRgba(255, 255, 255, 255) << qRgb(0, 0, 0);
    QTest::newRow("negative: black") << 1.0f << 0 << qRgba(0, 0, 0, 255) << qRgb(255, 255, 255);
    QTest::newRow("negative: colour")
        << 1.0f << 0 << qRgba(51, 102, 153, 255) << qRgb(204, 153, 102);
    QTest::newRow("transparent white turns opaque black")
        << 1.0f << 0 << qRgba(255, 255, 255, 0) << qRgb(0, 0, 0);
    // 0.25 * 255 is 63.75, truncated to 63; 127.5 + 63 = 190.5 truncates to 190.
    QTest::newRow("soft: white") << 0.5f << 63 << qRgb(255, 255, 255) << qRgb(63, 63, 63);
    QTest::newRow("soft: black") << 0.5f << 63 << qRgb(0, 0, 0) << qRgb(190, 190, 190);
    // 255 + 127 = 382 clamps to 255; the low eight bits would give 126.
    QTest::newRow("clamped above: black") << 1.0f << 127 << qRgb(0, 0, 0) << qRgb(255, 255, 255);
    QTest::newRow("clamped above per channel")
        << 1.0f << 127 << qRgb(0, 200, 100) << qRgb(255, 182, 255);
    // 0 - 100 clamps to 0 instead of wrapping to 156.
    QTest::newRow("clamped below") << 1.0f << -100 << qRgb(255, 90, 200) << qRgb(0, 65, 0);
    QTest::newRow("clamp edge") << 2.0f << 0 << qRgb(128, 127, 255) << qRgb(254, 255, 0);
    // Values a hand-edited file can hold; the vector loop needs finite ones.
    QTest::newRow("infinite contrast")
        << std::numeric_limits<float>::infinity() << 0 << qRgb(0, 255, 254) << qRgb(255, 0, 255);
    QTest::newRow("contrast not a number") << std::numeric_limits<float>::quiet_NaN() << 100
                                           << qRgb(0, 90, 255) << qRgb(100, 100, 100);
}

void TestInvertColors::pixels() {
    QFETCH(float, contrast);
    QFETCH(int, brightening);
    QFETCH(QRgb, pixel);
    QFETCH(QRgb, expected);

    // 37 x 3 pixels: whole blocks of the vector loop and a remainder.
    QImage image(37, 3, QImage::Format_ARGB32);
    image.fill(pixel);
    invert_colors(image, contrast, brightening);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != expected) {
                QFAIL(qPrintable(QString("pixel %1,%2 is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(image.pixel(x, y), 8, 16)
                                     .arg(expected, 8, 16)));
            }
        }
    }
}

// The defaults (contrast 0.5, brightening 0.15, i.e. 38) apply, and with
// them no channel ever reaches the clamp. The render thread gets them as
// settings read on the GUI thread.
void TestInvertColors::configured_values() {
    QImage image(256, 1, QImage::Format_RGB32);
    for (int v = 0; v < 256; ++v) {
        image.setPixel(v, 0, qRgb(v, v, v));
    }
    const RenderSettings settings = RenderSettings::from_config();
    QCOMPARE(settings.contrast, 0.5f);
    QCOMPARE(settings.brightening, 38);
    invert_colors(image, settings.contrast, settings.brightening);
    for (int v = 0; v < 256; ++v) {
        int expected = int(float(255 - v) * 0.5f + 38.0f);
        QVERIFY(expected >= 0 && expected <= 255);
        QCOMPARE(image.pixel(v, 0), qRgb(expected, expected, expected));
    }

    QImage none;
    invert_colors(none, 0.5f, 38);
    QVERIFY(none.isNull());
}

void TestInvertColors::leaves_padding_and_shared_copies_alone() {
    // Rows of 5 pixels in a buffer 8 words wide: the pixels are inverted,
    // the 3 padding words of each row stay as they were.
    std::vector<quint32> buffer(8 * 4, 0x12345678u);
    QImage wrapped(reinterpret_cast<uchar *>(buffer.data()), 5, 4, 8 * 4, QImage::Format_RGB32);
    invert_colors(wrapped, 1.0f, 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            QCOMPARE(buffer[size_t(y * 8 + x)], x < 5 ? 0xffcba987u : 0x12345678u);
        }
    }

    QImage source(4, 4, QImage::Format_ARGB32);
    source.fill(qRgb(10, 20, 30));
    QImage shared = source;
    invert_colors(shared, 1.0f, 0);
    QCOMPARE(source.pixel(0, 0), qRgb(10, 20, 30));
    QCOMPARE(shared.pixel(0, 0), qRgb(245, 235, 225));
}

void TestInvertColors::other_formats() {
    QImage image(3, 2, QImage::Format_RGB888);
    image.fill(QColor(0, 100, 255));
    invert_colors(image, 1.0f, 0);
    QCOMPARE(image.depth(), 32);
    QCOMPARE(image.pixel(2, 1), qRgb(255, 155, 0));
}

MORVALEN_TEST(TestInvertColors)
#include "test_invert_colors.moc"
