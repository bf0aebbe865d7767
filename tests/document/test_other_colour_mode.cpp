#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include <QtTest>

namespace {

constexpr int wait_ms = 120000;
constexpr int page = 3;
constexpr int width = 200;

// Asks for the page as a paint does and tells whether what it finds is a
// finished image in the manager's colour mode.
bool fresh(ResourceManager &res) {
    PageData *record = res.get_page(page, width, main_view_slot);
    const bool ok = record != nullptr && !record->shown_image(main_view_slot).isNull() &&
                    record->img_width[main_view_slot] == width &&
                    record->inverted_colors == res.are_colors_inverted();
    // A blank page: white when plain, dark when inverted.
    const bool right_mode = ok && (qGray(record->shown_image(main_view_slot).pixel(2, 2)) > 128) ==
                                      !res.are_colors_inverted();
    res.unlock_page(page);
    return right_mode;
}

}  // namespace

// Images of the colour mode not shown are dropped for the pages off screen;
// whichever half that takes, Poppler's rendering included, a page asked for
// again in either mode gets a finished image.
class TestOtherColourMode : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void dropped_then_toggled_data();
    void dropped_then_toggled();

private:
    QString file;
};

void TestOtherColourMode::initTestCase() {
    PdfBuilder pdf;
    for (int p = 0; p < 12; ++p) {
        pdf.page(300, 400);
    }
    file = fixtures::write(pdf, "other_colour_mode.pdf");
    QVERIFY(!file.isEmpty());
}

void TestOtherColourMode::dropped_then_toggled_data() {
    QTest::addColumn<bool>("start_inverted");
    QTest::addColumn<bool>("shown_after_toggle");
    QTest::addColumn<bool>("clear_both");
    QTest::newRow("shown inverted, plain dropped, back to plain") << false << true << false;
    QTest::newRow("shown plain, inverted dropped, back to inverted") << true << true << false;
    QTest::newRow("toggled unseen, current half dropped") << false << false << false;
    QTest::newRow("swapped, both halves dropped before the conversion") << false << true << true;
}

void TestOtherColourMode::dropped_then_toggled() {
    QFETCH(bool, start_inverted);
    QFETCH(bool, shown_after_toggle);
    QFETCH(bool, clear_both);
    ResourceManager res(file);
    if (start_inverted) {
        res.toggle_invert_colors();
    }
    QTRY_VERIFY_WITH_TIMEOUT(fresh(res), wait_ms);
    res.toggle_invert_colors();
    if (shown_after_toggle) {
        QTRY_VERIFY_WITH_TIMEOUT(fresh(res), wait_ms);
    }
    if (clear_both) {
        // Both images, but not the width and rotation they were made at.
        ResourceManagerProbe::with_record(res, page, [](PageData &r) {
            r.plain_image(main_view_slot) = QImage();
            r.inverted_copy(main_view_slot) = QImage();
        });
    }
    // Off screen, well within the byte budget: only the other mode is dropped.
    res.set_image_budget(main_view_slot, qint64(1) << 30, 10, 10, 10, 10);
    res.collapse(0, 11, main_view_slot);
    ResourceManagerProbe::with_record(res, page, [&](PageData &r) {
        const bool other_half_gone = res.are_colors_inverted()
                                         ? r.plain_image(main_view_slot).isNull()
                                         : r.inverted_copy(main_view_slot).isNull();
        QVERIFY(other_half_gone);
    });

    res.toggle_invert_colors();
    QTRY_VERIFY_WITH_TIMEOUT(fresh(res), wait_ms);
    res.toggle_invert_colors();
    QTRY_VERIFY_WITH_TIMEOUT(fresh(res), wait_ms);
}

MORVALEN_TEST(TestOtherColourMode)
#include "test_other_colour_mode.moc"
