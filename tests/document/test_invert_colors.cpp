/*
 * Checks an image inversion in which a channel becomes (255 - channel) * contrast + brightening,
 * clamped to 0..255 and truncated, and the pixel ends up opaque. The arithmetic tests run through
 * each path the machine offers, in place and into a new image, and compare the result pixel by
 * pixel with fixed values or with a scalar reference of the formula. The others cover what
 * surrounds the arithmetic: the configured defaults, row padding, shared image data, preserved
 * metadata, null images, and formats that come back as RGB32.
 */
#include "document/RenderSettings.h"
#include "document/invert_colors.h"
#include "test_main.h"

#include <QImage>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Every path this machine runs, through both forms: in place on a copy, and
// into a new image.
struct Inversion {
    // Goes into the failure message, so that it tells which path and which form went wrong.
    QString name;
    std::function<QImage(const QImage &)> run;
};

// Gives two entries per path. The lambdas capture by value, because they are run after the loop
// and this call have ended.
std::vector<Inversion> every_inversion(float contrast, int brightening) {
    std::vector<Inversion> runs;
    for (InversionPath path : available_inversion_paths()) {
        const QString name = inversion_path_name(path);
        runs.push_back({name + " in place", [=](const QImage &source) {
                            // The copy shares its pixels with the source until the inversion
                            // writes to it, so the source can serve the next entry too.
                            QImage image = source;
                            invert_colors(image, contrast, brightening, path);
                            return image;
                        }});
        runs.push_back({name + " into a new image", [=](const QImage &source) {
                            return inverted_image(source, contrast, brightening, path);
                        }});
    }
    return runs;
}

// The first pixel that differs, or an empty string.
QString first_difference(const QImage &image, const std::function<QRgb(int, int)> &expected) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is compared too, so an expected value made with qRgb also demands an opaque
            // pixel.
            if (image.pixel(x, y) != expected(x, y)) {
                return QString("pixel %1,%2 is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(image.pixel(x, y), 8, 16)
                    .arg(expected(x, y), 8, 16);
            }
        }
    }
    return QString();
}

// The formula itself, with the product rounded to float before the sum.
int reference_channel(int channel, float contrast, int brightening) {
    // Being volatile, the product is really stored as a float, and the compiler cannot fuse it
    // with the sum into one operation that rounds once.
    volatile float product = float(255 - channel) * contrast;
    float value = product + float(brightening);
    // Clamping comes before the conversion, since converting a float beyond int's range is
    // undefined. With contrast 2.5 and brightening -300, channel 0 gives 337.5 and becomes 255,
    // while channel 255 gives -300 and becomes 0. The contrast has to be finite.
    return value <= 0.0f ? 0 : value >= 255.0f ? 255 : int(value);
}

}  // namespace

class TestInvertColors : public QObject {
    Q_OBJECT

private slots:
    void paths();
    void pixels_data();
    void pixels();
    void paths_agree_data();
    void paths_agree();
    void configured_values();
    void leaves_padding_and_shared_copies_alone();
    void new_image_from_padded_source();
    void new_image_keeps_format_and_source();
    void other_formats_data();
    void other_formats();
};

void TestInvertColors::paths() {
    const std::vector<InversionPath> &paths = available_inversion_paths();
    QVERIFY(!paths.empty());
    // SSE2 belongs to every x86-64 processor, so it is the path that can be counted on.
    QCOMPARE(paths.front(), InversionPath::sse2);
    // Each path appears once, ordered from the baseline up.
    QVERIFY(std::is_sorted(paths.begin(), paths.end()));
    // In a sorted list equal entries are neighbours, so looking at adjacent pairs finds each
    // duplicate.
    QVERIFY(std::adjacent_find(paths.begin(), paths.end()) == paths.end());
    for (InversionPath path : paths) {
        qInfo("inversion path: %s", inversion_path_name(path));
    }
}

void TestInvertColors::pixels_data() {
    QTest::addColumn<float>("contrast");
    QTest::addColumn<int>("brightening");
    // The pixel may carry an alpha of its own; the expected values are built with qRgb and are
    // therefore opaque.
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
    // Channel by channel: 255 + 127 = 382 clamps to 255, 55 + 127 = 182 stays, 155 + 127 = 282
    // clamps to 255.
    QTest::newRow("clamped above per channel")
        << 1.0f << 127 << qRgb(0, 200, 100) << qRgb(255, 182, 255);
    // 0 - 100 clamps to 0 instead of wrapping to 156.
    QTest::newRow("clamped below") << 1.0f << -100 << qRgb(255, 90, 200) << qRgb(0, 65, 0);
    // Channel 128 gives 127 * 2 = 254, just inside the range; channel 127 gives 128 * 2 = 256,
    // just outside.
    QTest::newRow("clamp edge") << 2.0f << 0 << qRgb(128, 127, 255) << qRgb(254, 255, 0);
    // Values a hand-edited file can hold; the vector loops need finite ones.
    QTest::newRow("infinite contrast")
        << std::numeric_limits<float>::infinity() << 0 << qRgb(0, 255, 254) << qRgb(255, 0, 255);
    // The brightening alone is expected, as if the contrast were 0: each channel becomes 100.
    QTest::newRow("contrast not a number") << std::numeric_limits<float>::quiet_NaN() << 100
                                           << qRgb(0, 90, 255) << qRgb(100, 100, 100);
    // Far beyond int's range once scaled: must saturate, not wrap to INT_MIN.
    QTest::newRow("huge sum saturates")
        << 1e30f << std::numeric_limits<int>::max() << qRgb(0, 255, 0) << qRgb(255, 255, 255);
    // For channel 255 the product is zero, so there the brightening alone has to clamp to 0.
    QTest::newRow("huge negative sum")
        << -1e30f << std::numeric_limits<int>::min() << qRgb(0, 255, 0) << qRgb(0, 0, 0);
}

