#pragma once

#include "app/StartOptions.h"

#include <QString>

// The settings the start and the main window read, read once on the GUI
// thread, with the command line's overrides applied. Defaults and ranges
// are the configuration's (settings_table).
struct WindowSettings {
    int smooth_scroll_delta = 0;
    float screen_scroll_factor = 0;
    QString icon_theme;
    QString stylesheet;
    bool quit_on_init_fail = false;
    bool single_instance_per_file = false;
    bool remember_position = false;
    // Run on an inverse search; empty for none.
    QString synctex_editor_command;

    static WindowSettings from_config(const StartOptions &options = StartOptions());
};
