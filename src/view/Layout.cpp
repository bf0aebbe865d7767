#include "view/Layout.h"

#include "config/Config.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "view/HitStore.h"
#include "view/LayoutSettings.h"
#include "view/tiles_in_view.h"

#include <poppler-link.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <memory>

QPointF rotate_point(const QPointF &p, int rotation, float w, float h) {
    switch (rotation) {
        case 1:
            return QPointF(h - p.y(), p.x());
        case 2:
            return QPointF(w - p.x(), h - p.y());
        case 3:
            return QPointF(p.y(), w - p.x());
        default:
            return p;
    }
}

QRectF rotate_rect(const QRectF &r, int rotation, float w, float h) {
    // A quarter turn swaps the sides: the unrotated page is h wide then.
    const bool sideways = rotation == 1 || rotation == 3;
    const float unrotated_w = sideways ? h : w;
    const float unrotated_h = sideways ? w : h;
    const QPointF a = rotate_point(r.topLeft(), rotation, unrotated_w, unrotated_h);
    const QPointF b = rotate_point(r.bottomRight(), rotation, unrotated_w, unrotated_h);
    // The size is taken as it is rather than as a difference of the turned
    // corners, which would round.
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  sideways ? r.size().transposed() : r.size());
}

QRect to_screen_rect(const QRectF &r, int x, int y, float scale) {
    return QRect(static_cast<int>(r.x() * scale + x), static_cast<int>(r.y() * scale + y),
                 static_cast<int>(r.width() * scale), static_cast<int>(r.height() * scale));
}

QRect to_screen_rect_with_margin(const QRectF &r, int x, int y, float scale) {
    // Read once per process: hits are drawn on every paint.
    static const int m = Config::get_instance()->get_value("Settings/rect_margin").toInt();
    return QRect(static_cast<int>(r.x() * scale + x - m), static_cast<int>(r.y() * scale + y - m),
                 static_cast<int>(r.width() * scale + 2 * m),
                 static_cast<int>(r.height() * scale + 2 * m));
}

namespace {

// Which corner Poppler reports first depends on the page's /Rotate (upper
// edge and a negative height only on unturned pages), so compare against
// the normalised area.
bool link_contains(const Poppler::Link *link, float x, float y) {
    const QRectF a = link->linkArea().normalized();
    const double px = x;
    const double py = y;
    return px >= a.left() && px < a.right() && py >= a.top() && py < a.bottom();
}

}  // namespace

Layout::Layout(ResourceManager *res, ViewSlot slot, int page) : res(res), slot(slot), page(page) {
    const LayoutSettings settings = LayoutSettings::from_config();
    unrendered_page_color = settings.unrendered_page_color;
    useless_gap = settings.useless_gap;
    min_page_width = settings.min_page_width;
    min_zoom = settings.min_zoom;
    max_zoom = settings.max_zoom;
    zoom_factor = settings.zoom_factor;
    prefetch_count = settings.prefetch_count;
    jump_padding = settings.jump_padding;
}

Layout::~Layout() {}

int Layout::prefetch_pages() const {
    return std::max(0, std::min(prefetch_count, res->get_page_count()));
}

void Layout::prefetch_around(int first, int last, ViewSlot slot,
                             const std::function<int(int page)> &view_width) const {
    const int prefetch = prefetch_held ? 0 : prefetch_pages();
    for (int i = 1; i <= prefetch; i++) {
        for (int p : {last + i, first - i}) {
            const int w = device_width(view_width(p));
            const float aspect = res->get_page_aspect(p, true);
            const int h = aspect > 0 ? int(std::min(w / double(aspect), double(INT_MAX))) : 0;
            if (res->get_page(p, whole_width(w, h), slot) != nullptr) {
                res->unlock_page(p);
            }
        }
    }
}

void Layout::collapse_around(int first, int last, ViewSlot slot) const {
    const long long reach = 3LL * prefetch_pages();
    auto saturate = [](long long value) {
        return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
    };
    // Beyond the pages shown and prefetched, a few views' worth of images of
    // the window, whatever the document's length.
    const qint64 view_bytes = 4LL * std::max(width, 1) * std::max(height, 1);
    const int prefetch = prefetch_pages();
    res->set_image_budget(slot, view_bytes * (2LL * prefetch + 3), first, last,
                          saturate(first - (long long)prefetch),
                          saturate(last + (long long)prefetch));
    res->collapse(saturate(first - reach), saturate(last + reach), slot);
}