void TestInvertColors::pixels() {
    QFETCH(float, contrast);
    QFETCH(int, brightening);
    QFETCH(QRgb, pixel);
    QFETCH(QRgb, expected);

    // 37 x 3 pixels: whole blocks of every vector loop and a remainder.
    QImage image(37, 3, QImage::Format_ARGB32);
    // Stores the value as it stands, alpha included. A width of 37 leaves 1, 5 and 5 pixels over
    // after blocks of 4, 8 and 16.
    image.fill(pixel);
    for (const Inversion &inversion : every_inversion(contrast, brightening)) {
        const QImage result = inversion.run(image);
        const QString difference = first_difference(result, [&](int, int) { return expected; });
        QVERIFY2(difference.isEmpty(), qPrintable(inversion.name + ": " + difference));
    }
}

void TestInvertColors::paths_agree_data() {
    QTest::addColumn<float>("contrast");
    QTest::addColumn<int>("brightening");

    QTest::newRow("negative") << 1.0f << 0;
    QTest::newRow("defaults") << 0.5f << 38;
    // A fused multiply-add rounds differently for a few channels of these.
    QTest::newRow("1.3, -5") << 1.3f << -5;
    QTest::newRow("-0.3, 100") << -0.3f << 100;
    QTest::newRow("a third, lifted") << 1.0f / 3.0f << 100;
    // Channel 0 gives 637.5 - 300 = 337.5 and hits the upper clamp; channel 255 gives -300 and
    // hits the lower one.
    QTest::newRow("steep, both clamps") << 2.5f << -300;
    // Here the formula gives each channel back unchanged: -(255 - c) + 255 = c.
    QTest::newRow("negative contrast") << -1.0f << 255;
    // The channel drops out, and 300 clamps to 255, so the whole image turns white.
    QTest::newRow("flat") << 0.0f << 300;
}

// Every channel value in every position, rows not a multiple of any vector:
// each path gives exactly the formula's result.
void TestInvertColors::paths_agree() {
    QFETCH(float, contrast);
    QFETCH(int, brightening);

    QImage image(259, 256, QImage::Format_ARGB32);
    auto source = [](int x, int y) {
        // Red runs through 0 to 255 along a row and starts again for the last three columns, green
        // is the row number, and blue mixes both. Alpha varies as well, to show that it has no
        // influence on the result.
        return qRgba(x & 255, y, (x * 7 + y * 13) & 255, (x + y) & 255);
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, source(x, y));
        }
    }
    auto expected = [&](int x, int y) {
        QRgb pixel = source(x, y);
        return qRgb(reference_channel(qRed(pixel), contrast, brightening),
                    reference_channel(qGreen(pixel), contrast, brightening),
                    reference_channel(qBlue(pixel), contrast, brightening));
    };
    // The source image is built once and handed to each run, which is why a run must leave it
    // unchanged.
    for (const Inversion &inversion : every_inversion(contrast, brightening)) {
        const QString difference = first_difference(inversion.run(image), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(inversion.name + ": " + difference));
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
    // Reads the configuration of the test run, which therefore has to yield the default values.
    const RenderSettings settings = RenderSettings::from_config();
    QCOMPARE(settings.contrast, 0.5f);
    // 0.15 * 255 is 38.25, truncated to 38.
    QCOMPARE(settings.brightening, 38);
    invert_colors(image, settings.contrast, settings.brightening);
    for (int v = 0; v < 256; ++v) {
        int expected = int(float(255 - v) * 0.5f + 38.0f);
        // The extremes are v = 0 with 127.5 + 38 = 165.5, truncated to 165, and v = 255 with 38.
        QVERIFY(expected >= 0 && expected <= 255);
        QCOMPARE(image.pixel(v, 0), qRgb(expected, expected, expected));
    }

    // A null image has no pixels to work on: both forms must return, and the image stays null.
    QImage none;
    invert_colors(none, 0.5f, 38);
    QVERIFY(none.isNull());
    QVERIFY(inverted_image(none, 1.0f, 0).isNull());
}

