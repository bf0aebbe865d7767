#include "document/invert_colors.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The clamp must not cost the loop its vectorisation. Written as comparisons
// it maps onto min/max instructions only when GCC may assume no NaNs and no
// signed zeros; both hold here (the operands are finite, checked by the
// caller, and -0 truncates to 0 like +0). Without that it becomes a
// compare-and-blend sequence twice as slow.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("finite-math-only", "no-signed-zeros")
#endif

namespace {

inline std::uint32_t channel(std::uint32_t inverted, int shift, float contrast, float brightening) {
    float value = float(std::int32_t((inverted >> shift) & 0xff)) * contrast + brightening;
    value = value < 0.0f ? 0.0f : value;
    value = value > 255.0f ? 255.0f : value;
    return std::uint32_t(std::int32_t(value)) << shift;
}

inline std::uint32_t invert_pixel(std::uint32_t pixel, float contrast, float brightening) {
    std::uint32_t inverted = ~pixel;
    return 0xff000000u | channel(inverted, 16, contrast, brightening) |
           channel(inverted, 8, contrast, brightening) |
           channel(inverted, 0, contrast, brightening);
}

void invert_run(std::uint32_t *pixels, std::size_t count, float contrast, float brightening) {
    // A fixed-size inner loop: GCC at -O2 only vectorises loops that need no
    // scalar epilogue, so the remainder is done separately.
    constexpr std::size_t block = 16;
    std::size_t i = 0;
    for (; i + block <= count; i += block) {
        std::uint32_t *p = pixels + i;
        for (std::size_t j = 0; j < block; ++j) {
            p[j] = invert_pixel(p[j], contrast, brightening);
        }
    }
    for (; i < count; ++i) {
        pixels[i] = invert_pixel(pixels[i], contrast, brightening);
    }
}

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

void invert_colors(QImage &image, float contrast, int brightening) {
    if (image.isNull()) {
        return;
    }
    // The loop needs finite operands. A huge contrast saturates every
    // channel but 0 just as an infinite one would; NaN counts as 0.
    contrast = std::isnan(contrast) ? 0.0f : std::clamp(contrast, -1e30f, 1e30f);
    if (image.depth() != 32) {
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    const std::size_t width = std::size_t(image.width());
    const std::size_t words_per_line = std::size_t(image.bytesPerLine()) / 4;
    // bits() detaches the buffer from other copies of the image.
    auto *pixels = reinterpret_cast<std::uint32_t *>(image.bits());
    if (words_per_line == width) {
        invert_run(pixels, width * std::size_t(image.height()), contrast, float(brightening));
        return;
    }
    for (int y = 0; y < image.height(); ++y) {
        invert_run(pixels + std::size_t(y) * words_per_line, width, contrast, float(brightening));
    }
}
