#include "../document/ResourceManagerProbe.h"
#include "ViewFixture.h"

#include "config/Config.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "document/invert_colors.h"
#include "view/GridLayout.h"

#include <poppler-qt5.h>

#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <tuple>

using namespace view_test;

namespace {

constexpr int wait_ms = 30000;

// One 600 by 800 point page: at zoom level L (zoom_factor 1) in a grid of
// one column it is (L + 1) view widths wide.
QString one_page(const QString &name, bool text = false) {
    PdfBuilder pdf;
    pdf.page(600, 800);
    if (text) {
        for (int line = 0; line < 70; ++line) {
            pdf.text(20, 20 + line * 11, 9,
                     QString("Line %1 of nine point text, with some words to cut").arg(line));
            pdf.text(320, 20 + line * 11, 9, "and more of it beyond the gap, to the edge");
        }
        pdf.rect(QRectF(300, 300, 200, 3), Qt::black);
        pdf.rect(QRectF(420, 100, 2, 600), QColor(200, 30, 30));
    }
    return write_pdf(pdf, name);
}

using Call = RecordingResources::TileCall;

// The tiles the last paint asked for page 0, or none.
std::vector<TileKey> last_wanted(const GridHost &host) {
    const auto &calls = host.resources->tile_calls;
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->page == 0) {
            return it->wanted;
        }
    }
    return {};
}

// The keys of the tiles page 0's record holds for the main view.
std::vector<TileKey> stored(ResourceManager &res) {
    return ResourceManagerProbe::with_record(res, 0, [](PageData &record) {
        std::vector<TileKey> keys;
        for (const PageTile &tile : record.tiles[main_view_slot]) {
            if (!tile.img.isNull()) {
                keys.push_back(tile.key);
            }
        }
        return keys;
    });
}

bool contains(const std::vector<TileKey> &keys, const TileKey &key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Paints until every tile the view wants of page 0 is stored; false on
// timeout.
bool tiles_settle(GridHost &host) {
    return QTest::qWaitFor(
        [&] {
            host.resources->tile_calls.clear();
            host.render();
            const std::vector<TileKey> wanted = last_wanted(host);
            const std::vector<TileKey> held = stored(*host.res());
            return !wanted.empty() &&
                   std::all_of(wanted.begin(), wanted.end(),
                               [&](const TileKey &key) { return contains(held, key); });
        },
        wait_ms);
}

// The tiles queued for page 0.
std::vector<TileKey> queued(ResourceManager &res) {
    std::vector<TileKey> keys;
    const auto requests = ResourceManagerProbe::requests(res);
    const auto found = requests.find(0);
    if (found != requests.end()) {
        for (const TileRequest &tile : found->second.tiles) {
            keys.push_back(tile.key);
        }
    }
    return keys;
}

}  // namespace

class TestTiles : public QObject {
    Q_OBJECT

private slots:
    void tiles_for_a_view_data();
    void tiles_for_a_view();
    void a_pan_renders_only_what_came_into_view();
    void tiles_that_left_the_view_are_not_stored();
    void a_zoom_step_keeps_the_old_tiles_until_the_new_cover_the_view();
    void pixels_equal_a_whole_render_data();
    void pixels_equal_a_whole_render();
    void a_toggle_inverts_the_tiles_without_rendering_them_again();
    void hits_selection_and_links_on_tiles();
    void a_fitted_page_is_drawn_whole_data();
    void a_fitted_page_is_drawn_whole();
    void memory_bounded_by_the_window_data();
    void memory_bounded_by_the_window();
};