void Layout::adopt_state(Layout *old) {
    // Through the virtual slot: a grid hands over its current page, not the
    // first cell of its top row.
    page = old->get_page();
    width = old->width;
    height = old->height;
    search_visible = old->search_visible;
    hits.adopt(old->hits);
    selection = old->selection;
    target_page = old->target_page;
    target_boxes = old->target_boxes;
}

void Layout::rebuild(bool clamp) {
    if (page < 0) {
        page = 0;
    }
    // A reload that finds no pages (a file caught half rewritten by a build,
    // a password now asked for) keeps the place for the next good reload;
    // with no pages every operation finds nothing anyway.
    if (clamp && res->get_page_count() > 0 && page >= res->get_page_count()) {
        page = res->get_page_count() - 1;
    }
}

void Layout::resize(int w, int h) {
    width = w;
    height = h;
}

void Layout::scroll_smooth(int, int) {}

void Layout::scroll_page(int value, bool relative) {
    // Without pages (a reload that found none) the place is kept for the
    // next good reload.
    if (!has_pages()) {
        return;
    }
    const int old = page;
    page = clamp_page(value + (relative ? old : 0));
    if (page != old) {
        layout_updated(page, true);
    }
}

void Layout::single_column_at(int, int) {}

void Layout::goto_page(int value, bool relative) {
    if (!has_pages()) {
        return;
    }
    res->store_jump(get_page());
    scroll_page(value, relative);
}

void Layout::goto_page_exact(int value, bool relative) {
    goto_page(value, relative);
}

void Layout::goto_first_hit() {
    if (!has_pages() || !hits.first_from(get_page())) {
        return;
    }
    res->store_jump(get_page());
    view_hit();
}

void Layout::advance_hit(bool forward) {
    if (step_hit(forward)) {
        view_hit();
    }
}

void Layout::activate_link_at(int page, float x, float y) {
    const PageLinks links = res->need_links(page);
    if (links == nullptr) {
        // Followed once the links are read, unless another click comes.
        pending_link_page = res->request_model(page) ? page : -1;
        pending_link_x = x;
        pending_link_y = y;
        return;
    }
    pending_link_page = -1;
    for (Poppler::Link *link : *links) {
        if (!link_contains(link, x, y)) {
            continue;
        }
        switch (link->linkType()) {
            case Poppler::Link::Goto: {
                const auto *go = static_cast<Poppler::LinkGoto *>(link);
                // A destination in another file: Poppler's page number is
                // that file's, never one of ours.
                if (go->isExternal()) {
                    follow_external_link(go);
                    return;
                }
                Poppler::LinkDestination dest = go->destination();
                goto_link_destination(&dest);
                return;
            }
            case Poppler::Link::Browse: {
                const QString url = static_cast<Poppler::LinkBrowse *>(link)->url();
                const QUrl target(url, QUrl::TolerantMode);
                // The document is untrusted: a file:, smb: or custom-scheme
                // URL handed to the desktop could run or open anything.
                const QString scheme = target.scheme().toLower();
                if (scheme == "http" || scheme == "https" || scheme == "ftp" ||
                    scheme == "mailto") {
                    QDesktopServices::openUrl(target);
                } else {
                    std::cerr << "refusing to open link " << url.toStdString() << std::endl;
                }
                break;
            }
            case Poppler::Link::None:
            case Poppler::Link::Execute:
            case Poppler::Link::Action:
            case Poppler::Link::Sound:
            case Poppler::Link::Movie:
            case Poppler::Link::Rendition:
            case Poppler::Link::JavaScript:
                std::cerr << "link type not implemented (yet?)" << std::endl;
                break;
            default:
                break;
        }
    }
}

