/*
 * Chooses what a render thread does next and whether a busy one should abandon its page. The
 * picker walks the page-ordered queue outwards from the centre, skips jobs already being rendered,
 * and removes what it hands out. The second decision only compares page distances, so threads
 * given the same arguments reach consistent answers without talking to each other. Neither
 * function locks anything itself.
 */
#include "document/RenderRequest.h"

#include <cstdlib>
#include <iterator>

namespace {

bool in_progress_at(const std::vector<SlotInProgress> &in_progress, const SlotInProgress &job) {
    return std::find(in_progress.begin(), in_progress.end(), job) != in_progress.end();
}

// The lowest slot of the entry whose whole image is pending and not in
// progress, or -1.
int free_slot(const std::pair<const int, RenderRequest> &entry,
              const std::vector<SlotInProgress> &in_progress) {
    for (int k = 0; k < view_slot_count; ++k) {
        // A width of -1 marks a slot that wants no whole image.
        if (entry.second.width[k] != -1 &&
            !in_progress_at(in_progress, SlotInProgress(entry.first, ViewSlot(k)))) {
            return k;
        }
    }
    return -1;
}

// The first tile of the entry not in progress, or -1.
int free_tile(const std::pair<const int, RenderRequest> &entry,
              const std::vector<SlotInProgress> &in_progress) {
    const std::vector<TileRequest> &tiles = entry.second.tiles;
    for (int k = 0; k < int(tiles.size()); ++k) {
        if (!in_progress_at(in_progress,
                            SlotInProgress(entry.first, tiles[k].slot, tiles[k].key))) {
            return k;
        }
    }
    return -1;
}

bool has_free_job(const std::pair<const int, RenderRequest> &entry,
                  const std::vector<SlotInProgress> &in_progress) {
    return free_slot(entry, in_progress) >= 0 || free_tile(entry, in_progress) >= 0;
}

}  // namespace

std::optional<PickedRequest> pick_request(std::map<int, RenderRequest> &requests, int center_page,
                                          const std::vector<SlotInProgress> &in_progress) {
    // Outwards from the centre on both sides at once; an entry whose pending
    // slots are all in progress is passed over.
    auto above = requests.lower_bound(center_page);
    // The reversed iterator starts at the entry just before above, so the two walks share no
    // entry. With pages 3, 7 and 9 queued and centre 7, above starts at 7 and below at 3.
    auto below = std::make_reverse_iterator(above);
    while (above != requests.end() && !has_free_job(*above, in_progress)) {
        ++above;
    }
    while (below != requests.rend() && !has_free_job(*below, in_progress)) {
        ++below;
    }
    auto chosen = requests.end();
    if (above == requests.end()) {
        if (below == requests.rend()) {
            return std::nullopt;
        }
        // base() points one past the entry the reverse iterator refers to, so stepping back gives
        // a forward iterator to that same entry, which erase() below needs.
        chosen = std::prev(below.base());
    } else if (below == requests.rend()) {
        chosen = above;
    } else {
        // Widened so that the sum of two page indexes cannot overflow.
        const bool below_nearer =
            static_cast<long long>(above->first) + below->first > 2LL * center_page;
        // With centre 6, pages 4 and 9 sum to 13, more than 12, so 4 is nearer. Pages 4 and 8 sum
        // to exactly 12, a tie, and 8 is taken.
        chosen = below_nearer ? std::prev(below.base()) : above;
    }

    RenderRequest &request = chosen->second;
    PickedRequest picked{chosen->first, main_view_slot, -1, false};
    const int slot = free_slot(*chosen, in_progress);
    if (slot >= 0) {
        picked.slot = ViewSlot(slot);
        picked.width = request.width[slot];
        request.width[slot] = -1;
    } else {
        // The index cannot be -1 here: the chosen entry has a free job, and no whole image was
        // free.
        const auto tile = request.tiles.begin() + free_tile(*chosen, in_progress);
        picked.slot = tile->slot;
        picked.width = tile->key.page_width;
        picked.tile = tile->key;
        // Erasing invalidates the iterator, so the key is copied out first. The remaining tiles
        // keep their order.
        request.tiles.erase(tile);
    }
    picked.pending = request.pending();
    // What is left may be in progress elsewhere; the entry still stays queued.
    if (!picked.pending) {
        requests.erase(chosen);
    }
    return picked;
}

bool gives_way(int wanted_page, const std::vector<int> &serving, int self) {
    // A thread without a valid index, or already on the wanted page, has nothing to give up.
    if (wanted_page < 0 || self < 0 || self >= int(serving.size()) ||
        serving[self] == wanted_page) {
        return false;
    }
    // Nobody needs to stop while a thread is free to take the page.
    for (int page : serving) {
        if (page < 0) {
            return false;
        }
    }
    const auto distance = [wanted_page](int page) { return std::abs(long(page) - wanted_page); };
    for (int k = 0; k < int(serving.size()); ++k) {
        if (k == self) {
            continue;
        }
        const long theirs = distance(serving[k]);
        const long mine = distance(serving[self]);
        // Wanted page 10 with threads on 4, 16 and 9 gives distances 6, 6 and 1. Thread 0 stays
        // because thread 1 ties and comes later, so only thread 1 gives way.
        if (theirs > mine || (theirs == mine && k > self)) {
            return false;
        }
    }
    return true;
}