void TestTiles::tiles_for_a_view_data() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("level");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QPoint>("scroll");
    // First and last column, first and last row; columns -1: not tiled.
    QTest::addColumn<QRect>("range");
    QTest::addColumn<QPoint>("nearest");

    // 4000 by 5333 pixels in tiles of 1024; the view plus 128 pixels:
    // 1128 by 828.
    QTest::newRow("top left") << 0 << 3 << QSize(1000, 700) << QPoint(0, 0)
                              << QRect(QPoint(0, 0), QPoint(1, 0)) << QPoint(0, 0);
    // Shows 1500..2500 by 2000..2700: with the margin columns 1 and 2, rows 1
    // and 2, the centre (2000, 2350) in tile (1, 2).
    QTest::newRow("inside the page") << 0 << 3 << QSize(1000, 700) << QPoint(-1500, -2000)
                                     << QRect(QPoint(1, 1), QPoint(2, 2)) << QPoint(1, 2);
    // Turned, 4000 by 3000: the bottom right corner shows 3000..4000 by
    // 2300..3000; the last column and row are cut at the page's edge.
    QTest::newRow("turned, bottom right corner")
        << 1 << 3 << QSize(1000, 700) << QPoint(-100000, -100000)
        << QRect(QPoint(2, 2), QPoint(3, 2)) << QPoint(3, 2);
    QTest::newRow("upside down, 4K, twice the width")
        << 2 << 1 << QSize(3840, 2160) << QPoint(0, 0) << QRect(QPoint(0, 0), QPoint(3, 2))
        << QPoint(1, 1);
    // 1000 by 1333 pixels is less than twice the view: one whole image.
    QTest::newRow("fitted: whole")
        << 0 << 0 << QSize(1000, 700) << QPoint(0, 0) << QRect(-1, 0, 0, 0) << QPoint(0, 0);
    // The highest zoom that can be set: a million pixels wide, still the
    // view's worth of tiles.
    QTest::newRow("level 999") << 3 << 999 << QSize(1000, 700) << QPoint(-500000, -600000)
                               << QRect(QPoint(488, 585), QPoint(489, 586)) << QPoint(488, 586);
}

void TestTiles::tiles_for_a_view() {
    QFETCH(int, rotation);
    QFETCH(int, level);
    QFETCH(QSize, view);
    QFETCH(QPoint, scroll);
    QFETCH(QRect, range);
    QFETCH(QPoint, nearest);
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    ScopedSetting max_zoom("Settings/max_zoom", 1000);
    GridHost host(one_page("tiles_view.pdf"), view.width(), view.height());
    // Nothing is rendered: what a paint asks for stays queued.
    ResourceManagerProbe::stop_worker(*host.res());
    host.res()->rotate(rotation, false);
    host.layout->rebuild(true);
    host.layout->set_zoom(level, false);
    // A zoom keeps the view's centre: back to the top left corner first.
    host.layout->scroll_smooth(INT_MAX, INT_MAX);
    host.layout->scroll_smooth(scroll.x(), scroll.y());
    host.resources->tile_calls.clear();
    host.render();
    const std::vector<TileKey> wanted = last_wanted(host);
    if (range.left() < 0) {
        QVERIFY(wanted.empty());
        return;
    }
    QCOMPARE(int(wanted.size()), range.width() * range.height());
    const int page_width = view.width() * (level + 1);
    for (int column = range.left(); column <= range.right(); ++column) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const TileKey key{page_width, std::int8_t(rotation), column, row};
            QVERIFY2(contains(wanted, key), qPrintable(QString("%1, %2").arg(column).arg(row)));
        }
    }
    QCOMPARE(QPoint(wanted.front().column, wanted.front().row), nearest);
    // All queued, nearest first, with the whole image under them.
    QVERIFY(queued(*host.res()) == wanted);
    const auto request = ResourceManagerProbe::requests(*host.res()).at(0);
    QVERIFY(request.width[main_view_slot] > 0);
    // The whole image under the tiles has about the window's area.
    const double tall = rotation % 2 ? 600.0 / 800 : 800.0 / 600;
    const double whole =
        double(request.width[main_view_slot]) * request.width[main_view_slot] * tall;
    QVERIFY2(whole <= 1.01 * view.width() * view.height() &&
                 whole >= 0.98 * view.width() * view.height(),
             qPrintable(QString::number(whole)));
}