const Poppler::Link *Layout::link_at(int page, float x, float y) {
    // Only the GUI thread frees a page's links, at a collapse or a reload:
    // the link stays valid until then.
    const PageLinks links = res->get_links(page);
    if (links == nullptr) {
        // Read for the next move over this page.
        res->request_model(page);
        return nullptr;
    }
    for (const Poppler::Link *link : *links) {
        const Poppler::Link::LinkType type = link->linkType();
        if ((type == Poppler::Link::Goto || type == Poppler::Link::Browse) &&
            link_contains(link, x, y)) {
            return link;
        }
    }
    return nullptr;
}

void Layout::follow_external_link(const Poppler::LinkGoto *link) {
    const QString file = link->fileName();
    if (!on_external_link) {
        std::cerr << "refusing to open link " << file.toStdString() << std::endl;
        return;
    }
    // A named destination in the other file cannot be resolved from here;
    // that file then opens where it would anyway.
    on_external_link(file, std::max(link->destination().pageNumber(), 0));
}

void Layout::goto_link_destination(Poppler::LinkDestination *dest) {
    // Poppler answers an unknown name or a missing page with page 0; such a
    // link goes nowhere rather than to the first page.
    if (dest == nullptr || dest->pageNumber() < 1 || !has_pages()) {
        return;
    }
    res->store_jump(get_page());
    scroll_page(dest->pageNumber() - 1, false);
}

void Layout::goto_position(int page, double, double) {
    if (!has_pages()) {
        return;
    }
    res->store_jump(get_page());
    scroll_page(page, false);
}

void Layout::set_zoom(int, bool) {}

void Layout::set_columns(int, bool) {}

void Layout::set_offset(int, bool) {}

void Layout::set_search_visible(bool visible) {
    search_visible = visible;
}

int Layout::get_page() const {
    return page;
}

bool Layout::supports_smooth_scrolling() const {
    return false;
}

bool Layout::get_search_visible() const {
    return search_visible;
}

void Layout::view_hit() {
    if (!has_pages()) {
        return;
    }
    const int old = page;
    page = clamp_page(hits.get_page());
    layout_updated(hits.get_page(), page != old);
}

void Layout::select_at(int x, int y, int mode) {
    const PageLocation loc = get_location_at(x, y);
    // A drag beside the grid or over a leading empty cell keeps the end it
    // had: a page before the first would turn the selection round.
    if (mode == 3 && loc.page < 0) {
        return;
    }
    // The text model is in points of the unrotated page.
    const double px = loc.x * res->get_page_width(loc.page, false);
    const double py = loc.y * res->get_page_height(loc.page, false);
    const PendingSelect step{loc.page, px, py, mode};
    if (!pending_selection.empty()) {
        // A press starts anew; a drag behind a waiting step keeps only its
        // latest point.
        if (mode != 3) {
            pending_selection.clear();
            pending_copies = 0;
        } else if (pending_selection.back().mode == 3) {
            pending_selection.pop_back();
        }
        pending_selection.push_back(step);
        page_model_ready(pending_selection.front().page);
        return;
    }
    const PageText text = res->need_text(loc.page);
    if (!text && res->request_model(loc.page)) {
        pending_selection.push_back(step);
        return;
    }
    selection.update(text.get(), loc.page, px, py, mode);
    layout_updated(page, false);
}

void Layout::page_model_ready(int ready_page) {
    bool applied = false;
    while (!pending_selection.empty()) {
        const PendingSelect step = pending_selection.front();
        const PageText text = res->get_text(step.page);
        if (!text && res->request_model(step.page)) {
            break;
        }
        selection.update(text.get(), step.page, step.x, step.y, step.mode);
        pending_selection.erase(pending_selection.begin());
        applied = true;
    }
    if (applied) {
        layout_updated(page, false);
    }
    if (pending_selection.empty() && pending_copies != 0) {
        const unsigned copies = pending_copies;
        pending_copies = 0;
        for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
            if (copies & (1u << mode)) {
                copy_selection(mode);
            }
        }
    }
    if (pending_link_page == ready_page && res->get_links(ready_page)) {
        pending_link_page = -1;
        activate_link_at(ready_page, pending_link_x, pending_link_y);
    }
}

