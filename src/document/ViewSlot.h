#pragma once

// Which view a page image is rendered for. A page keeps one image per slot, so
// that views showing it at different sizes do not evict each other.
enum ViewSlot : int {
    main_view_slot = 0,     // single and grid layouts, presentation window
    slide_view_slot = 1,    // presenter layout's current slide
    preview_view_slot = 2,  // presenter layout's preview of the next page
    view_slot_count         // keep last
};
