#pragma once

// A point of the view resolved to a page: x and y are fractions of the
// unrotated page (0 at its left/top edge, 1 at its right/bottom edge);
// values outside 0..1 lie beside the page.
struct PageLocation {
    int page;
    double x;
    double y;
};
