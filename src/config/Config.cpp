#include "config/Config.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

Config *Config::get_instance() {
    static Config instance;
    return &instance;
}

// On Unix the native format is the INI format; unlike IniFormat it names the
// file morvalen.conf rather than morvalen.ini.
Config::Config() : settings(QSettings::NativeFormat, QSettings::UserScope, "morvalen", QString()) {
    set_defaults();
}

Config::Config(const QString &file) : settings(file, QSettings::IniFormat) {
    set_defaults();
}

void Config::set_defaults() {
    add_default("Settings/default_layout", "single");
    add_default("Settings/background_color", "0xDF202020");
    add_default("Settings/background_color_fullscreen", "0xFF000000");
    add_default("Settings/unrendered_page_color", "0x40FFFFFF");
    add_default("Settings/click_link_button", 1);
    add_default("Settings/drag_view_button", 2);
    add_default("Settings/select_text_button", 1);
    add_default("Settings/hide_mouse_timeout", 2000);
    add_default("Settings/smooth_scroll_delta", 30);
    add_default("Settings/screen_scroll_factor", 0.9);
    add_default("Settings/jump_padding", 0.2);
    add_default("Settings/rect_margin", 2);
    add_default("Settings/useless_gap", 2);
    add_default("Settings/min_zoom", -14);
    add_default("Settings/max_zoom", 30);
    add_default("Settings/zoom_factor", 0.05);
    add_default("Settings/min_page_width", 50);
    add_default("Settings/presenter_slide_ratio", 0.67);
    add_default("Settings/quit_on_init_fail", false);
    add_default("Settings/single_instance_per_file", false);
    add_default("Settings/stylesheet", "");
    add_default("Settings/page_overlay_text", "Page %1/%2");
    add_default("Settings/icon_theme", "");
    add_default("Settings/prefetch_count", 4);
    add_default("Settings/inverted_color_contrast", 0.5);
    add_default("Settings/inverted_color_brightening", 0.15);
    add_default("Settings/mouse_wheel_factor", 120);
    add_default("Settings/thumbnail_filter", true);
    add_default("Settings/thumbnail_size", 32);

    add_key_default("Keys/page_up", "PgUp");
    add_key_default("Keys/page_down", "PgDown");
    add_key_default("Keys/top", "Home", "G");
    add_key_default("Keys/bottom", "End", "Shift+G");
    add_key_default("Keys/goto_page", "Ctrl+G");
    add_key_default("Keys/half_screen_up", "Ctrl+U");
    add_key_default("Keys/half_screen_down", "Ctrl+D");
    add_key_default("Keys/screen_up", "Backspace", "Ctrl+B");
    add_key_default("Keys/screen_down", "Space", "Ctrl+F");
    add_key_default("Keys/smooth_up", "Up", "K");
    add_key_default("Keys/smooth_down", "Down", "J");
    add_key_default("Keys/smooth_left", "Left", "H");
    add_key_default("Keys/smooth_right", "Right", "L");
    add_key_default("Keys/search", "/");
    add_key_default("Keys/search_backward", "?");
    add_key_default("Keys/next_hit", "N");
    add_key_default("Keys/previous_hit", "Shift+N");
    add_key_default("Keys/next_invisible_hit", "Ctrl+N");
    add_key_default("Keys/previous_invisible_hit", "Ctrl+Shift+N");
    add_key_default("Keys/jump_back", "Ctrl+O", "Alt+Left");
    add_key_default("Keys/jump_forward", "Ctrl+I", "Alt+Right");
    add_key_default("Keys/mark_jump", "M");
    add_key_default("Keys/set_single_layout", "1");
    add_key_default("Keys/set_grid_layout", "2");
    add_key_default("Keys/set_presenter_layout", "3");
    add_key_default("Keys/zoom_in", "=", "+");
    add_key_default("Keys/zoom_out", "-");
    add_key_default("Keys/reset_zoom", "Z");
    add_key_default("Keys/increase_columns", "]");
    add_key_default("Keys/decrease_columns", "[");
    add_key_default("Keys/increase_offset", "}");
    add_key_default("Keys/decrease_offset", "{");
    add_key_default("Keys/rotate_left", ",");
    add_key_default("Keys/rotate_right", ".");
    add_key_default("Keys/toggle_overlay", "T");
    add_key_default("Keys/quit", "Q", "W,E,E,E");
    add_key_default("Keys/close_search", "Esc");
    add_key_default("Keys/invert_colors", "I");
    add_key_default("Keys/copy_to_clipboard", "Ctrl+C");
    add_key_default("Keys/swap_selection_and_panning_buttons", "V");
    add_key_default("Keys/toggle_fullscreen", "F");
    add_key_default("Keys/reload", "R");
    add_key_default("Keys/open", "O");
    add_key_default("Keys/save", "S");
    add_key_default("Keys/toggle_toc", "F9");
    add_key_default("Keys/freeze_presentation", "X");

    tmp_values.insert("start_page", 0);
    tmp_values.insert("fullscreen", false);
}

