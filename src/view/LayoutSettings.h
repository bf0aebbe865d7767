#pragma once

#include <QColor>

// What every layout reads of the configuration, once per layout on the GUI
// thread. A colour that does not parse is invalid and reported once per
// read. Defaults and ranges are the configuration's (settings_table).
struct LayoutSettings {
    QColor unrendered_page_color;
    int useless_gap = 0;
    int min_page_width = 0;
    int min_zoom = 0;
    int max_zoom = 0;
    float zoom_factor = 0;
    int prefetch_count = 0;
    float jump_padding = 0;

    static LayoutSettings from_config();
};
