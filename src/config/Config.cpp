#include "config/Config.h"

#include "config/commit_checked.h"
#include "config/settings_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

QString as_text(const QVariant &value) {
    if (value.userType() == QMetaType::QStringList) {
        return value.toStringList().join(", ");
    }
    return value.toString();
}

}  // namespace

Config *Config::get_instance() {
    static Config *instance = create_instance();
    return instance;
}

Config *Config::create_instance() {
    // Reading a FIFO or a device would block or never end: then the defaults.
    bool usable = true;
    for (const QString &file : settings_files()) {
        const QString problem = unusable_settings_file(file);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "ignoring %s: %s; using the defaults\n",
                         QFile::encodeName(file).constData(), problem.toLocal8Bit().constData());
            usable = false;
        }
    }
    // Lives until the process ends; an empty path reads nothing.
    static Config instance = usable ? Config() : Config(QString());
    return &instance;
}

QStringList Config::settings_files() {
    // Where QSettings looks for the native format, user scope, organisation
    // "morvalen" and no application name, on a Unix other than macOS.
    QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (user.isEmpty()) {
        user = QDir::homePath() + "/.config";
    }
    const QString system = QLibraryInfo::location(QLibraryInfo::SettingsPath);
    return {QFileInfo(user + "/morvalen.conf").absoluteFilePath(),
            QFileInfo(system + "/morvalen.conf").absoluteFilePath()};
}

QString Config::unusable_settings_file(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // Missing, or not reachable: QSettings reads nothing from it either.
        return QString();
    }
    return S_ISREG(st.st_mode) ? QString() : QString("not a regular file");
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
    for (const SettingEntry &entry : settings_table()) {
        const QString key = QString("Settings/") + entry.name;
        setting_names.append(key);
        defaults.insert(key, entry.default_value);
        if (entry.has_range) {
            ranges.insert(key, Range{entry.min, entry.max});
        }
    }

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
}

bool Config::get_range(const QString &key, double *min, double *max) const {
    if (!ranges.contains(key)) {
        return false;
    }
    const Range range = ranges.value(key);
    *min = range.min;
    *max = range.max;
    return true;
}

QVariant Config::clamped(const QString &key, const QVariant &value) const {
    const Range range = ranges.value(key);
    const QVariant &fallback = defaults.value(key);
    const bool integer = fallback.userType() == QMetaType::Int;
    bool ok = false;
    double number = 0;
    if (integer) {
        // Also read beyond int and in exponent form ("1e9"), which toInt
        // would turn into 0, so that a huge value becomes the largest one.
        const qlonglong whole = value.toLongLong(&ok);
        number = ok ? double(whole) : value.toDouble(&ok);
        number = ok && !std::isnan(number) ? std::trunc(number) : 0;
    } else {
        number = value.toDouble(&ok);
        // What does not convert reads as 0, as it always did; NaN has no
        // place in a range and gets the default.
        number = !ok ? 0 : std::isnan(number) ? fallback.toDouble() : number;
    }
    const double result = std::clamp(number, range.min, range.max);
    const bool changed = result != number || (!integer && std::isnan(value.toDouble()));
    if (changed) {
        std::lock_guard<std::mutex> lock(reported_mutex);
        if (!reported.contains(key)) {
            reported.insert(key);
            auto text = [integer](double x) {
                return integer ? QByteArray::number(x, 'f', 0) : QByteArray::number(x);
            };
            std::fprintf(stderr, "%s: %s is out of range (%s to %s); using %s\n",
                         key.toUtf8().constData(), as_text(value).toLocal8Bit().constData(),
                         text(range.min).constData(), text(range.max).constData(),
                         text(result).constData());
        }
    }
    return integer ? QVariant(int(result)) : QVariant(result);
}

void Config::add_key_default(const QString &action, const QString &first, const QString &second) {
    key_names.append(action);
    QStringList sequences{first};
    if (!second.isNull())
        sequences.append(second);
    key_defaults.insert(action, sequences);
}

QVariant Config::get_value(const QString &key) const {
    const QVariant value = settings.value(key, defaults.value(key));
    return ranges.contains(key) ? clamped(key, value) : value;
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
    auto fail = [error](const QString &reason) {
        if (error) {
            *error = reason;
        }
        return false;
    };
    // The defaults go through the INI writer into a fresh scratch file, so
    // nothing of the old target (not even a file QSettings cannot parse) can
    // show through; the result then replaces the target atomically. Every
    // step is checked: a full disk must leave the old file as it was.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        return fail(scratch.errorString());
    }
    const QString scratch_file = scratch.filePath("defaults.conf");
    {
        Config config(scratch_file);
        config.settings.clear();
        config.settings.setFallbacksEnabled(false);
        config.store_defaults();
        config.settings.sync();
        if (config.settings.status() != QSettings::NoError) {
            // QSettings keeps the system's reason to itself.
            return fail("cannot write a scratch file in " + QDir::tempPath());
        }
    }
    QFile written(scratch_file);
    if (!written.open(QIODevice::ReadOnly)) {
        return fail(written.errorString());
    }
    const qint64 size = written.size();
    const QByteArray content = written.readAll();
    if (size <= 0 || content.size() != size) {
        return fail("a scratch file in " + QDir::tempPath() + " came out incomplete");
    }
    QSaveFile target(QString::fromLocal8Bit(file));
    if (!target.open(QIODevice::WriteOnly) || target.write(content) != content.size()) {
        return fail(target.errorString());
    }
    if (!commit_checked(target)) {
        return fail(target.errorString());
    }
    return true;
}
