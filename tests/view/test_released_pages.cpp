#include "ViewFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

using view_test::LayoutHost;

// A page the view has left loses its links and text model; the layout builds
// them again when a selection, a copy or a link click needs them.
class TestReleasedPages : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void selection_and_link_after_return();
    void copy_after_the_view_left();

private:
    // Leaves for a far page and paints there, which lets page 0's data go.
    static void leave(LayoutHost &host);
    PdfBuilder pdf;
    QString file;
};

void TestReleasedPages::initTestCase() {
    pdf.page(600, 800)
        .text(100, 100, 20, "hello world", PdfFont::Courier)
        .link_goto(QRectF(100, 400, 200, 40), 7, 0, 0);
    for (int p = 1; p < 60; ++p) {
        pdf.page(600, 800).text(100, 100, 20, QString("page %1").arg(p + 1), PdfFont::Courier);
    }
    file = view_test::write_pdf(pdf, "released.pdf");
    QVERIFY(!file.isEmpty());
}

void TestReleasedPages::leave(LayoutHost &host) {
    host.layout->scroll_page(50, false);
    host.render();
    QVERIFY(!host.res()->get_text(0));
    QVERIFY(!host.res()->get_links(0));
}

void TestReleasedPages::selection_and_link_after_return() {
    LayoutHost host(file);
    QVERIFY(view_test::wait_for_page_data(host.res(), 0));
    leave(host);
    host.layout->scroll_page(0, false);
    host.render();

    // Scale 1: pixels are points. Selected before the page's text is read
    // again, or after; either way the same words once it is.
    const QVector<PdfBuilder::Word> words = pdf.words(0);
    const QRectF hello = words[0].box;
    const QRectF world = words[1].box;
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    host.layout->select_at(int(hello.left()) + 2, int(hello.center().y()), 0);
    host.layout->select_at(int(world.right()) - 2, int(world.center().y()), 3);
    host.layout->copy_selection(QClipboard::Clipboard);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
                              QString("hello world"), 20000);

    host.layout->activate_link_at(0, 200.0f / 600, 420.0f / 800);
    QTRY_COMPARE_WITH_TIMEOUT(host.layout->get_page(), 7, 20000);
}

void TestReleasedPages::copy_after_the_view_left() {
    LayoutHost host(file);
    QVERIFY(view_test::wait_for_page_data(host.res(), 0));
    const QVector<PdfBuilder::Word> words = pdf.words(0);
    const QRectF hello = words[0].box;
    host.layout->select_at(int(hello.center().x()), int(hello.center().y()), 1);
    leave(host);
    // The selection stays with its page while the view is elsewhere, and
    // a paint there draws nothing of it.
    host.render();
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    host.layout->copy_selection(QClipboard::Clipboard);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
                              QString("hello"), 20000);
    // Read for the copy alone: released again at the next paint.
    host.render();
    QVERIFY(!host.res()->get_text(0));
    host.layout->activate_link_at(0, 200.0f / 600, 420.0f / 800);
    QTRY_COMPARE_WITH_TIMEOUT(host.layout->get_page(), 7, 20000);
}

MORVALEN_TEST(TestReleasedPages)
#include "test_released_pages.moc"
