#pragma once

#include "document/TileKey.h"
#include "document/ViewSlot.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// One tile a view slot wants of a page.
struct TileRequest {
    ViewSlot slot;
    TileKey key;
};

// The widths one page is wanted at, one per view slot (-1 means that slot
// wants no whole image), and the tiles wanted of it, nearest the centre of
// their view first. A queued request always wants something.
struct RenderRequest {
    RenderRequest() { std::fill(std::begin(width), std::end(width), -1); }
    int width[view_slot_count];
    std::vector<TileRequest> tiles;
    // Whether some slot still wants the page or a tile of it.
    bool pending() const {
        return !tiles.empty() ||
               std::any_of(std::begin(width), std::end(width), [](int w) { return w != -1; });
    }
};

// One slot of one request, as a render thread takes it off the queue: a
// whole image `width` pixels wide, or a tile.
struct PickedRequest {
    int page;
    ViewSlot slot;
    int width;
    // The page's entry stays queued for another slot or tile.
    bool pending;
    std::optional<TileKey> tile = std::nullopt;
};

// A page and view slot another render thread is serving: its whole image,
// or one tile of it.
struct SlotInProgress {
    SlotInProgress(int page, ViewSlot slot, std::optional<TileKey> tile = std::nullopt)
        : page(page), slot(slot), tile(tile) {}
    int page;
    ViewSlot slot;
    std::optional<TileKey> tile;
    bool operator==(const SlotInProgress &o) const {
        return page == o.page && slot == o.slot && tile == o.tile;
    }
};

// Takes the request a render thread serves next: the page nearest
// center_page (a tie goes to the page above it), its lowest pending slot's
// whole image, else its first tile (the nearest its view's centre), passing
// over what `in_progress` lists (another thread renders it, so a second
// rendering could only repeat the first). What is taken is cleared and the
// entry removed once nothing of it is pending. Nothing when nothing can be
// taken. Call with request_mutex held.
std::optional<PickedRequest> pick_request(std::map<int, RenderRequest> &requests, int center_page,
                                          const std::vector<SlotInProgress> &in_progress = {});

// Whether render thread `self`, rendering serving[self], gives its rendering
// up for `wanted_page`, the page under the view waiting in the queue (-1:
// none waits). serving[k] is the page thread k renders, -1 for a thread
// without a request, which takes the waiting page itself. With every thread
// busy on other pages, exactly one gives way: the one farthest from the
// wanted page (on a tie, the later thread).
bool gives_way(int wanted_page, const std::vector<int> &serving, int self);
