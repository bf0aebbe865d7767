#include "../document/ResourceManagerProbe.h"
#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/HitStore.h"
#include "view/PresenterLayout.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

using Call = view_test::RecordingResources::Call;

const QRgb black = qRgb(0, 0, 0);
const QRgb placeholder = qRgb(255, 0, 0);

// A presenter layout on view slot 1 (as the canvas makes it) over a document
// core of its own, with no window. The render thread is stopped, so every
// page is drawn as the placeholder, exactly into its rectangle.
struct PresenterHost {
    PresenterHost(const QString &file, QSize view, const QString &placeholder_color = "0xFFFF0000")
        : color("Settings/unrendered_page_color", placeholder_color),
          resources(new view_test::RecordingResources(file)),
          layout(new PresenterLayout(resources.get(), 0)),
          view(view) {
        ResourceManagerProbe::stop_worker(*resources);
        layout->set_update_callback([this](int page, bool changed) {
            updates.push_back({page, changed});
        });
        layout->resize(view.width(), view.height());
    }
    ResourceManager *res() const { return resources.get(); }
    QImage render() const {
        QImage image(view, QImage::Format_RGB32);
        image.fill(black);
        QPainter painter(&image);
        layout->render(&painter);
        return image;
    }

    view_test::ScopedSetting color;
    std::unique_ptr<view_test::RecordingResources> resources;
    std::unique_ptr<PresenterLayout> layout;
    QSize view;
    std::vector<std::pair<int, bool>> updates;
};

QString pages_fixture(const QList<QSizeF> &sizes, int count, const QString &name) {
    PdfBuilder pdf;
    for (int i = 0; i < count; i++) {
        const QSizeF size = sizes[qMin(i, sizes.size() - 1)];
        pdf.page(size.width(), size.height());
    }
    return view_test::write_pdf(pdf, name);
}

// The first pixel where the placeholder's presence disagrees with the
// expected rectangles, or an empty string.
QString mismatch(const QImage &image, const QList<QRect> &expected) {
    for (int y = 0; y < image.height(); y++) {
        for (int x = 0; x < image.width(); x++) {
            bool inside = false;
            for (const QRect &r : expected) {
                inside = inside || r.contains(x, y);
            }
            if ((image.pixel(x, y) == placeholder) != inside) {
                return QString("pixel (%1, %2) is %3")
                    .arg(x)
                    .arg(y)
                    .arg(inside ? "empty" : "drawn");
            }
        }
    }
    return QString();
}

QString describe(const Call &call) {
    return QString("%1(%2, %3, %4)")
        .arg(call.kind == Call::get_page ? "get_page" : "collapse")
        .arg(call.a)
        .arg(call.b)
        .arg(call.index);
}

}  // namespace

class TestPresenterLayout : public QObject {
    Q_OBJECT

private slots:
    void arrangement_data();
    void arrangement();
    void last_page_has_no_preview();
    void link_in_the_preview_followed();
    void page_visible();
    void prefetch_only_the_slide_and_collapse_both();
    void hits_on_slide_and_preview();
    void invisible_hit_leaves_the_slide();
    void before_the_first_resize();
};

void TestPresenterLayout::arrangement_data() {
    QTest::addColumn<QSizeF>("first");
    QTest::addColumn<QSizeF>("others");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("slide");
    QTest::addColumn<QRect>("preview");
    const QSizeF landscape(800, 600);
    const QSizeF portrait(600, 800);
    const QSize wide(1600, 900);
    const QSize tall(900, 1600);
    // 1072 by 804 side by side against 804 by 603 stacked.
    QTest::newRow("side by side") << landscape << landscape << 0 << wide << QRect(0, 48, 1072, 804)
                                  << QRect(1074, 0, 526, 395);
    // The slide area would be wider than the pages need: 900 · 0.75 / 1600.
    QTest::newRow("side by side, narrowed")
        << portrait << portrait << 0 << wide << QRect(0, 0, 675, 900) << QRect(677, 0, 337, 450);
    QTest::newRow("stacked") << portrait << portrait << 0 << tall << QRect(48, 0, 804, 1072)
                             << QRect(506, 1074, 394, 526);
    // The slide area would be taller than the pages need: (900 / 1.33) / 1600.
    QTest::newRow("stacked, narrowed") << landscape << landscape << 0 << tall
                                       << QRect(0, 0, 900, 675) << QRect(450, 677, 450, 338);
    // The first page decides the arrangement, the widest page the narrowing,
    // which a landscape page among portrait ones prevents.
    QTest::newRow("first page decides, widest page keeps the ratio")
        << portrait << landscape << 0 << wide << QRect(198, 0, 675, 900)
        << QRect(1074, 0, 526, 395);
    // Square pages in a square view: 670 by 670 either way.
    QTest::newRow("a tie goes to stacked")
        << QSizeF(600, 600) << QSizeF(600, 600) << 0 << QSize(1000, 1000) << QRect(165, 0, 670, 670)
        << QRect(672, 672, 328, 328);
    // A quarter turn makes portrait pages landscape ones, and rebuild decides
    // the arrangement anew.
    QTest::newRow("turned") << portrait << portrait << 1 << wide << QRect(0, 48, 1072, 804)
                            << QRect(1074, 0, 526, 395);
}