// After a pan only the tiles that came into view are queued; those that
// left it are dropped.
void TestTiles::a_pan_renders_only_what_came_into_view() {
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    GridHost host(one_page("tiles_pan.pdf", true), 1000, 700);
    host.layout->set_zoom(3, false);
    host.layout->scroll_smooth(INT_MAX, INT_MAX);
    host.layout->scroll_smooth(-1000, -1000);
    QVERIFY(tiles_settle(host));
    const std::vector<TileKey> before = last_wanted(host);
    ResourceManagerProbe::stop_worker(*host.res());

    host.layout->scroll_smooth(-1400, 0);
    host.resources->tile_calls.clear();
    host.render();
    const std::vector<TileKey> after = last_wanted(host);
    std::vector<TileKey> came;
    for (const TileKey &key : after) {
        if (!contains(before, key)) {
            came.push_back(key);
        }
    }
    QVERIFY(!came.empty());
    QVERIFY(came.size() < after.size());
    QVERIFY(queued(*host.res()) == came);
    for (const TileKey &key : stored(*host.res())) {
        QVERIFY(contains(after, key));
    }
    // Where the new tiles are missing the whole image stands in: nothing of
    // the background shows, and the text goes on across the view.
    const QImage shown = host.render(Qt::magenta);
    int ink_right = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            QVERIFY(shown.pixel(x, y) != QColor(Qt::magenta).rgb());
            ink_right += x > 700 && qGray(shown.pixel(x, y)) < 128;
        }
    }
    QVERIFY(ink_right > 0);
}

// A pan far away right after a paint: what was queued or being rendered for
// the first place is given up and never stored, even with no paint after.
void TestTiles::tiles_that_left_the_view_are_not_stored() {
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    GridHost host(one_page("tiles_left.pdf", true), 1000, 700);
    ResourceManager &res = *host.res();
    host.render();
    QVERIFY(QTest::qWaitFor([&] { return ResourceManagerProbe::idle(res); }, wait_ms));
    host.layout->set_zoom(3, false);
    host.layout->scroll_smooth(INT_MAX, INT_MAX);
    host.resources->tile_calls.clear();
    host.render();
    const std::vector<TileKey> first = last_wanted(host);
    host.layout->scroll_smooth(-2600, -3500);
    host.resources->tile_calls.clear();
    host.render();
    const std::vector<TileKey> second = last_wanted(host);
    for (const TileKey &key : first) {
        QVERIFY(!contains(second, key));
    }
    QVERIFY(QTest::qWaitFor([&] { return ResourceManagerProbe::idle(res); }, wait_ms));
    const std::vector<TileKey> held = stored(res);
    for (const TileKey &key : held) {
        QVERIFY(contains(second, key));
    }
    QCOMPARE(held.size(), second.size());
}

void TestTiles::a_zoom_step_keeps_the_old_tiles_until_the_new_cover_the_view() {
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    const QString file = one_page("tiles_zoom.pdf", true);
    {
        // With nothing rendered after the steps, the old tiles stay through
        // every paint, drawn under the new ones, which are all queued.
        GridHost host(file, 800, 600);
        host.layout->set_zoom(3, false);
        QVERIFY(tiles_settle(host));
        std::vector<TileKey> old_tiles = last_wanted(host);
        ResourceManagerProbe::stop_worker(*host.res());
        for (int step = 0; step < 2; ++step) {
            host.layout->set_zoom(1, true);
            host.render();
            host.resources->tile_calls.clear();
            host.render();
        }
        const std::vector<TileKey> new_tiles = last_wanted(host);
        QCOMPARE(new_tiles.front().page_width, 800 * 6);
        std::vector<TileKey> held = stored(*host.res());
        std::sort(held.begin(), held.end(), [](const TileKey &a, const TileKey &b) {
            return std::tie(a.column, a.row) < std::tie(b.column, b.row);
        });
        std::sort(old_tiles.begin(), old_tiles.end(), [](const TileKey &a, const TileKey &b) {
            return std::tie(a.column, a.row) < std::tie(b.column, b.row);
        });
        QVERIFY(held == old_tiles);
        QVERIFY(queued(*host.res()) == new_tiles);
    }
    // Once the new tiles are in, the old ones go.
    GridHost host(file, 800, 600);
    host.layout->set_zoom(3, false);
    QVERIFY(tiles_settle(host));
    host.layout->set_zoom(1, true);
    QVERIFY(tiles_settle(host));
    const std::vector<TileKey> new_tiles = last_wanted(host);
    host.render();
    const std::vector<TileKey> held = stored(*host.res());
    QCOMPARE(held.size(), new_tiles.size());
    for (const TileKey &key : held) {
        QCOMPARE(key.page_width, 800 * 5);
    }
}

