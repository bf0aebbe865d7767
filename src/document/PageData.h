#pragma once

#include "document/PageTile.h"
#include "document/ViewSlot.h"

#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Poppler {
class Link;
}
class TextLine;

// A page's links and text model. Shared, so that a reader holding one keeps
// it alive while the record drops its own.
using PageLinks = std::shared_ptr<const QList<Poppler::Link *>>;
using PageText = std::shared_ptr<const QList<TextLine *>>;

// Take ownership of what Poppler and build_page_text return.
PageLinks make_page_links(QList<Poppler::Link *> links);
PageText make_page_text(QList<TextLine *> *text);

// The cached state of one page. `mutex` (the page lock) guards the images,
// img_width, rotation, the tiles, tile_width and inverted_colors; `links` and `text` are guarded by
// LoadedDocument::link_mutex: the render thread installs them, the GUI
// thread drops them outside the pages around the views (a reader's copy
// keeps its own alive); `label` and `label_read` are guarded by link_mutex
// as well. width and height are written on the GUI thread: without the lock
// while the document is opened, before any request for the page exists, and
// under the page lock after that (sizes read in the background arrive
// late); the render thread reads them under the page lock.
//
// Each slot holds Poppler's own rendering (the plain image) and, once made,
// its inverted copy; the thumbnail likewise. Read them through the accessors
// below: which of img/img_other holds which flips with inverted_colors, so
// that a colour toggle is a swap of handles. A page drawn larger than a
// whole image should be is kept as tiles besides (PageTile, the same two
// images each), over a whole image at a moderate width.
struct PageData {
    PageData() = default;
    PageData(const PageData &) = delete;
    PageData &operator=(const PageData &) = delete;

    // All of these are called with the page lock held.

    // The best image to draw for `slot`: its own shown image, else another
    // slot's (the one before it first, wrapping round), else the thumbnail;
    // null when there is none.
    QImage *get_image(ViewSlot slot);
    // img_width[slot] when the slot has a shown image, else 0.
    int get_width(ViewSlot slot) const;
    // The rotation of the slot image get_image returns; 0 when it returns
    // the thumbnail (stored unrotated) or nothing.
    int get_rotation(ViewSlot slot) const;
    // Switches the record's colour mode; copies no pixels.
    void swap_colors();

    // The image of `slot` in the record's colour mode: what a view draws.
    QImage &shown_image(ViewSlot slot) { return img[slot]; }
    // Poppler's own rendering of `slot`, whatever the record's colour mode.
    QImage &plain_image(ViewSlot slot) { return inverted_colors ? img_other[slot] : img[slot]; }
    // The inverted copy of plain_image(slot); null until it is made.
    QImage &inverted_copy(ViewSlot slot) { return inverted_colors ? img[slot] : img_other[slot]; }
    // The same three for the thumbnail.
    QImage &shown_thumbnail() { return thumbnail; }
    QImage &plain_thumbnail() { return inverted_colors ? thumbnail_other : thumbnail; }
    QImage &inverted_thumbnail() { return inverted_colors ? thumbnail : thumbnail_other; }
    // Drops both colour modes' images and the tiles of `slot`; it is stale
    // from then on.
    void drop_images(ViewSlot slot);
    // The bytes both colour modes' images and the tiles of `slot` hold.
    qint64 image_bytes(ViewSlot slot) const;
    // Drops the images of the slot's image and tiles in the colour mode
    // other than `inverted` (the view's, which a record not shown since a
    // toggle does not have yet).
    void drop_other_colors(ViewSlot slot, bool inverted);

    // The tile of `slot` at `key`, or null.
    PageTile *find_tile(ViewSlot slot, const TileKey &key);
    // The same selectors as for the page images.
    QImage &shown_image(PageTile &tile) { return tile.img; }
    QImage &plain_image(PageTile &tile) { return inverted_colors ? tile.img_other : tile.img; }
    QImage &inverted_copy(PageTile &tile) { return inverted_colors ? tile.img : tile.img_other; }

    float width = 0;
    float height = 0;
    // Storage behind the accessors above.
    QImage img[view_slot_count];
    QImage thumbnail;
    QImage img_other[view_slot_count];
    QImage thumbnail_other;
    PageLinks links;
    // std::mutex rather than QMutex: Qt 5's futex-based mutex is invisible to
    // ThreadSanitizer, which then reports every guarded access as a race.
    std::mutex mutex;
    // What each slot's images were rendered at: width in pixels and quarter
    // turns.
    int img_width[view_slot_count] = {};
    std::int8_t rotation[view_slot_count] = {};
    // Per slot, the tiles stored, and the page width the view last asked
    // tiles at (0: it draws the page whole). Tiles of the width asked before
    // it (the zoom before, 0 once they are gone) are kept until those of
    // tile_width cover the view.
    std::vector<PageTile> tiles[view_slot_count];
    int tile_width[view_slot_count] = {};
    int tile_width_before[view_slot_count] = {};
    // The tiles the slot's view last asked for: a rendering of any other is
    // not stored.
    std::vector<TileKey> tiles_wanted[view_slot_count];
    bool inverted_colors = false;
    PageText text;
    // The page's own label (null when it has none, or it reads as the page
    // number), once label_read.
    QString label;
    bool label_read = false;
};