// The slide and preview are drawn exactly where get_location_at finds them,
// and each is requested at its width in its own slot.
void TestPresenterLayout::arrangement() {
    QFETCH(QSizeF, first);
    QFETCH(QSizeF, others);
    QFETCH(int, rotation);
    QFETCH(QSize, view);
    QFETCH(QRect, slide);
    QFETCH(QRect, preview);
    PresenterHost host(pages_fixture({first, others}, 4, "presenter.pdf"), view);
    if (rotation) {
        host.res()->rotate(rotation, false);
        host.layout->rebuild(true);
    }

    host.resources->calls.clear();
    const QImage image = host.render();
    const QString wrong = mismatch(image, {slide, preview});
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(host.resources->calls.size() >= 2);
    QVERIFY(host.resources->calls[0] == (Call{Call::get_page, 0, slide.width(), 1}));
    QVERIFY2(host.resources->calls[1] == (Call{Call::get_page, 1, preview.width(), 2}),
             qPrintable(describe(host.resources->calls[1])));

    // Corners of the displayed pages; after a quarter turn clockwise the
    // displayed top left corner is the unrotated bottom left one.
    const double turned_y = rotation ? 1.0 : 0.0;
    auto check = [&](QPoint pixel, int page, double x, double y) {
        const PageLocation loc = host.layout->get_location_at(pixel.x(), pixel.y());
        QCOMPARE(loc.page, page);
        QCOMPARE(loc.x, x);
        QCOMPARE(loc.y, y);
    };
    check(slide.topLeft(), 0, 0.0, turned_y);
    check(slide.topLeft() + QPoint(slide.width(), slide.height()), 0, 1.0, 1.0 - turned_y);
    check(preview.topLeft(), 1, 0.0, turned_y);
    check(preview.topLeft() + QPoint(preview.width(), preview.height()), 1, 1.0, 1.0 - turned_y);
    // Just beside the slide is the preview's page, whatever lies there.
    QCOMPARE(host.layout->get_location_at(slide.right() + 2, slide.center().y()).page, 1);
}

// On the last page the preview area stays empty, and a click there finds the
// page after the last one, where nothing can be followed or selected.
void TestPresenterLayout::last_page_has_no_preview() {
    PdfBuilder pdf;
    pdf.page(800, 600).text(100, 100, 40, "hello world", PdfFont::Courier);
    pdf.page(800, 600).text(100, 100, 40, "last page", PdfFont::Courier);
    const QVector<PdfBuilder::Word> words = pdf.words(1);
    const QString file = view_test::write_pdf(pdf, "presenter-last.pdf");
    // The text model comes from the render thread, so it runs this time.
    view_test::RecordingResources res(file);
    QVERIFY(view_test::wait_for_page_data(&res, 1));
    PresenterLayout layout(&res, 0);
    layout.resize(1600, 900);
    layout.scroll_page(1, false);
    QCOMPARE(layout.get_page(), 1);

    res.calls.clear();
    QImage image(1600, 900, QImage::Format_RGB32);
    image.fill(black);
    {
        QPainter painter(&image);
        layout.render(&painter);
    }
    for (const Call &call : res.calls) {
        QVERIFY2(call.kind != Call::get_page || call.index != 2, qPrintable(describe(call)));
    }
    for (QPoint p : {QPoint(1074, 0), QPoint(1300, 200), QPoint(1599, 394)}) {
        QCOMPARE(image.pixel(p), black);
    }

    // Select a word of the slide (scale 1.34), then click into the preview.
    const float scale = 1072.0f / 800;
    const QPointF word = words[0].box.center() * scale + QPointF(0, 48);
    layout.select_at(word.x(), word.y(), 1);
    layout.copy_selection(QClipboard::Clipboard);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString("last"));

    const PageLocation beyond = layout.get_location_at(1200, 100);
    QCOMPARE(beyond.page, 2);
    layout.activate_link_at(beyond.page, beyond.x, beyond.y);
    QCOMPARE(layout.get_page(), 1);
    layout.select_at(1200, 100, 0);
    layout.select_at(1300, 150, 3);
    layout.copy_selection(QClipboard::Clipboard);
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QString());
}

