/*
 * Clicks links through a layout and checks the page it lands on, the URLs opened, the recorded
 * jump and the text on stderr. initTestCase writes one shared PDF in which each page sets up a
 * case, and the tests pick their case by page index. Each test makes its own LayoutHost, so the
 * current page and the jumps start afresh, and waits for the data of the page it shows before
 * clicking. browse_schemes writes a one-page PDF for each row instead.
 */
#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"

#include <QtTest>

using view_test::LayoutHost;

namespace {

// The schemes that must be refused are listed too, because an empty recorder has to mean that the
// link was not opened, not that its scheme went unwatched.
const QStringList recorded_schemes{"http", "https", "ftp",        "mailto",
                                   "file", "smb",   "javascript", "x-custom"};

// Every link of the fixture covers this area of a 600 by 800 page, or
// overlaps it at the point below.
const QRectF area(100, 100, 200, 50);
// activate_link_at takes fractions of the page, so (200, 125) becomes about 0.333 and 0.156. The
// point lies in the area, x 100 to 300 and y 100 to 150, and also in its copy shifted by (50, 10),
// x 150 to 350 and y 110 to 160.
const float point_x = 200.0f / 600;
const float point_y = 125.0f / 800;

}  // namespace

// Links are followed in list order; a followed Goto link ends the scan, every
// other link lets it go on.
class TestLinks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void goto_link_followed_and_recorded();
    void browse_link_then_goto_link();
    void goto_link_ends_the_scan();
    void unimplemented_type_reported();
    void named_destination_followed();
    void miss_does_nothing();
    void link_on_turned_page();
    void unknown_destination_goes_nowhere();
    void browse_schemes_data();
    void browse_schemes();

private:
    QString file;
};

// Tests and link targets use fixed page indexes, so a page inserted before the end would shift
// them. If the check at the end fails, Qt Test runs none of the tests.
void TestLinks::initTestCase() {
    PdfBuilder pdf;
    pdf.page(600, 800).link_goto(area, 5, 0, 0);
    // This page and the next hold the same two link kinds in opposite order, which shows that list
    // order decides what a click does.
    pdf.page(600, 800)
        .link_uri(area, "http://example.org/first")
        .link_goto(area.translated(50, 10), 2, 0, 0);
    pdf.page(600, 800).link_goto(area, 3, 0, 0).link_uri(area, "http://example.org/second");
    // The URI link comes second, so it is reached only if the scan goes on past the unimplemented
    // action.
    pdf.page(600, 800)
        .link_action(area, "<< /S /Named /N /NextPage >>")
        .link_uri(area, "https://example.org/after");
    pdf.page(600, 800).link_named(area, "chapter");
    pdf.page(600, 800);
    // Poppler reports this area with its corners in another order.
    pdf.page(800, 600, 90).link_goto(area, 2, 0, 0);
    // Only "chapter" is defined as a destination below, so this name resolves to nothing.
    pdf.page(600, 800).link_named(area, "nowhere");
    pdf.destination("chapter", 1, 0, 0);
    file = view_test::write_pdf(pdf, "links.pdf");
    QVERIFY(!file.isEmpty());
}

void TestLinks::goto_link_followed_and_recorded() {
    LayoutHost host(file);
    QVERIFY(view_test::wait_for_page_data(host.res(), 0));
    host.layout->activate_link_at(0, point_x, point_y);
    QCOMPARE(host.layout->get_page(), 5);
    // The owner hears of the move, so the other views can follow.
    QCOMPARE(host.updates.back(), (std::pair<int, bool>(5, true)));
    // The answer is the page the link was on; the tests where no jump is recorded get -1 here.
    QCOMPARE(host.res()->jump_back(5), 0);
}

void TestLinks::browse_link_then_goto_link() {
    view_test::UrlRecorder urls(recorded_schemes);
    LayoutHost host(file);
    host.layout->scroll_page(1, false);
    QVERIFY(view_test::wait_for_page_data(host.res(), 1));
    host.layout->activate_link_at(1, point_x, point_y);
    // One click has both effects: the URL is opened first, then the Goto link moves the layout to
    // page 2.
    QCOMPARE(urls.urls, QList<QUrl>{QUrl("http://example.org/first")});
    QCOMPARE(host.layout->get_page(), 2);
}

void TestLinks::goto_link_ends_the_scan() {
    view_test::UrlRecorder urls(recorded_schemes);
    LayoutHost host(file);
    host.layout->scroll_page(2, false);
    QVERIFY(view_test::wait_for_page_data(host.res(), 2));
    host.layout->activate_link_at(2, point_x, point_y);
    QCOMPARE(host.layout->get_page(), 3);
    QVERIFY(urls.urls.isEmpty());
}

