#pragma once

#include "view/PointerSettings.h"

#include <QColor>
#include <QString>

// What the canvas reads of the configuration, once per canvas on the GUI
// thread. A colour that does not parse is invalid and reported once per
// read. Defaults and ranges are the configuration's (settings_table).
struct CanvasSettings {
    PointerSettings pointer;
    QColor background_color;
    QColor background_color_fullscreen;
    // "single", "grid" or "presenter"; anything else counts as single.
    QString default_layout;

    static CanvasSettings from_config();
};