void Layout::copy_selection(QClipboard::Mode mode) {
    if (!pending_selection.empty()) {
        pending_copies |= 1u << mode;
        return;
    }
    // A page of the selection whose text is not there any more (the view
    // left it) is read again; the copy is made once it is.
    bool missing = false;
    const QString text = selection.selected_text([this, &missing](int p) {
        PageText page_text = res->need_text(p);
        missing = missing || (!page_text && res->request_model(p));
        return page_text;
    });
    if (missing) {
        pending_copies |= 1u << mode;
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The primary selection is the user's: a click that selects nothing
    // empties it only while it holds a selection of ours, never what another
    // program put there a moment ago.
    if (mode == QClipboard::Selection && text.isEmpty() && !clipboard->ownsSelection()) {
        return;
    }
    clipboard->setText(text, mode);
}

void Layout::clear_selection() {
    selection.clear();
    pending_selection.clear();
    pending_copies = 0;
    pending_link_page = -1;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsSelection()) {
        clipboard->setText(QString(), QClipboard::Selection);
    }
}

bool Layout::step_hit(bool forward) {
    if (!has_pages() || !hits.step(forward)) {
        return false;
    }
    res->store_jump(get_page());
    return true;
}

void Layout::draw_hits(QPainter *painter, int page, QPoint origin, float scale) {
    const QBrush red(QColor(255, 0, 0, 64));
    painter->setPen(QColor(0, 0, 0));
    painter->setBrush(red);
    const HitStore *store = hits.get_store();
    const QList<QRectF> *list = store != nullptr ? store->get(page) : nullptr;
    if (list == nullptr) {
        return;
    }
    hits.settle();
    const float w = res->get_page_width(page, true);
    const float h = res->get_page_height(page, true);
    const int rotation = res->get_rotation();
    for (int i = 0; i < list->size(); i++) {
        const bool current = page == hits.get_page() && i == hits.get_index();
        if (current) {
            painter->setBrush(QColor(0, 255, 0, 64));
        }
        const QRect r = to_screen_rect_with_margin(rotate_rect(list->at(i), rotation, w, h),
                                                   origin.x(), origin.y(), scale);
        painter->drawRects(&r, 1);
        if (current) {
            painter->setBrush(red);
        }
    }
}

void Layout::draw_selection(QPainter *painter, int page, QPoint origin, float scale) {
    // Every paint comes here for every page: no lock without a selection.
    if (!selection.is_active()) {
        return;
    }
    const PageText text = res->get_text(page);
    if (text == nullptr || text->isEmpty()) {
        return;
    }
    QColor color = QGuiApplication::palette().color(QPalette::Highlight);
    color.setAlpha(0);
    painter->setPen(color);
    color.setAlpha(96);
    painter->setBrush(color);
    const float w = res->get_page_width(page, true);
    const float h = res->get_page_height(page, true);
    const int rotation = res->get_rotation();
    for (const QRectF &rect : selection.get_page_rects(page, text.get())) {
        painter->drawRect(
            to_screen_rect(rotate_rect(rect, rotation, w, h), origin.x(), origin.y(), scale));
    }
}

void Layout::draw_unrendered_page(QPainter *painter, int x, int y, int w, int h) {
    blank_drawn = true;
    QColor color = unrendered_page_color;
    if (res->are_colors_inverted()) {
        color = QColor(255 - color.red(), 255 - color.green(), 255 - color.blue(), color.alpha());
    }
    painter->fillRect(QRect(x, y, w, h), color);
}

void Layout::set_target_mark(int page, const QVector<QRectF> &boxes) {
    target_page = boxes.isEmpty() ? -1 : page;
    target_boxes = boxes;
}

void Layout::clear_target_mark() {
    target_page = -1;
    target_boxes.clear();
}

void Layout::draw_target_mark(QPainter *painter, int page, QPoint origin, float scale) {
    if (page != target_page) {
        return;
    }
    // Like a search hit, in a colour no hit has, so that it is seen among them.
    painter->setPen(QColor(0, 0, 0));
    painter->setBrush(QColor(255, 190, 0, 96));
    const float w = res->get_page_width(page, true);
    const float h = res->get_page_height(page, true);
    const int rotation = res->get_rotation();
    for (const QRectF &box : qAsConst(target_boxes)) {
        const QRect r = to_screen_rect_with_margin(rotate_rect(box, rotation, w, h), origin.x(),
                                                   origin.y(), scale);
        painter->drawRects(&r, 1);
    }
}

