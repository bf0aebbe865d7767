/*
 * Gathers the layout options from the configuration singleton into a struct returned by value, so
 * a later configuration change does not alter a copy already taken.
 */
#include "view/LayoutSettings.h"

#include "config/Config.h"
#include "config/read_argb_setting.h"

LayoutSettings LayoutSettings::from_config() {
    const Config *config = Config::get_instance();
    LayoutSettings settings;
    // The colour helper is given the bare key, without the Settings/ prefix the get_value calls
    // need.
    settings.unrendered_page_color = read_argb_setting("unrendered_page_color");
    // Qt's toInt and toFloat yield 0 for a value that does not convert.
    settings.useless_gap = config->get_value("Settings/useless_gap").toInt();
    settings.min_page_width = config->get_value("Settings/min_page_width").toInt();
    settings.min_zoom = config->get_value("Settings/min_zoom").toInt();
    settings.max_zoom = config->get_value("Settings/max_zoom").toInt();
    settings.zoom_factor = config->get_value("Settings/zoom_factor").toFloat();
    settings.prefetch_count = config->get_value("Settings/prefetch_count").toInt();
    settings.jump_padding = config->get_value("Settings/jump_padding").toFloat();
    return settings;
}
