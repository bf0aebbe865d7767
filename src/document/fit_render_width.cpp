#include "document/fit_render_width.h"

#include <algorithm>
#include <cmath>

namespace {

bool usable(double v) {
    return std::isfinite(v) && v > 0;
}

}  // namespace

int fit_render_width(int width, double points_width, double points_height, long long max_pixels) {
    if (width <= 0) {
        return width;
    }
    double ratio = points_height / points_width;
    if (!usable(points_width) || !usable(points_height) || !usable(ratio)) {
        ratio = 1;
    }
    const double budget = double(std::max(max_pixels, 1LL));
    // Poppler rounds both edges of the image; one pixel more on each side
    // keeps the estimate above what it allocates.
    auto pixels = [ratio](double w) { return (w + 1) * (std::ceil(w * ratio) + 1); };
    if (pixels(width) <= budget) {
        return width;
    }
    // The largest width that fits, by bisection: the estimate grows with the
    // width, and a very flat or very tall page is far from the square root.
    if (pixels(1) > budget) {
        return 0;
    }
    long long low = 1;
    long long high = width;
    while (low < high) {
        const long long mid = low + (high - low + 1) / 2;
        if (pixels(double(mid)) <= budget) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return int(low);
}
