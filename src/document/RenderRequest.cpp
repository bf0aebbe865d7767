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
        auto below = std::prev(chosen);
        // Widened so that the sum of two page indexes cannot overflow.
        if (static_cast<long long>(chosen->first) + below->first > 2LL * center_page) {
            chosen = below;
        }
    }

    RenderRequest &request = chosen->second;
    PickedRequest picked{chosen->first, main_view_slot, -1, false};
    bool found = false;
    for (int k = 0; k < view_slot_count; ++k) {
        const ViewSlot slot = ViewSlot(k);
        if (request.width[slot] == -1) {
            continue;
        }
        if (!found) {
            found = true;
            picked.slot = slot;
            picked.width = request.width[slot];
            request.width[slot] = -1;
        } else {
            picked.pending = true;
        }
    }
    if (!picked.pending) {
        requests.erase(chosen);
    }
    return picked;
}