void TestLinks::unimplemented_type_reported() {
    view_test::UrlRecorder urls(recorded_schemes);
    LayoutHost host(file);
    host.layout->scroll_page(3, false);
    QVERIFY(view_test::wait_for_page_data(host.res(), 3));
    // Only the click is captured, so the exact comparison below does not depend on output from
    // loading the page.
    const QByteArray err =
        view_test::capture_stderr([&] { host.layout->activate_link_at(3, point_x, point_y); });
    QCOMPARE(err, QByteArray("link type not implemented (yet?)\n"));
    QCOMPARE(urls.urls, QList<QUrl>{QUrl("https://example.org/after")});
    QCOMPARE(host.layout->get_page(), 3);
}

void TestLinks::named_destination_followed() {
    LayoutHost host(file);
    host.layout->scroll_page(4, false);
    QVERIFY(view_test::wait_for_page_data(host.res(), 4));
    host.layout->activate_link_at(4, point_x, point_y);
    QCOMPARE(host.layout->get_page(), 1);
}

void TestLinks::miss_does_nothing() {
    view_test::UrlRecorder urls(recorded_schemes);
    LayoutHost host(file);
    host.layout->scroll_page(1, false);
    QVERIFY(view_test::wait_for_page_data(host.res(), 1));
    // Beside the links, and a page that has none.
    host.layout->activate_link_at(1, 0.9f, 0.9f);
    // The page is an argument of its own, so page 5 can be clicked while the layout stays on page
    // 1.
    host.layout->activate_link_at(5, point_x, point_y);
    QCOMPARE(host.layout->get_page(), 1);
    QVERIFY(urls.urls.isEmpty());
    // Neither the misses nor the plain scroll_page above left a jump to return to.
    QCOMPARE(host.res()->jump_back(1), -1);
}

void TestLinks::link_on_turned_page() {
    LayoutHost host(file);
    host.layout->scroll_page(6, false);
    QVERIFY(view_test::wait_for_page_data(host.res(), 6));
    // Beside the area first: only its inside counts.
    host.layout->activate_link_at(6, 50.0f / 800, 125.0f / 600);
    QCOMPARE(host.layout->get_page(), 6);
    // The fractions are over 800 by 600, the size the page was created with. The first click at x
    // 50 is left of the area, which starts at 100; this one at x 200 has the same y and is inside.
    host.layout->activate_link_at(6, 200.0f / 800, 125.0f / 600);
    QCOMPARE(host.layout->get_page(), 2);
}

void TestLinks::unknown_destination_goes_nowhere() {
    LayoutHost host(file);
    host.layout->scroll_page(7, false);
    QVERIFY(view_test::wait_for_page_data(host.res(), 7));
    host.layout->activate_link_at(7, point_x, point_y);
    QCOMPARE(host.layout->get_page(), 7);
    QCOMPARE(host.res()->jump_back(7), -1);
}

void TestLinks::browse_schemes_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << "http://example.org/a" << true;
    QTest::newRow("https") << "https://example.org/a" << true;
    QTest::newRow("ftp") << "ftp://example.org/pub" << true;
    QTest::newRow("mailto") << "mailto:someone@example.org" << true;
    // QUrl lowers the case of scheme and host when parsing, so this row checks that capitals do
    // not get an allowed scheme refused.
    QTest::newRow("scheme in capitals") << "HTTPS://EXAMPLE.ORG/" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("smb") << "smb://host/share" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom") << "x-custom:run" << false;
}

// The document is untrusted: only web and mail links reach the desktop.
void TestLinks::browse_schemes() {
    QFETCH(QString, url);
    QFETCH(bool, opened);
    PdfBuilder pdf;
    pdf.page(600, 800).link_uri(area, url);
    view_test::UrlRecorder urls(recorded_schemes);
    LayoutHost host(view_test::write_pdf(pdf, "scheme.pdf"));
    QVERIFY(view_test::wait_for_page_data(host.res(), 0));
    const QByteArray err =
        view_test::capture_stderr([&] { host.layout->activate_link_at(0, point_x, point_y); });
    if (opened) {
        QCOMPARE(urls.urls.size(), 1);
        // Both sides are compared as parsed URLs, so a difference in the case of scheme or host
        // does not count.
        QCOMPARE(urls.urls[0], QUrl(url, QUrl::TolerantMode));
        QCOMPARE(err, QByteArray());
    } else {
        QVERIFY(urls.urls.isEmpty());
        // The message must repeat the URL as the row spells it, and nothing else may be printed.
        QCOMPARE(err, "refusing to open link " + url.toUtf8() + "\n");
    }
}

MORVALEN_TEST(TestLinks)
#include "test_links.moc"
