#pragma once

// The width in pixels a page is rendered at when `width` is asked for: the
// largest width not above it whose image (width by the height the page's
// proportions give, points_width by points_height as displayed) stays within
// max_pixels; 0 when not even one pixel column fits (nothing is rendered
// then). A width of 0 or below is returned as it is; a page size that is not
// finite and positive counts as a square.
int fit_render_width(int width, double points_width, double points_height, long long max_pixels);