void Layout::draw_page(QPainter *painter, int p, const QRect &target, float scale, ViewSlot slot) {
    draw_page_image(painter, p, target, slot);
    if (search_visible) {
        draw_hits(painter, p, target.topLeft(), scale);
    }
    draw_target_mark(painter, p, target.topLeft(), scale);
    draw_selection(painter, p, target.topLeft(), scale);
}

bool Layout::is_tiled(long long device_w, long long device_h) const {
    const double window =
        double(device_width(std::max(width, 1))) * device_width(std::max(height, 1));
    return double(device_w) * double(device_h) > tile_threshold * window;
}

int Layout::whole_width(int device_w, int device_h) const {
    if (!is_tiled(device_w, device_h)) {
        return device_w;
    }
    const double window =
        double(device_width(std::max(width, 1))) * device_width(std::max(height, 1));
    const double shrink = std::sqrt(window / (double(device_w) * double(device_h)));
    return std::max(1, int(device_w * shrink));
}

void Layout::draw_page_image(QPainter *painter, int p, const QRect &target, ViewSlot slot) {
    // Rendered at the device's pixels, so that a HiDPI screen shows text as
    // sharp as a screen of ratio 1 does; the target stays in view pixels.
    const int device_w = device_width(target.width());
    const int device_h = device_width(target.height());
    if (!is_tiled(device_w, device_h)) {
        draw_whole_image(painter, p, target, slot, device_w);
        return;
    }
    const QPoint origin(device_width(target.x()), device_width(target.y()));
    const QSize view(device_width(width), device_width(height));
    const int turns = res->get_rotation();
    const std::vector<ShownTile> tiles = res->get_tiles(
        p, slot, tiles_in_view(device_w, device_h, turns, origin, view, tile_margin));
    // Where the tiles cover the view the whole image is only kept asked
    // for, not drawn: scaling it is most of a paint's work.
    const std::vector<TileKey> seen = tiles_in_view(device_w, device_h, turns, origin, view, 0);
    const bool covered = std::all_of(seen.begin(), seen.end(), [&tiles](const TileKey &key) {
        return std::any_of(tiles.begin(), tiles.end(),
                           [&key](const ShownTile &tile) { return tile.key == key; });
    });
    const int whole = whole_width(device_w, device_h);
    if (!covered) {
        draw_whole_image(painter, p, target, slot, whole);
    } else if (res->get_page(p, whole, slot) != nullptr) {
        res->unlock_page(p);
    }
    draw_tiles(painter, target, tiles);
}

void Layout::draw_tiles(QPainter *painter, const QRect &target,
                        const std::vector<ShownTile> &tiles) {
    const int device_w = device_width(target.width());
    // In the page's device pixels at the tile's width, mapped onto the
    // target; the last column and row are cut at the target's edge.
    const QRectF page_area(target);
    for (const ShownTile &tile : tiles) {
        const double to_view = double(target.width()) / tile.key.page_width;
        const QRectF source(0, 0, tile.image.width(), tile.image.height());
        const QRectF placed(target.x() + tile.key.column * double(tile_size) * to_view,
                            target.y() + tile.key.row * double(tile_size) * to_view,
                            tile.image.width() * to_view, tile.image.height() * to_view);
        const QRectF shown = placed & page_area;
        if (shown.isEmpty()) {
            continue;
        }
        // The tiles of the zoom shown meet the target at whole pixels: drawn
        // unscaled, they are Poppler's pixels.
        if (tile.key.page_width == device_w && device_pixel_ratio == 1 && shown == placed) {
            painter->drawImage(placed.topLeft().toPoint(), tile.image);
            continue;
        }
        const QRectF cut((shown.x() - placed.x()) / to_view, (shown.y() - placed.y()) / to_view,
                         shown.width() / to_view, shown.height() / to_view);
        painter->drawImage(shown, tile.image, cut & source);
    }
}