void TestInvertColors::leaves_padding_and_shared_copies_alone() {
    // Rows of 37 pixels in a buffer 40 words wide: the pixels are inverted,
    // the 3 padding words of each row stay as they were, on every path.
    constexpr int width = 37, stride = 40, height = 4;
    for (InversionPath path : available_inversion_paths()) {
        std::vector<quint32> buffer(stride * height, 0x12345678u);
        // The image wraps the buffer without copying it, so an inversion in place shows up in
        // `buffer`, which has to outlive the image. A row is 40 * 4 = 160 bytes long.
        QImage wrapped(reinterpret_cast<uchar *>(buffer.data()), width, height, stride * 4,
                       QImage::Format_RGB32);
        invert_colors(wrapped, 1.0f, 0, path);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < stride; ++x) {
                // 0x12345678 inverts byte by byte: 0x34 to 0xcb, 0x56 to 0xa9, 0x78 to 0x87, with
                // the top byte set to 0xff.
                QVERIFY2(buffer[size_t(y * stride + x)] == (x < width ? 0xffcba987u : 0x12345678u),
                         inversion_path_name(path));
            }
        }
    }

    QImage source(4, 4, QImage::Format_ARGB32);
    source.fill(qRgb(10, 20, 30));
    // Both images share one pixel buffer at this point. The inversion has to detach `shared`
    // first, or the source would change with it.
    QImage shared = source;
    invert_colors(shared, 1.0f, 0);
    QCOMPARE(source.pixel(0, 0), qRgb(10, 20, 30));
    QCOMPARE(shared.pixel(0, 0), qRgb(245, 235, 225));
}

void TestInvertColors::new_image_from_padded_source() {
    // Padding words of another colour must not leak into the new image.
    constexpr int width = 37, stride = 40, height = 3;
    // Starts out black throughout, then the pixels proper are made white. White inverts to the
    // expected black, while a padding word taken for a pixel would come out white and be noticed.
    std::vector<quint32> buffer(stride * height, 0xff000000u);
    for (int y = 0; y < height; ++y) {
        std::fill_n(buffer.begin() + y * stride, width, 0xffffffffu);
    }
    const QImage wrapped(reinterpret_cast<const uchar *>(buffer.data()), width, height, stride * 4,
                         QImage::Format_RGB32);
    for (InversionPath path : available_inversion_paths()) {
        const QImage result = inverted_image(wrapped, 1.0f, 0, path);
        QCOMPARE(result.size(), wrapped.size());
        // The new image has rows of its own length, 37 * 4 = 148 bytes, not the 160 of the source.
        QCOMPARE(result.bytesPerLine(), width * 4);
        const QString difference = first_difference(result, [](int, int) { return qRgb(0, 0, 0); });
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QString(inversion_path_name(path)) + ": " + difference));
    }
    // The source must be untouched, both in its first pixel and in the first padding word after
    // the row.
    QCOMPARE(buffer[0], 0xffffffffu);
    QCOMPARE(buffer[width], 0xff000000u);
}

void TestInvertColors::new_image_keeps_format_and_source() {
    // With opaque pixels these three formats hold the same 32-bit words, so one set of colours
    // serves them all.
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage source(33, 5, format);
        source.fill(qRgba(40, 80, 120, 255));
        source.setPixel(3, 2, qRgba(0, 0, 0, 255));
        // A newly created QImage does not take over the pixel ratio or the resolution, so the
        // inversion has to copy them.
        source.setDevicePixelRatio(2.0);
        source.setDotsPerMeterX(5000);
        // A deep copy, independent of the source, to compare it with after the inversion.
        const QImage before = source.copy();

        const QImage result = inverted_image(source, 0.5f, 38);
        QImage in_place = source;
        invert_colors(in_place, 0.5f, 38);
        // The comparison looks at format, size and pixels but not at pixel ratio or resolution,
        // hence the separate checks below.
        QCOMPARE(result, in_place);
        QCOMPARE(result.format(), format);
        QCOMPARE(result.devicePixelRatio(), 2.0);
        QCOMPARE(result.dotsPerMeterX(), 5000);
        QCOMPARE(source, before);
        // The result must have a buffer of its own instead of sharing the source's.
        QVERIFY(result.constBits() != source.constBits());
    }
}

void TestInvertColors::other_formats_data() {
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("24-bit") << QImage::Format_RGB888;
    QTest::newRow("bytes in RGBA order") << QImage::Format_RGBA8888;
    // 32 bits a pixel, but 10 a channel: not the layout the loops take.
    QTest::newRow("30-bit") << QImage::Format_A2RGB30_Premultiplied;
}

void TestInvertColors::other_formats() {
    QFETCH(QImage::Format, format);
    QImage image(3, 2, format);
    // Filling with a QColor converts it to the format at hand, so the three rows start from the
    // same colour.
    image.fill(QColor(0, 100, 255));
    // Has to come before the call in place, which changes both the pixels and the format of
    // `image`.
    const QImage copy = inverted_image(image, 1.0f, 0);
    invert_colors(image, 1.0f, 0);
    for (const QImage &result : {image, copy}) {
        // Both forms deliver RGB32 whatever the input format was, so callers cannot count on
        // getting the old format back here.
        QCOMPARE(result.format(), QImage::Format_RGB32);
        QCOMPARE(result.pixel(2, 1), qRgb(255, 155, 0));
    }
}

MORVALEN_TEST(TestInvertColors)
#include "test_invert_colors.moc"
