#pragma once

#include "document/TileKey.h"

#include <QImage>

// A tile as a page's record stores it: Poppler's rendering and, once made,
// its inverted copy. As with the record's page images, which of img and
// img_other holds which flips with the record's colour mode (PageData).
struct PageTile {
    TileKey key;
    QImage img;
    QImage img_other;

    qint64 bytes() const { return img.sizeInBytes() + img_other.sizeInBytes(); }
};