void TestTiles::pixels_equal_a_whole_render_data() {
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("inverted");
    for (int rotation = 0; rotation < 4; ++rotation) {
        QTest::addRow("rotation %d", rotation) << rotation << false;
        QTest::addRow("rotation %d, inverted", rotation) << rotation << true;
    }
}

// Where the view crosses tile edges, the tiles drawn give the pixels of the
// page rendered whole at that size.
void TestTiles::pixels_equal_a_whole_render() {
    QFETCH(int, rotation);
    QFETCH(bool, inverted);
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    const QString file = one_page("tiles_pixels.pdf", true);
    GridHost host(file, 600, 500);
    ResourceManager &res = *host.res();
    res.rotate(rotation, false);
    if (inverted) {
        res.toggle_invert_colors();
    }
    host.layout->rebuild(true);
    // 1800 pixels wide; the view shows 700..1300 by 800..1300, across the
    // tile edges at 1024 both ways.
    host.layout->set_zoom(2, false);
    host.layout->scroll_smooth(INT_MAX, INT_MAX);
    host.layout->scroll_smooth(-700, -800);
    QVERIFY(tiles_settle(host));
    const QImage shown = host.render();

    std::unique_ptr<Poppler::Document> doc(Poppler::Document::load(file));
    QVERIFY(doc);
    ResourceManager::set_render_hints(doc.get());
    std::unique_ptr<Poppler::Page> page(doc->page(0));
    const double points_wide = rotation % 2 ? 800 : 600;
    const double dpi = 1800 * 72.0 / points_wide;
    QImage whole = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotation(rotation));
    QVERIFY(whole.width() >= 1300 && whole.height() >= 1300);
    if (inverted) {
        const RenderSettings settings = RenderSettings::from_config();
        whole = inverted_image(whole, settings.contrast, settings.brightening);
    }
    whole = whole.convertToFormat(QImage::Format_ARGB32);
    const QImage view = shown.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    int worst_inside = 0;
    long long ink = 0;
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            const QRgb a = view.pixel(x, y);
            const QRgb b = whole.pixel(x + 700, y + 800);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            const bool at_edge = std::abs((x + 700) - 1024) <= 1 || std::abs((y + 800) - 1024) <= 1;
            worst = std::max(worst, d);
            if (!at_edge) {
                worst_inside = std::max(worst_inside, d);
            }
            ink += qGray(b) < 128;
        }
    }
    // The comparison means something: text and rules are in the view.
    QVERIFY(ink > 1000);
    QVERIFY2(worst_inside <= 3, qPrintable(QString("%1 grey levels apart").arg(worst_inside)));
    QVERIFY2(worst <= 24, qPrintable(QString("%1 grey levels apart at an edge").arg(worst)));
}

// The inverted tiles are made from the stored renderings, and toggling back
// swaps them in at once.
void TestTiles::a_toggle_inverts_the_tiles_without_rendering_them_again() {
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    GridHost host(one_page("tiles_toggle.pdf", true), 800, 600);
    ResourceManager &res = *host.res();
    host.layout->set_zoom(3, false);
    QVERIFY(tiles_settle(host));
    auto plain_keys = [&] {
        return ResourceManagerProbe::with_record(res, 0, [](PageData &record) {
            std::vector<qint64> keys;
            for (PageTile &tile : record.tiles[main_view_slot]) {
                keys.push_back(record.plain_image(tile).cacheKey());
            }
            return keys;
        });
    };
    const std::vector<qint64> rendered = plain_keys();

    res.toggle_invert_colors();
    QVERIFY(tiles_settle(host));
    QVERIFY(plain_keys() == rendered);
    const RenderSettings settings = RenderSettings::from_config();
    ResourceManagerProbe::with_record(res, 0, [&](PageData &record) {
        for (PageTile &tile : record.tiles[main_view_slot]) {
            QCOMPARE(
                record.shown_image(tile),
                inverted_image(record.plain_image(tile), settings.contrast, settings.brightening));
        }
    });

    res.toggle_invert_colors();
    host.resources->tile_calls.clear();
    host.render();
    const std::vector<TileKey> wanted = last_wanted(host);
    const std::vector<TileKey> held = stored(res);
    for (const TileKey &key : wanted) {
        QVERIFY(contains(held, key));
    }
    QVERIFY(plain_keys() == rendered);
    QVERIFY(queued(res).empty());
}

