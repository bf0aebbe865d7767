#include "../document/ResourceManagerProbe.h"
#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/SingleLayout.h"

#include <poppler-link.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using view_test::LayoutHost;

namespace {

const QRgb black = qRgb(0, 0, 0);

bool is_dark(QRgb pixel) {
    return qGray(pixel) < 64;
}
bool is_light(QRgb pixel) {
    return qGray(pixel) > 192;
}

// A page whose top left quarter is black: where that quarter lands on screen
// tells how the image was turned.
QString quarter_fixture() {
    PdfBuilder pdf;
    pdf.page(600, 800).rect(QRectF(0, 0, 300, 400), Qt::black);
    return view_test::write_pdf(pdf, "quarter.pdf");
}

}  // namespace

class TestSingleLayout : public QObject {
    Q_OBJECT

private slots:
    void geometry_data();
    void geometry();
    void location_follows_rotation_data();
    void location_follows_rotation();
    void unrendered_page_data();
    void unrendered_page();
    void rendered_page_turned_until_rerendered();
    void scroll_page_clamps_data();
    void scroll_page_clamps();
    void jumps_record_the_page_left();
    void rebuild_data();
    void rebuild();
    void moves_without_pages_data();
    void moves_without_pages();
    void adopt_state();
    void selection_through_rotation_data();
    void selection_through_rotation();
    void hit_operations_without_search_bar();
    void prefetch_order_and_collapse();
    void prefetch_bounded_by_the_document_data();
    void prefetch_bounded_by_the_document();
};

void TestSingleLayout::geometry_data() {
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("wider view: fills the height")
        << QSizeF(600, 800) << QSize(1000, 500) << QRect(312, 0, 375, 500);
    QTest::newRow("taller view: fills the width")
        << QSizeF(600, 800) << QSize(500, 1000) << QRect(0, 166, 500, 667);
    QTest::newRow("same aspect") << QSizeF(600, 800) << QSize(300, 400) << QRect(0, 0, 300, 400);
    // a·H = 376.875 is truncated, W/a = 665.83 is rounded.
    QTest::newRow("width truncated")
        << QSizeF(603, 800) << QSize(1000, 500) << QRect(312, 0, 376, 500);
    QTest::newRow("height rounded")
        << QSizeF(600, 799) << QSize(500, 1000) << QRect(0, 167, 500, 666);
}

// The page is drawn exactly where get_location_at puts it, so a click maps
// back onto the drawn page.
void TestSingleLayout::geometry() {
    QFETCH(QSizeF, page);
    QFETCH(QSize, view);
    QFETCH(QRect, expected);
    PdfBuilder pdf;
    pdf.page(page.width(), page.height());
    LayoutHost host(view_test::write_pdf(pdf, "geometry.pdf"), view.width(), view.height());

    const QImage image = host.render();
    const int mid_y = expected.center().y();
    const int mid_x = expected.center().x();
    // An image rendered at the requested width is drawn unscaled, and its
    // height may fall a pixel short of the page's, so look just inside.
    QVERIFY(image.pixel(expected.left(), mid_y) != black);
    QVERIFY(image.pixel(expected.right(), mid_y) != black);
    QVERIFY(image.pixel(mid_x, expected.top()) != black);
    QVERIFY(image.pixel(mid_x, expected.bottom() - 2) != black);
    if (expected.left() > 0) {
        QCOMPARE(image.pixel(expected.left() - 1, mid_y), black);
        QCOMPARE(image.pixel(expected.right() + 1, mid_y), black);
    }
    if (expected.top() > 0) {
        QCOMPARE(image.pixel(mid_x, expected.top() - 1), black);
        QCOMPARE(image.pixel(mid_x, expected.bottom() + 1), black);
    }

    const PageLocation top_left = host.layout->get_location_at(expected.left(), expected.top());
    QCOMPARE(top_left.page, 0);
    QCOMPARE(top_left.x, 0.0);
    QCOMPARE(top_left.y, 0.0);
    const PageLocation bottom_right = host.layout->get_location_at(
        expected.left() + expected.width(), expected.top() + expected.height());
    QCOMPARE(bottom_right.x, 1.0);
    QCOMPARE(bottom_right.y, 1.0);
    const PageLocation beside =
        host.layout->get_location_at(expected.left() - 10, expected.top() - 10);
    QVERIFY(beside.x < 0);
    QVERIFY(beside.y < 0);
}

