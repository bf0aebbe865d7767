#pragma once

// The widths one page is wanted at, one per view slot; -1 means that slot
// wants nothing. A queued request always has at least one width set.
struct RenderRequest {
    int width[3] = {-1, -1, -1};
};