// A link on the page shown as the preview is followed like one on the slide.
void TestPresenterLayout::link_in_the_preview_followed() {
    PdfBuilder pdf;
    pdf.page(800, 600);
    pdf.page(800, 600).link_goto(QRectF(0, 0, 400, 300), 3, 0, 0);
    pdf.page(800, 600);
    pdf.page(800, 600);
    view_test::RecordingResources res(view_test::write_pdf(pdf, "presenter-link.pdf"));
    QVERIFY(view_test::wait_for_page_data(&res, 1));
    PresenterLayout layout(&res, 0);
    std::vector<std::pair<int, bool>> updates;
    layout.set_update_callback([&](int page, bool changed) { updates.push_back({page, changed}); });
    layout.resize(1600, 900);
    // The preview (1074, 0, 526, 395): its top left quarter is the link.
    const PageLocation loc = layout.get_location_at(1100, 20);
    QCOMPARE(loc.page, 1);
    layout.activate_link_at(loc.page, loc.x, loc.y);
    QCOMPARE(layout.get_page(), 3);
    QCOMPARE(updates, (std::vector<std::pair<int, bool>>{{3, true}}));
    QCOMPARE(res.jump_back(3), 0);
}

// A finished rendering of the preview's page repaints the view too.
void TestPresenterLayout::page_visible() {
    PresenterHost host(view_test::write_pdf(PdfBuilder::numbered(12), "presenter-twelve.pdf"),
                       QSize(1600, 900));
    host.layout->scroll_page(5, false);
    QVERIFY(host.layout->page_visible(5));
    QVERIFY(host.layout->page_visible(6));
    QVERIFY(!host.layout->page_visible(4));
    QVERIFY(!host.layout->page_visible(7));
}

// At page 10 with prefetch_count 4: the slide and preview, then the slide
// slot alone for 11, 9, 12, 8, 13, 7, 14, 6 at their slide widths, then
// both slots collapsed to -2 … 23.
void TestPresenterLayout::prefetch_only_the_slide_and_collapse_both() {
    // Page i is 256 + 8i points wide and 512 high. In 2048 by 512 pixels the
    // slide area is narrowed to the widest page, 488 by 512, so every page
    // fills its height there and its slide width is 256 + 8i pixels.
    PdfBuilder pdf;
    for (int i = 0; i < 30; i++) {
        pdf.page(256 + 8 * i, 512);
    }
    PresenterHost host(view_test::write_pdf(pdf, "presenter-prefetch.pdf"), QSize(2048, 512));
    ResourceManager &res = *host.res();
    host.layout->scroll_page(10, false);
    host.resources->calls.clear();

    host.render();
    // The preview area is 1558 by 256: page 11 is 172 wide there.
    std::vector<Call> expected{{Call::get_page, 10, 336, 1}, {Call::get_page, 11, 172, 2}};
    for (int p : {11, 9, 12, 8, 13, 7, 14, 6}) {
        expected.push_back({Call::get_page, p, 256 + 8 * p, 1});
    }
    expected.push_back({Call::collapse, -2, 23, 1});
    expected.push_back({Call::collapse, -2, 23, 2});
    QCOMPARE(host.resources->calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        QVERIFY2(
            host.resources->calls[i] == expected[i],
            qPrintable(QString("call %1 is %2").arg(i).arg(describe(host.resources->calls[i]))));
    }

    std::map<int, std::pair<int, int>> widths;
    for (const auto &[page, request] : ResourceManagerProbe::requests(res)) {
        widths[page] = {request.width[1], request.width[2]};
    }
    const std::map<int, std::pair<int, int>> queued{
        {6, {304, -1}},   {7, {312, -1}},  {8, {320, -1}},  {9, {328, -1}}, {10, {336, -1}},
        {11, {344, 172}}, {12, {352, -1}}, {13, {360, -1}}, {14, {368, -1}}};
    QCOMPARE(widths, queued);
}