void TestSingleLayout::location_follows_rotation_data() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    // The view has the page's displayed size, so the pixel (150, 80) is the
    // displayed fraction (150 / dw, 80 / dh) and the rule applies directly.
    QTest::newRow("0: (u, v)") << 0 << 0.25 << 0.1;
    QTest::newRow("1: (v, 1 - u)") << 1 << 80.0 / 600 << 1 - 150.0 / 800;
    QTest::newRow("2: (1 - u, 1 - v)") << 2 << 0.75 << 0.9;
    QTest::newRow("3: (1 - v, u)") << 3 << 1 - 80.0 / 600 << 150.0 / 800;
}

void TestSingleLayout::location_follows_rotation() {
    QFETCH(int, rotation);
    QFETCH(double, x);
    QFETCH(double, y);
    PdfBuilder pdf;
    pdf.page(600, 800);
    const bool odd = rotation % 2;
    LayoutHost host(view_test::write_pdf(pdf, "location.pdf"), odd ? 800 : 600, odd ? 600 : 800);
    host.res()->rotate(rotation, false);
    const PageLocation loc = host.layout->get_location_at(150, 80);
    QCOMPARE(loc.page, 0);
    QVERIFY2(qAbs(loc.x - x) < 1e-6, qPrintable(QString::number(loc.x)));
    QVERIFY2(qAbs(loc.y - y) < 1e-6, qPrintable(QString::number(loc.y)));
}

void TestSingleLayout::unrendered_page_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<QRgb>("expected");
    QTest::newRow("default") << "0x40FFFFFF" << false << qRgba(255, 255, 255, 64);
    QTest::newRow("default, inverted") << "0x40FFFFFF" << true << qRgba(0, 0, 0, 64);
    QTest::newRow("opaque colour") << "0xFF336699" << false << qRgba(0x33, 0x66, 0x99, 255);
    QTest::newRow("opaque colour, inverted")
        << "0xFF336699" << true << qRgba(0xCC, 0x99, 0x66, 255);
}

// Nothing is rendered before the first request, so the first paint of a page
// always shows the placeholder. The last page is far from anything the main
// window may have asked for on its own.
void TestSingleLayout::unrendered_page() {
    QFETCH(QString, setting);
    QFETCH(bool, inverted);
    QFETCH(QRgb, expected);
    view_test::ScopedSetting color("Settings/unrendered_page_color", setting);
    PdfBuilder pdf;
    for (int i = 0; i < 30; i++) {
        pdf.page(600, 800);
    }
    LayoutHost host(view_test::write_pdf(pdf, "unrendered.pdf"));
    host.layout->scroll_page(29, false);
    if (inverted) {
        host.res()->toggle_invert_colors();
    }
    const QImage image = host.render(Qt::transparent, true);
    QCOMPARE(image.pixel(0, 0), expected);
    QCOMPARE(image.pixel(599, 799), expected);
}

void TestSingleLayout::rendered_page_turned_until_rerendered() {
    LayoutHost host(quarter_fixture(), 800, 800);
    // 600 by 800 in 800 by 800: drawn at (100, 0), 600 wide, scale 1.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QImage image = host.render();
            return is_dark(image.pixel(250, 200)) && is_light(image.pixel(550, 200)) &&
                   is_light(image.pixel(250, 600));
        },
        20000));

    // A quarter turn clockwise: displayed 800 by 600 at (0, 100). The old
    // image is still the only one, so it has to be turned by the painter;
    // the black quarter moves to the top right.
    host.res()->rotate(1, true);
    const QImage turned = host.render();
    QVERIFY(is_dark(turned.pixel(600, 250)));
    QVERIFY(is_light(turned.pixel(200, 250)));
    QVERIFY(is_light(turned.pixel(600, 550)));
    QCOMPARE(turned.pixel(400, 50), black);
    QCOMPARE(turned.pixel(400, 750), black);
}

void TestSingleLayout::scroll_page_clamps_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<int>("expected");
    QTest::newRow("absolute") << 0 << 5 << false << 5;
    QTest::newRow("relative") << 5 << 3 << true << 8;
    QTest::newRow("before the first page") << 5 << -9 << true << 0;
    QTest::newRow("absolute -1") << 5 << -1 << false << 0;
    QTest::newRow("the page count") << 5 << 12 << false << 11;
    QTest::newRow("far beyond") << 5 << 20 << true << 11;
    QTest::newRow("unchanged") << 7 << 0 << true << 7;
}

