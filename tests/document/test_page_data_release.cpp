#include "fixtures.h"

#include "document/ResourceManager.h"
#include "document/TextLine.h"
#include "document/TextSegment.h"
#include "document/TextSelection.h"

#include <QtTest>

namespace {

constexpr int wait_ms = 120000;

void request(ResourceManager &res, int page, int width = 200, int slot = 0) {
    QVERIFY(res.get_page(page, width, ViewSlot(slot)));
    res.unlock_page(page);
}

QString words_of(const PageText &text) {
    QStringList words;
    for (const TextLine *line : *text) {
        for (const TextSegment *segment : line->segments) {
            for (Poppler::TextBox *w = segment->first_word; w; w = w->nextWord()) {
                words << w->text();
            }
        }
    }
    return words.join(' ');
}

}  // namespace

// Links and text models are kept only for the pages around the view slots'
// windows; what a reader holds survives the release, and what it needs again
// is built again.
class TestPageDataRelease : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void released_outside_every_window();
    void built_again_on_demand_data();
    void built_again_on_demand();
    void drag_while_released();

private:
    PdfBuilder pdf;
    QString file;
};

void TestPageDataRelease::initTestCase() {
    pdf.page(600, 800)
        .text(100, 100, 20, "hello world", PdfFont::Courier)
        .link_goto(QRectF(100, 300, 100, 20), 5, 0, 0);
    for (int p = 1; p < 40; ++p) {
        pdf.page(600, 800).text(100, 100, 20, QString("page %1").arg(p + 1), PdfFont::Courier);
    }
    file = fixtures::write(pdf, "release.pdf");
    QVERIFY(!file.isEmpty());
}

void TestPageDataRelease::released_outside_every_window() {
    ResourceManager res(file);
    request(res, 0);
    QTRY_VERIFY_WITH_TIMEOUT(res.get_text(0) && res.get_links(0), wait_ms);
    const PageText held_text = res.get_text(0);
    const PageLinks held_links = res.get_links(0);

    // Another slot's window still holds the page.
    res.collapse(0, 10, slide_view_slot);
    res.collapse(20, 30, main_view_slot);
    QVERIFY(res.get_text(0));
    QVERIFY(res.get_links(0));

    res.collapse(-1, -1, slide_view_slot);
    QVERIFY(!res.get_text(0));
    QVERIFY(!res.get_links(0));
    // The reader's copies are its own.
    QCOMPARE(words_of(held_text), QString("hello world"));
    QCOMPARE(held_links->size(), 1);
    QCOMPARE(held_links->at(0)->linkType(), Poppler::Link::Goto);
}

void TestPageDataRelease::built_again_on_demand_data() {
    QTest::addColumn<int>("window_first");
    QTest::addColumn<bool>("kept");
    QTest::newRow("outside the window: not kept") << 20 << false;
    QTest::newRow("inside the window: kept") << 0 << true;
}

void TestPageDataRelease::built_again_on_demand() {
    QFETCH(int, window_first);
    QFETCH(bool, kept);
    ResourceManager res(file);
    // Nothing rendered: the render thread has built nothing.
    res.collapse(window_first, window_first + 10, main_view_slot);
    const PageText text = res.need_text(0);
    const PageLinks links = res.need_links(0);
    QVERIFY(text);
    QVERIFY(links);
    QCOMPARE(words_of(text), QString("hello world"));
    QCOMPARE(links->size(), 1);
    QCOMPARE(res.get_text(0) == text, kept);
    QCOMPARE(res.get_links(0) == links, kept);

    QVERIFY(!res.need_text(-1));
    QVERIFY(!res.need_links(40));
}

// The selection reads whatever text the call hands it, built, released or
// missing, while the render thread builds other pages' models and the window
// moves back and forth over the page being dragged on.
void TestPageDataRelease::drag_while_released() {
    ResourceManager res(file);
    const QVector<PdfBuilder::Word> words = pdf.words(0);
    const QRectF hello = words[0].box;
    const QRectF world = words[1].box;
    const double y = hello.center().y();
    TextSelection selection;
    selection.update(res.need_text(0).get(), 0, hello.left() + 2, y, 0);
    constexpr int steps = 60;
    for (int i = 0; i < steps; ++i) {
        request(res, 1 + i % 30);
        if (i % 2 == 0) {
            res.collapse(20, 35, main_view_slot);
        } else {
            res.collapse(0, 15, main_view_slot);
        }
        const PageText text = i % 3 == 0 ? res.need_text(0) : res.get_text(0);
        const double x = hello.left() + (world.right() - hello.left()) * i / steps;
        selection.update(text.get(), 0, x, y, 3);
        QCoreApplication::processEvents();
    }
    res.collapse(20, 35, main_view_slot);
    selection.update(res.need_text(0).get(), 0, world.right() - 2, y, 3);
    QCOMPARE(selection.selected_text([&res](int p) { return res.need_text(p); }),
             QString("hello world"));
    QVERIFY(!res.get_text(0));
}

MORVALEN_TEST(TestPageDataRelease)
#include "test_page_data_release.moc"
