/*
 * Wraps a page's links and text lines in shared pointers that free the elements with their list,
 * and picks, swaps, measures and drops the images cached for each view slot. Plain and inverted
 * renderings sit in two parallel stores, and inverted_colors tells which store holds which. The
 * image and the rotation are looked up in the same fallback order, so both come from the same
 * slot.
 */
#include "document/PageData.h"

#include "document/TextLine.h"

#include <poppler-qt5.h>

#include <utility>

PageLinks make_page_links(QList<Poppler::Link *> links) {
    return PageLinks(new QList<Poppler::Link *>(std::move(links)),
                     [](const QList<Poppler::Link *> *list) {
                         qDeleteAll(*list);
                         delete list;
                     });
}

PageText make_page_text(QList<TextLine *> *text) {
    // A shared_ptr made from null with a deleter would still run that deleter, on null.
    if (text == nullptr) {
        return PageText();
    }
    return PageText(text, [](const QList<TextLine *> *list) {
        delete_page_text(const_cast<QList<TextLine *> *>(list));
    });
}

namespace {

// The slot itself, then the slots before it, wrapping round: the presenter's
// slide borrows the canvas's image before the preview's.
ViewSlot fallback(ViewSlot slot, int step) {
    // With three slots, slot 0 at step 1 gives (0 - 1 + 3) % 3 = 2; without the added count the
    // remainder would be -1.
    return ViewSlot((slot - step + view_slot_count) % view_slot_count);
}

}  // namespace

QImage *PageData::get_image(ViewSlot slot) {
    for (int step = 0; step < view_slot_count; ++step) {
        QImage &image = shown_image(fallback(slot, step));
        if (!image.isNull()) {
            return &image;
        }
    }
    return thumbnail.isNull() ? nullptr : &thumbnail;
}

int PageData::get_width(ViewSlot slot) const {
    // An image borrowed from another slot does not count here, unlike in get_image.
    return img[slot].isNull() ? 0 : img_width[slot];
}

int PageData::get_rotation(ViewSlot slot) const {
    for (int step = 0; step < view_slot_count; ++step) {
        const ViewSlot k = fallback(slot, step);
        if (!img[k].isNull()) {
            return rotation[k];
        }
    }
    return 0;
}

void PageData::swap_colors() {
    for (int k = 0; k < view_slot_count; ++k) {
        img[k].swap(img_other[k]);
        for (PageTile &tile : tiles[k]) {
            tile.img.swap(tile.img_other);
        }
    }
    thumbnail.swap(thumbnail_other);
    // Must flip together with the swaps, or plain_image would return the inverted copy.
    inverted_colors = !inverted_colors;
}

void PageData::drop_images(ViewSlot slot) {
    img[slot] = QImage();
    img_other[slot] = QImage();
    img_width[slot] = 0;
    rotation[slot] = 0;
    tiles[slot].clear();
    tiles[slot].shrink_to_fit();
    tile_width[slot] = 0;
    tile_width_before[slot] = 0;
    tiles_wanted[slot].clear();
}

qint64 PageData::image_bytes(ViewSlot slot) const {
    qint64 bytes = img[slot].sizeInBytes() + img_other[slot].sizeInBytes();
    for (const PageTile &tile : tiles[slot]) {
        bytes += tile.bytes();
    }
    return bytes;
}

void PageData::drop_other_colors(ViewSlot slot, bool inverted) {
    // Poppler's rendering may go with it: the worker renders again when it
    // finds it missing.
    (inverted ? plain_image(slot) : inverted_copy(slot)) = QImage();
    for (PageTile &tile : tiles[slot]) {
        (inverted ? plain_image(tile) : inverted_copy(tile)) = QImage();
    }
}

// The pointer leads into the slot's vector: adding or clearing tiles can leave it dangling.
PageTile *PageData::find_tile(ViewSlot slot, const TileKey &key) {
    for (PageTile &tile : tiles[slot]) {
        if (tile.key == key) {
            return &tile;
        }
    }
    return nullptr;
}
