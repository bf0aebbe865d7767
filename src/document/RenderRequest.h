#pragma once

#include <map>
#include <optional>

// The widths one page is wanted at, one per view slot; -1 means that slot
// wants nothing. A queued request always has at least one width set.
struct RenderRequest {
    int width[3] = {-1, -1, -1};
};

// One slot of one request, as the render thread takes it off the queue.
struct PickedRequest {
    int page;
    int slot;
    int width;
    // The page's entry stays queued for another slot.
    bool pending;
};

// Takes the request the render thread serves next: the page nearest
// center_page (a tie goes to the page above it), its lowest pending slot.
// That slot is cleared and the entry removed once no slot is pending.
// Nothing for an empty queue. Call with request_mutex held.
std::optional<PickedRequest> pick_request(std::map<int, RenderRequest> &requests, int center_page);
