/*
 * Works out which tiles of one page meet the view grown by its margin, nearest the centre first.
 * The view is moved into page pixels and clipped to the page, the tiles of that rectangle are
 * collected with their squared distances, and the sorted list is reduced to its keys. No state is
 * kept between calls.
 */
#include "view/tiles_in_view.h"

#include <algorithm>
#include <tuple>

std::vector<TileKey> tiles_in_view(int page_width, int page_height, int rotation, QPoint origin,
                                   QSize view, int margin) {
    std::vector<TileKey> tiles;
    if (page_width <= 0 || page_height <= 0 || view.isEmpty()) {
        return tiles;
    }
    // The area in the page's own pixels; far-off pages put it beyond the
    // int range.
    const long long left = std::max(0LL, -(long long)margin - origin.x());
    const long long top = std::max(0LL, -(long long)margin - origin.y());
    // An exclusive bound. With an origin at x = -300, a view 400 wide, a margin of 100 and a page
    // 1000 wide, left is 200 and right is 800.
    const long long right =
        std::min<long long>(page_width, (long long)view.width() + margin - origin.x());
    const long long bottom =
        std::min<long long>(page_height, (long long)view.height() + margin - origin.y());
    if (left >= right || top >= bottom) {
        return tiles;
    }
    const long long centre_x = view.width() / 2 - (long long)origin.x();
    const long long centre_y = view.height() / 2 - (long long)origin.y();
    struct Near {
        long long distance;
        TileKey key;
    };
    std::vector<Near> found;
    // top and left are at least 0 here, so the division rounds down to the tile that holds the
    // edge.
    for (long long row = top / tile_size; row * tile_size < bottom; ++row) {
        for (long long column = left / tile_size; column * tile_size < right; ++column) {
            const long long dx = column * tile_size + tile_size / 2 - centre_x;
            const long long dy = row * tile_size + tile_size / 2 - centre_y;
            found.push_back({dx * dx + dy * dy,
                             TileKey{page_width, std::int8_t(rotation), int(column), int(row)}});
        }
    }
    std::sort(found.begin(), found.end(), [](const Near &a, const Near &b) {
        return std::tie(a.distance, a.key.row, a.key.column) <
               std::tie(b.distance, b.key.row, b.key.column);
    });
    tiles.reserve(found.size());
    for (const Near &near : found) {
        tiles.push_back(near.key);
    }
    return tiles;
}
