#include "document/RenderSettings.h"

#include "config/Config.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// The pool of render threads when the configuration leaves it to the
// machine: more threads than this rarely have pages to render at once.
constexpr int most_render_threads_by_default = 4;

struct InversionValues {
    float contrast;
    int brightening;
};

const InversionValues &inversion_values() {
    static const InversionValues values = [] {
        Config *config = Config::get_instance();
        const float contrast = config->get_value("Settings/inverted_color_contrast").toFloat();
        const float brightening =
            config->get_value("Settings/inverted_color_brightening").toFloat();
        // Converting a float outside int's range is undefined; such values
        // saturate every channel anyway.
        float offset = brightening * 255.0f;
        // NaN is tested first because clamp would pass it through to the int conversion. A
        // brightening of 0.15 gives 38.25, which truncates to 38.
        offset = std::isnan(offset) ? 0.0f : std::clamp(offset, -1e9f, 1e9f);
        return InversionValues{contrast, int(offset)};
    }();
    return values;
}

}  // namespace

RenderSettings RenderSettings::from_config() {
    Config *config = Config::get_instance();
    RenderSettings settings;
    settings.thumbnail_filter = config->get_value("Settings/thumbnail_filter").toBool();
    settings.thumbnail_size = config->get_value("Settings/thumbnail_size").toInt();
    settings.contrast = inversion_values().contrast;
    settings.brightening = inversion_values().brightening;
    settings.render_threads = config->get_value("Settings/render_threads").toInt();
    if (settings.render_threads <= 0) {
        settings.render_threads =
            std::clamp(QThread::idealThreadCount(), 1, most_render_threads_by_default);
    }
    return settings;
}
