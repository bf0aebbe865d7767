#include "app/WindowSettings.h"

#include "config/Config.h"

WindowSettings WindowSettings::from_config(const StartOptions &options) {
    const Config *config = Config::get_instance();
    // Run-time overrides of the store itself (tests set them) count as the
    // configuration's value; the command line's win over them.
    auto flag = [config](const char *key, const std::optional<bool> &given) {
        return given.value_or(config->get_most_current_value(key).toBool());
    };
    WindowSettings settings;
    settings.smooth_scroll_delta = config->get_value("Settings/smooth_scroll_delta").toInt();
    settings.screen_scroll_factor = config->get_value("Settings/screen_scroll_factor").toFloat();
    settings.icon_theme = config->get_value("Settings/icon_theme").toString();
    settings.stylesheet = config->get_value("Settings/stylesheet").toString();
    settings.quit_on_init_fail = flag("Settings/quit_on_init_fail", options.quit_on_init_fail);
    settings.single_instance_per_file =
        flag("Settings/single_instance_per_file", options.single_instance_per_file);
    settings.remember_position = flag("Settings/remember_position", options.remember_position);
    // Qt's INI reader turns a value with commas into a list, whose toString()
    // is empty; the command is the text the user wrote.
    const QVariant command = config->get_value("Settings/synctex_editor_command");
    settings.synctex_editor_command = command.userType() == QMetaType::QStringList
                                          ? command.toStringList().join(", ")
                                          : command.toString();
    return settings;
}
