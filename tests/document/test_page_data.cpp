/*
 * Checks which image a page record offers a view slot, and what a colour swap does to the images
 * it holds. The table-driven test fills a record with images and numbers that differ by slot, so
 * an expected value tells which slot answered. The swap tests compare cache keys instead: copies
 * of a QImage share the key until one is modified, so equal keys mean the same pixel data. Each
 * test builds its own record, and no state passes between them.
 */
#include "document/PageData.h"
#include "test_main.h"

#include <QtTest>

#include <cstdint>

namespace {

// Images told apart by their widths: 10 + slot, the thumbnail 32.
void fill(PageData &record, const QList<int> &present, bool thumbnail) {
    // Widths and rotations are set even for slots that get no image, so a 0 from get_width cannot
    // come from an unset field.
    for (int k = 0; k < view_slot_count; ++k) {
        record.img_width[k] = 100 * (k + 1);
        record.rotation[k] = std::int8_t(k + 1);
    }
    for (int k : present) {
        record.plain_image(ViewSlot(k)) = QImage(10 + k, 1, QImage::Format_ARGB32);
    }
    if (thumbnail) {
        record.plain_thumbnail() = QImage(32, 32, QImage::Format_ARGB32);
    }
}

}  // namespace

class TestPageData : public QObject {
    Q_OBJECT

private slots:
    void best_image_data();
    void best_image();
    void swap_colors();
    void colour_modes_by_name();
};

// Qt Test pairs this table with best_image by the _data suffix and runs that test once per row.
// The values of a row must follow the order of the columns.
void TestPageData::best_image_data() {
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<int>("slot");
    // Width of the image expected (0: none), its rotation, get_width.
    QTest::addColumn<int>("image");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("width");

    // The slot's own image wins: 11 is 10 + 1, rotation 2 is 1 + 1 and width 200 is 100 * (1 + 1).
    QTest::newRow("own slot") << QList<int>{0, 1, 2} << true << 1 << 11 << 2 << 200;
    QTest::newRow("only 0, asked by 0") << QList<int>{0} << false << 0 << 10 << 1 << 100;
    // Slot 1 borrows the image of slot 0 and the rotation that goes with it, 1. get_width still
    // answers 0, although img_width[1] is 200, because slot 1 has no image of its own.
    QTest::newRow("only 0, asked by 1") << QList<int>{0} << false << 1 << 10 << 1 << 0;
    QTest::newRow("only 0, asked by 2") << QList<int>{0} << false << 2 << 10 << 1 << 0;
    QTest::newRow("slot 0 prefers 2 over 1") << QList<int>{1, 2} << false << 0 << 12 << 3 << 0;
    QTest::newRow("slot 1 prefers 0 over 2") << QList<int>{0, 2} << false << 1 << 10 << 1 << 0;
    QTest::newRow("slot 2 prefers 1 over 0") << QList<int>{0, 1} << false << 2 << 11 << 2 << 0;
    // An image borrowed from another slot still goes before the thumbnail.
    QTest::newRow("image before thumbnail") << QList<int>{2} << true << 0 << 12 << 3 << 0;
    for (int slot = 0; slot < view_slot_count; ++slot) {
        // The thumbnail has no rotation of its own: 0 is expected although fill gave every slot a
        // nonzero one.
        QTest::addRow("only the thumbnail, slot %d", slot)
            << QList<int>{} << true << slot << 32 << 0 << 0;
        QTest::addRow("nothing, slot %d", slot) << QList<int>{} << false << slot << 0 << 0 << 0;
    }
}

void TestPageData::best_image() {
    QFETCH(QList<int>, present);
    QFETCH(bool, thumbnail);
    QFETCH(int, slot);
    QFETCH(int, image);
    QFETCH(int, rotation);
    QFETCH(int, width);

    PageData record;
    fill(record, present, thumbnail);
    QImage *best = record.get_image(ViewSlot(slot));
    // Width 0 in the row stands for a null pointer, which must be ruled out before width() is
    // called.
    if (image == 0) {
        QVERIFY(!best);
    } else {
        QVERIFY(best);
        QCOMPARE(best->width(), image);
    }
    QCOMPARE(record.get_rotation(ViewSlot(slot)), rotation);
    QCOMPARE(record.get_width(ViewSlot(slot)), width);
}

