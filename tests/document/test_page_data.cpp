/*
 * Checks, on PageData records filled by hand, which image a slot answers with when its own is
 * missing, and what exchanging the two colour versions moves. A shared helper gives images and
 * slots distinct numbers, so a result tells which slot it came from. The table-driven test
 * compares image, rotation and width for one slot; the swap test follows images through two swaps,
 * the second undoing the first.
 */
#include "document/PageData.h"
#include "test_main.h"

#include <QtTest>

#include <cstdint>

namespace {

// Images told apart by their widths: 10 + slot, the thumbnail 32.
void fill(PageData &record, const QList<int> &present, bool thumbnail) {
    // Slots without an image get their numbers too, so a 0 from get_width means the slot's own
    // image is missing, not that the field was unset.
    for (int k = 0; k < 3; ++k) {
        record.img_width[k] = 100 * (k + 1);
        record.rotation[k] = std::int8_t(k + 1);
    }
    for (int k : present) {
        record.img[k] = QImage(10 + k, 1, QImage::Format_ARGB32);
    }
    if (thumbnail) {
        record.thumbnail = QImage(32, 32, QImage::Format_ARGB32);
    }
}

}  // namespace

class TestPageData : public QObject {
    Q_OBJECT

private slots:
    void best_image_data();
    void best_image();
    void swap_colors();
};

void TestPageData::best_image_data() {
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<int>("index");
    // Width of the image expected (0: none), its rotation, get_width.
    QTest::addColumn<int>("image");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("width");

    // Slot 1 has its own image, so the thumbnail is passed over: image 10 + 1 = 11, rotation 1 + 1
    // = 2, width 100 * 2 = 200.
    QTest::newRow("own slot") << QList<int>{0, 1, 2} << true << 1 << 11 << 2 << 200;
    QTest::newRow("only 0, asked by 0") << QList<int>{0} << false << 0 << 10 << 1 << 100;
    QTest::newRow("only 0, asked by 1") << QList<int>{0} << false << 1 << 10 << 1 << 0;
    QTest::newRow("only 0, asked by 2") << QList<int>{0} << false << 2 << 10 << 1 << 0;
    // The rotation comes from the slot that stands in (3, from slot 2), while the width stays 0
    // for the slot asked.
    QTest::newRow("slot 0 prefers 2 over 1") << QList<int>{1, 2} << false << 0 << 12 << 3 << 0;
    QTest::newRow("slot 1 prefers 0 over 2") << QList<int>{0, 2} << false << 1 << 10 << 1 << 0;
    QTest::newRow("slot 2 prefers 1 over 0") << QList<int>{0, 1} << false << 2 << 11 << 2 << 0;
    QTest::newRow("image before thumbnail") << QList<int>{2} << true << 0 << 12 << 3 << 0;
    for (int index = 0; index < 3; ++index) {
        // The thumbnail answers with rotation 0, whatever the slots hold.
        QTest::addRow("only the thumbnail, slot %d", index)
            << QList<int>{} << true << index << 32 << 0 << 0;
        QTest::addRow("nothing, slot %d", index) << QList<int>{} << false << index << 0 << 0 << 0;
    }
}

void TestPageData::best_image() {
    QFETCH(QList<int>, present);
    QFETCH(bool, thumbnail);
    QFETCH(int, index);
    QFETCH(int, image);
    QFETCH(int, rotation);
    QFETCH(int, width);

    PageData record;
    fill(record, present, thumbnail);
    QImage *best = record.get_image(index);
    if (image == 0) {
        QVERIFY(!best);
    } else {
        QVERIFY(best);
        QCOMPARE(best->width(), image);
    }
    QCOMPARE(record.get_rotation(index), rotation);
    QCOMPARE(record.get_width(index), width);
}

void TestPageData::swap_colors() {
    PageData record;
    // Slot 0 has only a shown image and slot 1 only an other one, so null images must cross over
    // as well.
    fill(record, {0, 2}, true);
    record.img_other[1] = QImage(21, 1, QImage::Format_ARGB32);
    record.thumbnail_other = QImage(16, 16, QImage::Format_ARGB32);
    // QImage copies that share their data share the cache key; equal keys prove the same image
    // moved.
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

    record.swap_colors();
    QVERIFY(!record.inverted_colors);
    QCOMPARE(record.img[0].cacheKey(), img0);
    QCOMPARE(record.img_other[1].cacheKey(), other1);
    QVERIFY(record.img[1].isNull());
    QCOMPARE(record.thumbnail.cacheKey(), thumbnail);
    QCOMPARE(record.thumbnail_other.width(), 16);
}

MORVALEN_TEST(TestPageData)
#include "test_page_data.moc"