// Hits, the selection and a link click work on a page shown as tiles as on a
// whole one.
void TestTiles::hits_selection_and_links_on_tiles() {
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    PdfBuilder pdf;
    pdf.page(600, 800).text(100, 120, 12, "alpha beta gamma", PdfFont::Courier);
    pdf.link_goto(QRectF(100, 300, 200, 40), 1, 0, 400);
    pdf.page(600, 800).text(100, 120, 12, "second page");
    const QString file = write_pdf(pdf, "tiles_marks.pdf");
    GridHost host(file, 800, 600);
    ResourceManager &res = *host.res();
    QVERIFY(wait_for_page_data(&res, 0));
    // 3200 pixels wide: 5.33 pixels a point; "beta" at 143.2..172 by about
    // 110..122 points, the link at 100..300 by 300..340.
    host.layout->set_zoom(3, false);
    host.layout->scroll_smooth(INT_MAX, INT_MAX);
    host.layout->scroll_smooth(-500, -500);
    QVERIFY(tiles_settle(host));
    const double scale = 3200.0 / 600;
    auto to_view = [&](double x, double y) {
        return QPoint(int(x * scale) - 500, int(y * scale) - 500);
    };
    const QPoint in_beta = to_view(157, 116);
    const QRgb plain = host.render().pixel(in_beta);

    host.add_hits(0, {PdfBuilder::word_box(100, 120, 12, "beta", PdfFont::Courier)
                          .translated(PdfBuilder::text_width("alpha ", 12, PdfFont::Courier), 0)});
    host.layout->set_search_visible(true);
    const QRgb hit = host.render().pixel(in_beta);
    QVERIFY2(hit != plain, "the hit is drawn over the tiles");
    host.layout->set_search_visible(false);

    const QPoint from = to_view(150, 116);
    const QPoint to = to_view(200, 116);
    host.layout->select_at(from.x(), from.y(), 0);
    host.layout->select_at(to.x(), to.y(), 3);
    const QRgb selected = host.render().pixel(in_beta);
    QVERIFY2(selected != plain, "the selection is drawn over the tiles");
    host.layout->clear_selection();
    QCOMPARE(host.render().pixel(in_beta), plain);

    host.layout->set_target_mark(0, {QRectF(150, 110, 20, 12)});
    QVERIFY2(host.render().pixel(in_beta) != plain, "the target mark is drawn over the tiles");
    host.layout->clear_target_mark();

    const QPoint on_link = to_view(200, 320);
    const PageLocation loc = host.layout->get_location_at(on_link.x(), on_link.y());
    QCOMPARE(loc.page, 0);
    host.layout->activate_link_at(loc.page, float(loc.x), float(loc.y));
    QTRY_COMPARE(host.layout->get_location_at(host.width / 2, host.height / 2).page, 1);
}

void TestTiles::a_fitted_page_is_drawn_whole_data() {
    QTest::addColumn<QSize>("view");
    QTest::addColumn<int>("rotation");
    QTest::newRow("4K full screen") << QSize(3840, 2160) << 0;
    QTest::newRow("4K full screen, turned") << QSize(3840, 2160) << 1;
    QTest::newRow("portrait screen") << QSize(1080, 1920) << 0;
}

