/*
 * Lists the settings with their typed defaults and, for numbers, their limits. Small helpers build
 * the entries, and the type each one puts into the QVariant matters: Config::clamped reads it to
 * choose between whole and fractional results. Config copies the entries into its own tables when
 * it is constructed, and an entry without a range skips clamping there.
 */
#include "config/settings_table.h"

#include <QString>

namespace {

SettingEntry text(const char *name, const char *value) {
    return {name, QVariant(QString::fromUtf8(value))};
}

SettingEntry flag(const char *name, bool value) {
    return {name, QVariant(value)};
}

// Mouse buttons: every number has a meaning (1 to 5 a button, anything else
// no button), so they have no range.
SettingEntry button(const char *name, int value) {
    return {name, QVariant(value)};
}

// The int default makes Config truncate before clamping: for prefetch_count (0 to 50), "2.7" reads
// as 2 and "1e9" as 50. The clamped result is cast to int, so both limits must fit in one.
SettingEntry whole(const char *name, int value, double min, double max) {
    return {name, QVariant(value), true, min, max};
}

// The default must stay a double, or fractions would be cut off: screen_scroll_factor 0.75 is
// kept, 1.5 becomes 1.
SettingEntry number(const char *name, double value, double min, double max) {
    return {name, QVariant(value), true, min, max};
}

}  // namespace

const std::vector<SettingEntry> &settings_table() {
    // The grid keeps its zoom factor above 0 and its images within a pixel
    // budget itself, whatever the zoom steps.
    static const std::vector<SettingEntry> table = {
        text("default_layout", "single"),
        text("background_color", "0xDF202020"),
        text("background_color_fullscreen", "0xFF000000"),
        text("unrendered_page_color", "0x40FFFFFF"),
        button("click_link_button", 1),
        button("drag_view_button", 2),
        button("select_text_button", 1),
        whole("hide_mouse_timeout", 2000, 0, 3600000),
        whole("smooth_scroll_delta", 30, 0, 10000),
        number("screen_scroll_factor", 0.9, 0, 1),
        number("jump_padding", 0.2, 0, 0.5),
        whole("rect_margin", 2, 0, 100),
        whole("useless_gap", 2, 0, 500),
        whole("min_zoom", -14, -1000, 0),
        whole("max_zoom", 30, 0, 1000),
        number("zoom_factor", 0.05, 0.001, 1),
        whole("min_page_width", 50, 1, 10000),
        number("presenter_slide_ratio", 0.67, 0.1, 0.9),
        flag("quit_on_init_fail", false),
        flag("single_instance_per_file", false),
        text("stylesheet", ""),
        text("page_overlay_text", "Page %1/%2"),
        text("page_overlay_label_text", "Page %3 (%1/%2)"),
        text("icon_theme", ""),
        whole("prefetch_count", 4, 0, 50),
        whole("search_threads", 0, 0, 64),
        number("inverted_color_contrast", 0.5, 0, 1),
        number("inverted_color_brightening", 0.15, -1, 1),
        whole("mouse_wheel_factor", 120, -12000, 12000),
        flag("thumbnail_filter", true),
        whole("thumbnail_size", 32, 1, 256),
        whole("render_threads", 0, 0, 32),
        flag("remember_position", true),
        text("synctex_editor_command", ""),
    };
    // Built on the first call and constant from then on, so the reference stays valid for later
    // callers.
    return table;
}