void Config::add_default(const QString &key, const QString &value) {
    setting_names.append(key);
    defaults.insert(key, value);
}

void Config::add_default(const QString &key, const char *value) {
    add_default(key, QString::fromUtf8(value));
}

void Config::add_default(const QString &key, int value) {
    setting_names.append(key);
    defaults.insert(key, value);
}

void Config::add_default(const QString &key, double value) {
    setting_names.append(key);
    defaults.insert(key, value);
}

void Config::add_default(const QString &key, bool value) {
    setting_names.append(key);
    defaults.insert(key, value);
}

void Config::add_key_default(const QString &action, const QString &first, const QString &second) {
    key_names.append(action);
    QStringList sequences{first};
    if (!second.isNull())
        sequences.append(second);
    key_defaults.insert(action, sequences);
}

QVariant Config::get_value(const QString &key) const {
    return settings.value(key, defaults.value(key));
}

QVariant Config::get_tmp_value(const QString &key) const {
    return tmp_values.value(key);
}

void Config::set_tmp_value(const QString &key, const QVariant &value) {
    tmp_values.insert(key, value);
}

QVariant Config::get_most_current_value(const QString &key) const {
    auto it = tmp_values.constFind(key);
    if (it != tmp_values.constEnd())
        return *it;
    return get_value(key);
}

QStringList Config::get_keys(const QString &action) const {
    QStringList keys = settings.value(action, QVariant(key_defaults.value(action))).toStringList();
    // An empty line in the file unbinds the action instead of binding "".
    keys.removeAll(QString());
    return keys;
}

void Config::store_defaults() {
    for (const QString &name : qAsConst(setting_names))
        settings.setValue(name, defaults.value(name));
    for (const QString &name : qAsConst(key_names))
        settings.setValue(name, QVariant(key_defaults.value(name)));
}

bool Config::write_defaults(const char *file, QString *error) {
    // The defaults go through the INI writer into a fresh scratch file, so
    // nothing of the old target (not even a file QSettings cannot parse) can
    // show through; the result then replaces the target atomically.
    QTemporaryDir scratch;
    QByteArray content;
    {
        const QString scratch_file = scratch.filePath("defaults.conf");
        {
            Config config(scratch_file);
            config.settings.clear();
            config.settings.setFallbacksEnabled(false);
            config.store_defaults();
            config.settings.sync();
        }
        QFile written(scratch_file);
        if (!scratch.isValid() || !written.open(QIODevice::ReadOnly)) {
            if (error)
                *error = written.errorString();
            return false;
        }
        content = written.readAll();
    }
    QSaveFile target(QString::fromLocal8Bit(file));
    if (!target.open(QIODevice::WriteOnly) || target.write(content) != content.size() ||
        !target.commit()) {
        if (error)
            *error = target.errorString();
        return false;
    }
    return true;
}