// Every real move is reported to the owner with the new page; a move that
// changes nothing does not report.
void TestSingleLayout::scroll_page_clamps() {
    QFETCH(int, start);
    QFETCH(int, value);
    QFETCH(bool, relative);
    QFETCH(int, expected);
    LayoutHost host(view_test::write_pdf(PdfBuilder::numbered(12), "twelve.pdf"));
    host.layout->scroll_page(start, false);
    host.updates.clear();

    host.layout->scroll_page(value, relative);
    QCOMPARE(host.layout->get_page(), expected);
    using Updates = std::vector<std::pair<int, bool>>;
    const Updates reported = expected == start ? Updates() : Updates(1, {expected, true});
    QCOMPARE(host.updates, reported);
}

void TestSingleLayout::jumps_record_the_page_left() {
    LayoutHost host(view_test::write_pdf(PdfBuilder::numbered(12), "twelve.pdf"));
    ResourceManager *res = host.res();
    host.layout->scroll_page(3, false);
    host.layout->goto_page(7, false);
    QCOMPARE(host.layout->get_page(), 7);
    host.layout->goto_page_exact(-2, true);
    QCOMPARE(host.layout->get_page(), 5);
    host.layout->goto_position(9, 0.5, 0.5);
    QCOMPARE(host.layout->get_page(), 9);
    // jump_back is told the page the view is on, and records it.
    QCOMPARE(res->jump_back(9), 5);
    QCOMPARE(res->jump_back(5), 7);
    QCOMPARE(res->jump_back(7), 3);
    QCOMPARE(res->jump_back(3), -1);
    QCOMPARE(res->jump_forward(), 7);
    QCOMPARE(res->jump_forward(), 5);
    QCOMPARE(res->jump_forward(), 9);
}

void TestSingleLayout::rebuild_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("pages_after");
    QTest::addColumn<bool>("clamp");
    QTest::addColumn<int>("expected");
    QTest::newRow("clamped to the new end") << 10 << 5 << true << 4;
    QTest::newRow("kept without clamp") << 10 << 5 << false << 10;
    QTest::newRow("inside the document") << 3 << 5 << true << 3;
    // A document that fails to reload must not cost the reader the place.
    QTest::newRow("to no pages keeps the place") << 3 << 0 << true << 3;
}

void TestSingleLayout::rebuild() {
    QFETCH(int, before);
    QFETCH(int, pages_after);
    QFETCH(bool, clamp);
    QFETCH(int, expected);
    LayoutHost host(view_test::write_pdf(PdfBuilder::numbered(12), "twelve.pdf"));
    host.layout->scroll_page(before, false);
    // A file that does not open leaves a document of no pages.
    const QString after = pages_after > 0
                              ? view_test::write_pdf(PdfBuilder::numbered(pages_after), "after.pdf")
                              : test_support::scratch_dir() + "/missing.pdf";
    host.res()->set_file(after);
    host.res()->load(after, QByteArray());
    QCOMPARE(host.res()->get_page_count(), pages_after);
    host.layout->rebuild(clamp);
    QCOMPARE(host.layout->get_page(), expected);
}

void TestSingleLayout::moves_without_pages_data() {
    QTest::addColumn<QString>("operation");
    for (const char *name : {"scroll_page relative", "scroll_page absolute", "goto_page",
                             "goto_page_exact", "goto_position", "goto_link_destination"}) {
        QTest::newRow(name) << QString(name);
    }
}

// A reload that finds no pages (a file caught while it is rewritten): no
// operation moves or records a jump, and the next good reload comes back to
// the page the reader was on.
void TestSingleLayout::moves_without_pages() {
    QFETCH(QString, operation);
    const QString file = test_support::scratch_dir() + "/rewritten.pdf";
    QFile::remove(file);
    QVERIFY(QFile::copy(view_test::write_pdf(PdfBuilder::numbered(12), "twelve.pdf"), file));
    LayoutHost host(file);
    host.layout->scroll_page(6, false);
    QFile::resize(file, 0);
    host.res()->load(file, QByteArray());
    host.layout->rebuild(true);
    QCOMPARE(host.res()->get_page_count(), 0);
    host.updates.clear();

    Layout *layout = host.layout.get();
    Poppler::LinkDestination destination(QStringLiteral("1;2;0;0;0;0;0;0;0;0"));
    if (operation == "scroll_page relative") {
        layout->scroll_page(1, true);
    } else if (operation == "scroll_page absolute") {
        layout->scroll_page(2, false);
    } else if (operation == "goto_page") {
        layout->goto_page(2, false);
    } else if (operation == "goto_page_exact") {
        layout->goto_page_exact(1, true);
    } else if (operation == "goto_position") {
        layout->goto_position(2, 0.5, 0.5);
    } else {
        QCOMPARE(destination.pageNumber(), 2);
        layout->goto_link_destination(&destination);
    }
    QCOMPARE(layout->get_page(), 6);
    QCOMPARE(host.updates, (std::vector<std::pair<int, bool>>{}));
    QCOMPARE(host.res()->jump_back(layout->get_page()), -1);

    QFile::remove(file);
    QVERIFY(QFile::copy(view_test::write_pdf(PdfBuilder::numbered(12), "twelve.pdf"), file));
    host.res()->load(file, QByteArray());
    host.layout->rebuild(true);
    QCOMPARE(layout->get_page(), 6);
}

