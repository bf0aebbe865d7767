/*
 * Gives a page's links and text shared owners that free the elements along with the list, and
 * chooses which of a page's cached images stands in when the wanted slot is empty.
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
    if (text == nullptr) {
        return PageText();
    }
    return PageText(text, [](const QList<TextLine *> *list) {
        delete_page_text(const_cast<QList<TextLine *> *>(list));
    });
}

// Slot k falls back on the slot before it, then the one after: the presenter's
// slide (1) borrows the canvas's image (0) before the preview's (2).
QImage *PageData::get_image(int index) {
    // Adding 2 modulo 3 steps one slot back: index 0 tries 0, 2, 1.
    for (int k : {index, (index + 2) % 3, (index + 1) % 3}) {
        if (!img[k].isNull()) {
            return &img[k];
        }
    }
    return thumbnail.isNull() ? nullptr : &thumbnail;
}

int PageData::get_width(int index) const {
    // No fallback, unlike get_image: 0 means this very slot is empty, whatever width is still
    // stored.
    return img[index].isNull() ? 0 : img_width[index];
}

int PageData::get_rotation(int index) const {
    // Must keep get_image's order, so that the rotation belongs to the image it returns.
    for (int k : {index, (index + 2) % 3, (index + 1) % 3}) {
        if (!img[k].isNull()) {
            return rotation[k];
        }
    }
    return 0;
}

void PageData::swap_colors() {
    for (int k = 0; k < 3; ++k) {
        img[k].swap(img_other[k]);
    }
    thumbnail.swap(thumbnail_other);
    inverted_colors = !inverted_colors;
}