// Pages 800 by 600 in 1600 by 900: the slide (0, 48) at scale 1.34, the
// preview (1074, 0) at scale 0.6575. Hits are drawn on both while the search
// bar is shown, the current one in green.
void TestPresenterLayout::hits_on_slide_and_preview() {
    PresenterHost host(pages_fixture({QSizeF(800, 600)}, 4, "presenter-hits.pdf"), QSize(1600, 900),
                       "0xFFFFFFFF");
    HitStore hits;
    const QRectF box(100, 100, 200, 100);
    hits.insert(1, new QList<QRectF>{box});
    hits.insert(2, new QList<QRectF>{box});
    host.layout->set_hit_store(&hits);
    host.layout->goto_first_hit();
    QCOMPARE(host.layout->get_page(), 1);
    host.layout->set_search_visible(true);

    const QImage image = host.render();
    const QPoint on_slide = (box.center() * (1072.0 / 800) + QPointF(0, 48)).toPoint();
    const QPoint on_preview = (box.center() * (526.0 / 800) + QPointF(1074, 0)).toPoint();
    const QRgb current = image.pixel(on_slide);
    const QRgb other = image.pixel(on_preview);
    QVERIFY2(qGreen(current) > qRed(current) + 30, qPrintable(QString::number(current, 16)));
    QVERIFY2(qRed(other) > qGreen(other) + 30, qPrintable(QString::number(other, 16)));

    host.layout->set_search_visible(false);
    const QImage hidden = host.render();
    QCOMPARE(hidden.pixel(on_slide), qRgb(255, 255, 255));
    QCOMPARE(hidden.pixel(on_preview), qRgb(255, 255, 255));
}

// The preview's hits are visible, but the step still goes by slides: from
// page 5 to the next page with hits, then round to the first.
void TestPresenterLayout::invisible_hit_leaves_the_slide() {
    PresenterHost host(view_test::write_pdf(PdfBuilder::numbered(12), "presenter-twelve.pdf"),
                       QSize(1600, 900));
    HitStore hits;
    for (int page : {2, 5, 9}) {
        hits.insert(page, new QList<QRectF>{QRectF(10, 10, 5, 5), QRectF(20, 20, 5, 5)});
    }
    host.layout->set_hit_store(&hits);
    host.layout->scroll_page(4, false);
    host.layout->goto_first_hit();
    QCOMPARE(host.layout->get_page(), 5);
    host.layout->advance_invisible_hit(true);
    QCOMPARE(host.layout->get_page(), 9);
    host.layout->advance_invisible_hit(true);
    QCOMPARE(host.layout->get_page(), 2);
    host.layout->advance_invisible_hit(false);
    QCOMPARE(host.layout->get_page(), 9);
    QCOMPARE(host.updates.back(), (std::pair<int, bool>(9, true)));
}

// Until the first resize there is nothing to arrange: a paint draws and
// requests nothing, and a click maps to finite fractions.
void TestPresenterLayout::before_the_first_resize() {
    view_test::RecordingResources res(
        view_test::write_pdf(PdfBuilder::numbered(3), "presenter-three.pdf"));
    PresenterLayout layout(&res, 0);
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(black);
    {
        QPainter painter(&image);
        layout.render(&painter);
    }
    QVERIFY(res.calls.empty());
    const PageLocation loc = layout.get_location_at(10, 10);
    QVERIFY(qIsFinite(loc.x) && qIsFinite(loc.y));

    // A document without pages arranges nothing either.
    view_test::RecordingResources none(test_support::scratch_dir() + "/missing.pdf");
    PresenterLayout empty(&none, 0);
    empty.resize(1600, 900);
    empty.rebuild(true);
    QPainter painter(&image);
    empty.render(&painter);
    const PageLocation nowhere = empty.get_location_at(10, 10);
    QVERIFY(qIsFinite(nowhere.x) && qIsFinite(nowhere.y));
}

MORVALEN_TEST(TestPresenterLayout)
#include "test_presenter_layout.moc"
