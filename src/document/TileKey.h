#pragma once

#include <cstdint>

// The edge of a tile in pixels. Large enough that Poppler's cost per call
// (it interprets the whole page for every rectangle) stays small beside the
// pixels it fills, small enough that a pan renders little beyond the view.
constexpr int tile_size = 512;

// One square of a page image too large to render whole: the page as drawn
// `page_width` pixels wide at `rotation` quarter turns, cut into tile_size
// squares from its top left corner, counted by column and row. The tiles of
// the last column and row are cut off at the page's edge.
struct TileKey {
    int page_width = 0;
    std::int8_t rotation = 0;
    int column = 0;
    int row = 0;

    bool operator==(const TileKey &o) const {
        return page_width == o.page_width && rotation == o.rotation && column == o.column &&
               row == o.row;
    }
    bool operator!=(const TileKey &o) const { return !(*this == o); }
};
