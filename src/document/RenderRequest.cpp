/*
 * Finds the queued page nearest a centre by one ordered-map lookup, then takes one width from its
 * entry.
 */
#include "document/RenderRequest.h"

#include <iterator>

std::optional<PickedRequest> pick_request(std::map<int, RenderRequest> &requests, int center_page) {
    if (requests.empty()) {
        return std::nullopt;
    }
    auto chosen = requests.lower_bound(center_page);
    if (chosen == requests.end()) {
        chosen = std::prev(chosen);
    } else if (chosen != requests.begin()) {
        // Comparing the sum with twice the centre compares distances: around 10, pages 8 and 13
        // give 21 > 20, so 8 wins; 7 and 13 tie and 13 stays.
        auto below = std::prev(chosen);
        // Widened so that the sum of two page indexes cannot overflow.
        if (static_cast<long long>(chosen->first) + below->first > 2LL * center_page) {
            chosen = below;
        }
    }

    RenderRequest &request = chosen->second;
    PickedRequest picked{chosen->first, -1, -1, false};
    for (int slot = 0; slot < 3; ++slot) {
        if (request.width[slot] == -1) {
            continue;
        }
        if (picked.slot == -1) {
            picked.slot = slot;
            picked.width = request.width[slot];
            request.width[slot] = -1;
        } else {
            picked.pending = true;
        }
    }
    // Erased only now, because request refers into this entry.
    if (!picked.pending) {
        requests.erase(chosen);
    }
    return picked;
}