// The single layout fits the page into the view: never larger than the
// window, so never drawn as tiles, whatever the screen.
void TestTiles::a_fitted_page_is_drawn_whole() {
    QFETCH(QSize, view);
    QFETCH(int, rotation);
    LayoutHost host(one_page("tiles_single.pdf"), view.width(), view.height());
    host.res()->rotate(rotation, false);
    host.layout->rebuild(true);
    host.resources->calls.clear();
    host.render();
    QVERIFY(host.resources->tile_calls.empty());
    bool asked = false;
    for (const auto &call : host.resources->calls) {
        if (call.kind == RecordingResources::Call::get_page && call.a == 0) {
            asked = true;
            QVERIFY(call.b <= view.width() && call.b > view.width() / 4);
        }
    }
    QVERIFY(asked);
}

void TestTiles::memory_bounded_by_the_window_data() {
    QTest::addColumn<QSize>("view");
    QTest::addColumn<bool>("inverted");
    QTest::newRow("1000 by 1000") << QSize(1000, 1000) << false;
    QTest::newRow("1000 by 1000, inverted") << QSize(1000, 1000) << true;
    QTest::newRow("1600 by 900") << QSize(1600, 900) << false;
}

// At the highest zoom and after pans across the page, the images held stay
// within what the window explains, far under one whole image of the page at
// that zoom (256 MB).
void TestTiles::memory_bounded_by_the_window() {
    QFETCH(QSize, view);
    QFETCH(bool, inverted);
    ScopedSetting factor("Settings/zoom_factor", 1.0);
    ScopedSetting max_zoom("Settings/max_zoom", 1000);
    const QString file =
        write_pdf(PdfBuilder::numbered(12, PdfBuilder::Density::Dense), "tiles_memory.pdf");
    GridHost host(file, view.width(), view.height());
    ResourceManager &res = *host.res();
    if (inverted) {
        res.toggle_invert_colors();
    }
    host.layout->scroll_page(5, false);
    auto settle = [&] {
        return QTest::qWaitFor(
            [&] {
                host.render();
                return ResourceManagerProbe::idle(res);
            },
            wait_ms);
    };
    QVERIFY(settle());
    const qint64 unzoomed = res.image_bytes(main_view_slot);
    QVERIFY(unzoomed > 0);

    host.layout->set_zoom(1000, false);
    qint64 most = 0;
    for (const QPoint &pan : {QPoint(0, 0), QPoint(-3000, -2000), QPoint(-400000, 0),
                              QPoint(0, -600000), QPoint(500000, 500000)}) {
        host.layout->scroll_smooth(pan.x(), pan.y());
        QVERIFY(settle());
        QVERIFY(!host.resources->tile_calls.empty());
        most = std::max(most, res.image_bytes(main_view_slot));
        if (qEnvironmentVariableIsSet("TILES_DEBUG")) {
            for (int p = 0; p < res.get_page_count(); ++p) {
                ResourceManagerProbe::with_record(res, p, [&](PageData &r) {
                    qint64 t = 0;
                    for (auto &tile : r.tiles[0])
                        t += tile.bytes();
                    if (r.image_bytes(main_view_slot))
                        qDebug() << p << r.img_width[0] << r.img[0].sizeInBytes()
                                 << r.img_other[0].sizeInBytes() << r.tiles[0].size() << t;
                });
            }
            qDebug() << "total" << res.image_bytes(main_view_slot) << unzoomed;
        }
    }
    // What the window explains: an image of the window's area for each page
    // shown (two at most) or prefetched, and the tiles meeting the view and
    // its margin twice over (their inverted copies, or the zoom before).
    const qint64 view_bytes = 4LL * view.width() * view.height();
    const qint64 prefetch = Config::get_instance()->get_value("Settings/prefetch_count").toInt();
    const qint64 across = (view.width() + 2 * Layout::tile_margin) / tile_size + 2;
    const qint64 down = (view.height() + 2 * Layout::tile_margin) / tile_size + 2;
    const qint64 bound =
        (2 * prefetch + 2) * view_bytes + 2 * across * down * 4LL * tile_size * tile_size;
    QVERIFY(prefetch > 0);
    QVERIFY2(most <= bound,
             qPrintable(QString("%1 bytes at the highest zoom, %2 unzoomed, at most %3")
                            .arg(most)
                            .arg(unzoomed)
                            .arg(bound)));
}

MORVALEN_TEST(TestTiles)
#include "test_tiles.moc"
