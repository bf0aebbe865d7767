#pragma once

#include "document/ViewSlot.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

// The widths one page is wanted at, one per view slot; -1 means that slot
// wants nothing. A queued request always has at least one width set.
struct RenderRequest {
    RenderRequest() { std::fill(std::begin(width), std::end(width), -1); }
    int width[view_slot_count];
    // Whether some slot still wants the page.
    bool pending() const {
        return std::any_of(std::begin(width), std::end(width), [](int w) { return w != -1; });
    }
};

// One slot of one request, as the render thread takes it off the queue.
struct PickedRequest {
    int page;
    ViewSlot slot;
    int width;
    // The page's entry stays queued for another slot.
    bool pending;
};

// Takes the request the render thread serves next: the page nearest
// center_page (a tie goes to the page above it), its lowest pending slot.
// That slot is cleared and the entry removed once no slot is pending.
// Nothing for an empty queue. Call with request_mutex held.
std::optional<PickedRequest> pick_request(std::map<int, RenderRequest> &requests, int center_page);
