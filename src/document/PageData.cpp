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

namespace {

// The slot itself, then the slots before it, wrapping round: the presenter's
// slide borrows the canvas's image before the preview's.
ViewSlot fallback(ViewSlot slot, int step) {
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
    }
    thumbnail.swap(thumbnail_other);
    inverted_colors = !inverted_colors;
}

void PageData::drop_images(ViewSlot slot) {
    img[slot] = QImage();
    img_other[slot] = QImage();
    img_width[slot] = 0;
    rotation[slot] = 0;
}

qint64 PageData::image_bytes(ViewSlot slot) const {
    return img[slot].sizeInBytes() + img_other[slot].sizeInBytes();
}
