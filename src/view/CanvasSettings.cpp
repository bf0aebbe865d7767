/*
 * Fills one settings value by delegating pointer settings and colours to their own readers and
 * taking the layout name straight from the configuration.
 */
#include "view/CanvasSettings.h"

#include "config/Config.h"
#include "config/read_argb_setting.h"

CanvasSettings CanvasSettings::from_config() {
    const Config *config = Config::get_instance();
    CanvasSettings settings;
    settings.pointer = PointerSettings::from_config();
    settings.background_color = read_argb_setting("background_color");
    settings.background_color_fullscreen = read_argb_setting("background_color_fullscreen");
    // Not checked against the known names here, so an unknown one reaches the caller unchanged.
    settings.default_layout = config->get_value("Settings/default_layout").toString();
    return settings;
}
