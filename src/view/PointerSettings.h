#pragma once

#include <Qt>

// How the mouse works on pages, for the canvas and the presentation window:
// read once per window on the GUI thread. Defaults and ranges are the
// configuration's (settings_table).
struct PointerSettings {
    // Qt::NoButton switches a role off.
    Qt::MouseButton click_link_button = Qt::NoButton;
    Qt::MouseButton drag_view_button = Qt::NoButton;
    Qt::MouseButton select_text_button = Qt::NoButton;
    int mouse_wheel_factor = 0;
    // Milliseconds of stillness before the pointer is hidden.
    int hide_mouse_timeout = 0;

    static PointerSettings from_config();
};
