#include "document/invert_colors.h"

#include "app/Config.h"

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace {

struct InversionValues {
    float contrast;
    int brightening;
};

// Read once per process (a function-local static is initialised exactly once
// even when two threads arrive together); the loop never touches Config.
const InversionValues &inversion_values() {
    static const InversionValues values = [] {
        Config *config = Config::get_instance();
        float contrast = config->get_value("Settings/inverted_color_contrast").toFloat();
        float brightening = config->get_value("Settings/inverted_color_brightening").toFloat();
        return InversionValues{contrast, int(brightening * 255.0f)};
    }();
    return values;
}

// Branch-free so that the block loop below vectorises: the clamp is done in
// float, where it maps onto min/max instructions, and clamping before the
// truncation gives the same result as clamping after it.
inline std::uint32_t channel(std::uint32_t inverted, int shift, float contrast, float brightening) {
    float value = float(int((inverted >> shift) & 0xff)) * contrast + brightening;
    value = value < 0.0f ? 0.0f : value;
    value = value > 255.0f ? 255.0f : value;
    return std::uint32_t(int(value)) << shift;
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

void invert_colors(QImage &image) {
    const InversionValues &values = inversion_values();
    invert_colors(image, values.contrast, values.brightening);
}

void invert_colors(QImage &image, float contrast, int brightening) {
    if (image.isNull()) {
        return;
    }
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
