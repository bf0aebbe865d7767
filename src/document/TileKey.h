#pragma once

#include <cstdint>

// The edge of a tile in pixels. Poppler interprets the whole page, and
// rasterises every glyph it uses, for each rectangle it renders: on a page
// of text at 24 times its fitted size a pan of one view width took 5.6
// times one rendering of the view's rectangle with tiles of 256 pixels, 1.7
// times with 512 and 0.6 times with 1024, which hold 1.1 times the memory of
// the unzoomed view in a 1000 by 1000 window.
constexpr int tile_size = 1024;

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
