/*
 * Builds a by-value snapshot of the mouse options: three button roles go through a parsing helper,
 * two numbers are converted directly.
 */
#include "view/PointerSettings.h"

#include "config/Config.h"
#include "config/read_button_setting.h"

PointerSettings PointerSettings::from_config() {
    const Config *config = Config::get_instance();
    PointerSettings settings;
    // Unlike read_argb_setting, this helper is given the key with its Settings/ prefix.
    settings.click_link_button = read_button_setting("Settings/click_link_button");
    settings.drag_view_button = read_button_setting("Settings/drag_view_button");
    settings.select_text_button = read_button_setting("Settings/select_text_button");
    settings.mouse_wheel_factor = config->get_value("Settings/mouse_wheel_factor").toInt();
    settings.hide_mouse_timeout = config->get_value("Settings/hide_mouse_timeout").toInt();
    return settings;
}
