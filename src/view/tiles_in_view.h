#pragma once

#include "document/TileKey.h"

#include <QPoint>
#include <QSize>

#include <vector>

// The tiles of a page drawn page_width by page_height device pixels at
// `rotation`, its top left corner at `origin` (device pixels from the view's
// top left corner), that meet the view of `view` device pixels grown by
// `margin` on every side; nearest the view's centre first (a tie: the upper,
// then the left one). None when the page is outside that area.
std::vector<TileKey> tiles_in_view(int page_width, int page_height, int rotation, QPoint origin,
                                   QSize view, int margin);