void TestPageData::swap_colors() {
    PageData record;
    // Slot 0 starts with only the first colour version and slot 1 with only the second, so the
    // swap has to carry a null image in both directions.
    fill(record, {0, 2}, true);
    record.img_other[1] = QImage(21, 1, QImage::Format_ARGB32);
    record.thumbnail_other = QImage(16, 16, QImage::Format_ARGB32);
    const qint64 img0 = record.img[0].cacheKey();
    const qint64 other1 = record.img_other[1].cacheKey();
    const qint64 thumbnail = record.thumbnail.cacheKey();

    record.swap_colors();
    QVERIFY(record.inverted_colors);
    QVERIFY(record.img[0].isNull());
    QCOMPARE(record.img_other[0].cacheKey(), img0);
    QCOMPARE(record.img[1].cacheKey(), other1);
    QVERIFY(record.img_other[1].isNull());
    QCOMPARE(record.thumbnail.width(), 16);
    QCOMPARE(record.thumbnail_other.cacheKey(), thumbnail);
    // The numbers describe both colour versions of a slot, so they stay.
    QCOMPARE(record.img_width[0], 100);
    QCOMPARE(int(record.rotation[2]), 3);

    // A second swap must restore the first state exactly, keys included.
    record.swap_colors();
    QVERIFY(!record.inverted_colors);
    QCOMPARE(record.img[0].cacheKey(), img0);
    QCOMPARE(record.img_other[1].cacheKey(), other1);
    QVERIFY(record.img[1].isNull());
    QCOMPARE(record.thumbnail.cacheKey(), thumbnail);
    QCOMPARE(record.thumbnail_other.width(), 16);
}

// Whatever the mode, plain_image is the rendering and shown_image what is
// drawn; a swap changes which of them the views draw, copying nothing.
void TestPageData::colour_modes_by_name() {
    PageData record;
    const QImage plain(40, 1, QImage::Format_ARGB32);
    const QImage inverted(41, 1, QImage::Format_ARGB32);
    const QImage plain_thumbnail(8, 8, QImage::Format_ARGB32);
    const QImage inverted_thumbnail(9, 9, QImage::Format_ARGB32);
    record.plain_image(slide_view_slot) = plain;
    record.inverted_copy(slide_view_slot) = inverted;
    record.plain_thumbnail() = plain_thumbnail;
    record.inverted_thumbnail() = inverted_thumbnail;
    record.img_width[slide_view_slot] = 40;

    // Each pass ends with a swap, so the modes alternate. The third pass shows that swapping back
    // loses nothing.
    for (bool inverted_mode : {false, true, false}) {
        const QString mode = inverted_mode ? "inverted" : "plain";
        QCOMPARE(record.inverted_colors, inverted_mode);
        QVERIFY2(record.plain_image(slide_view_slot).cacheKey() == plain.cacheKey(),
                 qPrintable(mode));
        QVERIFY2(record.inverted_copy(slide_view_slot).cacheKey() == inverted.cacheKey(),
                 qPrintable(mode));
        const QImage &drawn = inverted_mode ? inverted : plain;
        QVERIFY2(record.shown_image(slide_view_slot).cacheKey() == drawn.cacheKey(),
                 qPrintable(mode));
        QVERIFY2(record.get_image(slide_view_slot)->cacheKey() == drawn.cacheKey(),
                 qPrintable(mode));
        QCOMPARE(record.plain_thumbnail().cacheKey(), plain_thumbnail.cacheKey());
        QCOMPARE(record.inverted_thumbnail().cacheKey(), inverted_thumbnail.cacheKey());
        QCOMPARE(record.shown_thumbnail().cacheKey(),
                 (inverted_mode ? inverted_thumbnail : plain_thumbnail).cacheKey());
        // Both versions count, whichever is shown: at 4 bytes a pixel, 40 * 4 + 41 * 4 = 324.
        QCOMPARE(record.image_bytes(slide_view_slot), plain.sizeInBytes() + inverted.sizeInBytes());
        record.swap_colors();
    }

    // Three swaps have run, so the images are dropped in inverted mode, and both versions must go.
    record.drop_images(slide_view_slot);
    QVERIFY(record.plain_image(slide_view_slot).isNull());
    QVERIFY(record.inverted_copy(slide_view_slot).isNull());
    QCOMPARE(record.img_width[slide_view_slot], 0);
    QCOMPARE(record.image_bytes(slide_view_slot), qint64(0));
    // The thumbnail is kept for good.
    QCOMPARE(record.get_image(slide_view_slot), &record.shown_thumbnail());
}

MORVALEN_TEST(TestPageData)
#include "test_page_data.moc"