void TestSingleLayout::adopt_state() {
    PdfBuilder pdf;
    pdf.page(600, 800).text(100, 100, 20, "hello world", PdfFont::Courier);
    pdf.page(600, 800).text(100, 100, 20, "second page", PdfFont::Courier);
    LayoutHost host(view_test::write_pdf(pdf, "adopt.pdf"));
    QVERIFY(view_test::wait_for_page_data(host.res(), 1));
    host.layout->scroll_page(1, false);
    host.layout->set_search_visible(true);
    // Scale 1, so pixels are points: select "second".
    host.layout->select_at(101, 95, 0);
    host.layout->select_at(170, 95, 3);

    SingleLayout other(host.res(), main_view_slot, 0);
    other.adopt_state(host.layout.get());
    QCOMPARE(other.get_page(), 1);
    QVERIFY(other.get_search_visible());
    // The view size came along: the same pixel is the same page point.
    const PageLocation mine = host.layout->get_location_at(300, 200);
    const PageLocation theirs = other.get_location_at(300, 200);
    QCOMPARE(theirs.x, mine.x);
    QCOMPARE(theirs.y, mine.y);
    other.copy_selection(QClipboard::Clipboard);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString("second"));
}

void TestSingleLayout::selection_through_rotation_data() {
    QTest::addColumn<int>("rotation");
    for (int r = 0; r < 4; r++) {
        QTest::addRow("%d", r) << r;
    }
}

// A drag given in view pixels reaches the text model in points of the
// unrotated page, and the highlight lands on the word as displayed.
void TestSingleLayout::selection_through_rotation() {
    QFETCH(int, rotation);
    PdfBuilder pdf;
    pdf.page(600, 800).text(100, 300, 20, "hello world", PdfFont::Courier);
    const QVector<PdfBuilder::Word> words = pdf.words(0);
    const bool odd = rotation % 2;
    LayoutHost host(view_test::write_pdf(pdf, "rotated-text.pdf"), odd ? 800 : 600,
                    odd ? 600 : 800);
    QVERIFY(view_test::wait_for_page_data(host.res(), 0));
    host.res()->rotate(rotation, false);
    // The view has the displayed size: a page point maps to a pixel by
    // turning it alone.
    auto pixel = [&](QPointF point) { return ::rotate_point(point, rotation, 600, 800).toPoint(); };
    const QRectF hello = words[0].box;
    const QRectF world = words[1].box;
    const QImage before = host.render();

    const QPoint press = pixel(QPointF(hello.left() + 2, hello.center().y()));
    const QPoint drag = pixel(QPointF(world.right() - 2, world.center().y()));
    host.layout->select_at(press.x(), press.y(), 0);
    host.layout->select_at(drag.x(), drag.y(), 3);
    host.layout->copy_selection(QClipboard::Clipboard);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString("hello world"));

    const QImage after = host.render();
    const QPoint inside = pixel(hello.center());
    const QPoint outside = pixel(QPointF(hello.center().x(), hello.top() - 20));
    QVERIFY(after.pixel(inside) != before.pixel(inside));
    QCOMPARE(after.pixel(outside), before.pixel(outside));
}

// The hit store arrives with the search bar; until then every hit operation
// must find nothing and leave the view and the jump list alone.
void TestSingleLayout::hit_operations_without_search_bar() {
    LayoutHost host(view_test::write_pdf(PdfBuilder::numbered(12), "twelve.pdf"));
    host.layout->scroll_page(4, false);
    host.layout->goto_first_hit();
    host.layout->advance_hit(true);
    host.layout->advance_hit(false);
    host.layout->advance_invisible_hit(true);
    host.layout->advance_invisible_hit(false);
    QCOMPARE(host.layout->get_page(), 4);
    QCOMPARE(host.res()->jump_back(4), -1);
    // Hits are drawn only while the search bar is shown; nothing to draw.
    host.layout->set_search_visible(true);
    QVERIFY(!host.render().isNull());
}

