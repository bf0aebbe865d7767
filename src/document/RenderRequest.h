#pragma once

#include "document/ViewSlot.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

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

// One slot of one request, as a render thread takes it off the queue.
struct PickedRequest {
    int page;
    ViewSlot slot;
    int width;
    // The page's entry stays queued for another slot.
    bool pending;
};

// A page and view slot another render thread is serving.
using SlotInProgress = std::pair<int, ViewSlot>;

// Takes the request a render thread serves next: the page nearest
// center_page (a tie goes to the page above it), its lowest pending slot,
// passing over the slots in `in_progress` (another thread renders them, so a
// second rendering could only repeat the first). That slot is cleared and the
// entry removed once no slot is pending. Nothing when no slot can be taken.
// Call with request_mutex held.
std::optional<PickedRequest> pick_request(std::map<int, RenderRequest> &requests, int center_page,
                                          const std::vector<SlotInProgress> &in_progress = {});

// Whether render thread `self`, rendering serving[self], gives its rendering
// up for `wanted_page`, the page under the view waiting in the queue (-1:
// none waits). serving[k] is the page thread k renders, -1 for a thread
// without a request, which takes the waiting page itself. With every thread
// busy on other pages, exactly one gives way: the one farthest from the
// wanted page (on a tie, the later thread).
bool gives_way(int wanted_page, const std::vector<int> &serving, int self);