void Layout::draw_whole_image(QPainter *painter, int p, const QRect &target, ViewSlot slot,
                              int request_width) {
    const int x = target.x();
    const int y = target.y();
    const int w = target.width();
    const int h = target.height();
    const int device_w = request_width;
    PageData *data = res->get_page(p, device_w, ViewSlot(slot));
    if (data == nullptr) {
        return;
    }
    // Only the handle is copied under the page lock; drawing, a scaled
    // fallback above all, would keep the render thread from storing the page.
    QImage image;
    int image_rotation = 0;
    int image_width = 0;
    bool thumbnail = false;
    if (QImage *img = data->get_image(slot)) {
        // On the stored image, so that the copy below shares its pixels: the
        // ratio is set once and then left as it is.
        img->setDevicePixelRatio(img == &data->thumbnail ? 1.0 : device_pixel_ratio);
        thumbnail = img == &data->thumbnail;
        image = *img;
        image_rotation = data->get_rotation(slot);
        image_width = data->get_width(slot);
    }
    res->unlock_page(p);
    if (image.isNull()) {
        draw_unrendered_page(painter, x, y, w, h);
        return;
    }
    // An image rendered before a rotation change is turned by the painter
    // until the render thread delivers the new one.
    const int d = (res->get_rotation() - image_rotation + 4) % 4;
    painter->rotate(90 * d);
    // The target in the painter's turned coordinates: turned back by d.
    const QRect turned = rotate_rect(QRectF(target), (4 - d) % 4, 0, 0).toRect();
    // Unscaled only at the target's own size: a tiled page's whole image is
    // smaller.
    if (d == 0 && image_width == device_w && device_w == device_width(w) && !thumbnail) {
        painter->drawImage(QPoint(x, y), image);
    } else if (thumbnail) {
        // A stand-in a few dozen pixels wide: blocks when scaled without
        // filtering.
        const bool smooth = painter->testRenderHint(QPainter::SmoothPixmapTransform);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(turned, image, QRect(0, 0, image.width(), image.height()));
        painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    } else {
        painter->drawImage(turned, image, QRect(0, 0, image.width(), image.height()));
    }
    painter->rotate(-90 * d);
}

PageLocation Layout::location_from_display(int page, double u, double v) const {
    // Turned back by the page's rotation, on a page of size 1 by 1.
    const QPointF p = rotate_point(QPointF(u, v), (4 - res->get_rotation()) % 4, 1, 1);
    return {page, p.x(), p.y()};
}

QRect Layout::fit_centred(QSize area, float aspect) {
    if (!(aspect > 0) || area.width() <= 0 || area.height() <= 0) {
        return QRect();
    }
    // The two branches round differently (a truncated aspect times height,
    // a rounded width over aspect); every user goes through here, so a
    // click maps back onto the drawn page.
    QSize size(area.width(), static_cast<int>(area.width() / aspect + 0.5f));
    if (static_cast<float>(area.width()) / area.height() > aspect) {
        size = QSize(static_cast<int>(aspect * area.height()), area.height());
    }
    return QRect(QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                 size);
}

bool Layout::has_pages() const {
    return res->get_page_count() > 0;
}

int Layout::device_width(int w) const {
    if (device_pixel_ratio == 1) {
        return w;
    }
    // Saturates: a zoomed grid page may already be near the int range.
    return int(std::min(std::lround(w * device_pixel_ratio), long(INT_MAX)));
}

int Layout::clamp_page(int target) const {
    if (target < 0) {
        target = 0;
    }
    if (target >= res->get_page_count()) {
        target = res->get_page_count() - 1;
    }
    return target;
}

void Layout::step_to_page_with_hits(bool forward) {
    if (!hits.has_hits()) {
        return;
    }
    // Stand on the page's last (or first) hit, so that the step leaves it.
    hits.stand_at_page_end(forward);
    step_hit(forward);
    view_hit();
}

void Layout::layout_updated(int p, bool page_changed) {
    if (on_update) {
        on_update(p, page_changed);
    }
}