// A paint asks for the shown page, then for the neighbours after and before
// in turn (11, 9, 12, 8, 13, 7, 14, 6 from page 10 with prefetch_count 4),
// each at the width it will be shown at, and then collapses its view slot to
// three times prefetch_count pages on each side.
void TestSingleLayout::prefetch_order_and_collapse() {
    // Page i is 256 + 8i points wide and 512 high: in a view 512 high its
    // width in pixels is exactly 256 + 8i, so every request is recognisable.
    PdfBuilder pdf;
    for (int i = 0; i < 30; i++) {
        pdf.page(256 + 8 * i, 512);
    }
    LayoutHost host(view_test::write_pdf(pdf, "prefetch.pdf"), 1024, 512);
    ResourceManager &res = *host.res();
    ResourceManagerProbe::stop_worker(res);
    host.layout->scroll_page(10, false);
    // Requests outside the collapse window -2..22 go, those inside stay.
    for (int p : {22, 23, 25}) {
        QVERIFY(res.get_page(p, 99, main_view_slot));
        res.unlock_page(p);
    }
    host.resources->calls.clear();

    host.render();
    using Call = view_test::RecordingResources::Call;
    std::vector<Call> expected{{Call::get_page, 10, 336, 0}};
    for (int p : {11, 9, 12, 8, 13, 7, 14, 6}) {
        expected.push_back({Call::get_page, p, 256 + 8 * p, 0});
    }
    expected.push_back({Call::collapse, -2, 22, 0});
    QCOMPARE(host.resources->calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const Call &call = host.resources->calls[i];
        QVERIFY2(call == expected[i],
                 qPrintable(QString("call %1 is %2(%3, %4, %5)")
                                .arg(i)
                                .arg(call.kind == Call::get_page ? "get_page" : "collapse")
                                .arg(call.a)
                                .arg(call.b)
                                .arg(call.index)));
    }

    QCOMPARE(ResourceManagerProbe::center_page(res), 10);
    std::map<int, int> widths;
    for (const auto &[page, request] : ResourceManagerProbe::requests(res)) {
        widths[page] = request.width[0];
    }
    const std::map<int, int> queued{{6, 304},  {7, 312},  {8, 320},  {9, 328},  {10, 336},
                                    {11, 344}, {12, 352}, {13, 360}, {14, 368}, {22, 99}};
    QCOMPARE(widths, queued);
}

// A hostile prefetch_count must neither walk a billion pages per paint nor
// overflow the collapse window: the file's value is clamped, and the layout
// asks for no more neighbours than the document has.
void TestSingleLayout::prefetch_bounded_by_the_document_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("reach");  // of the prefetch, on each side
    QTest::newRow("10^9, three pages") << "1000000000" << 3 << 3;
    QTest::newRow("int max, three pages") << "2147483647" << 3 << 3;
    QTest::newRow("int max, a hundred pages") << "2147483647" << 100 << 50;
    QTest::newRow("negative") << "-2147483648" << 3 << 0;
}

void TestSingleLayout::prefetch_bounded_by_the_document() {
    QFETCH(QString, value);
    QFETCH(int, pages);
    QFETCH(int, reach);
    view_test::ScopedSetting setting("Settings/prefetch_count", value);
    const QString file = view_test::write_pdf(PdfBuilder::numbered(pages),
                                              QString("prefetch_bounded_%1.pdf").arg(pages));
    std::unique_ptr<LayoutHost> host;
    view_test::capture_stderr([&] { host = std::make_unique<LayoutHost>(file, 600, 800); });
    ResourceManagerProbe::stop_worker(*host->res());
    const int page = pages / 2;
    host->layout->scroll_page(page, false);
    host->resources->calls.clear();

    host->render();
    using Call = view_test::RecordingResources::Call;
    const auto &calls = host->resources->calls;
    QCOMPARE(int(calls.size()), 1 + 2 * reach + 1);
    QCOMPARE(calls.back().kind, Call::collapse);
    QCOMPARE(calls.back().a, page - 3 * reach);
    QCOMPARE(calls.back().b, page + 3 * reach);
}

MORVALEN_TEST(TestSingleLayout)
#include "test_single_layout.moc"
