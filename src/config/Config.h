#pragma once

#include <QHash>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>

// The process-wide store of settings and key bindings: the user's
// morvalen.conf (read once, never written), the built-in typed defaults of
// settings_table, and run-time overrides that get_most_current_value
// prefers (tests and benchmarks set them before any window exists; the
// command line's options travel as StartOptions instead). Keys are
// "Settings/<name>" or "Keys/<action>".
//
// Numeric settings come out of get_value clamped to their range in
// settings_table, so that no reader has to guard against a hostile file; a
// value that had to be clamped is reported once per key on standard error.
class Config {
public:
    static Config *get_instance();

    QVariant get_value(const QString &key) const;
    QVariant get_tmp_value(const QString &key) const;
    void set_tmp_value(const QString &key, const QVariant &value);
    QVariant get_most_current_value(const QString &key) const;
    QStringList get_keys(const QString &action) const;

    const QStringList &get_setting_names() const { return setting_names; }
    const QStringList &get_key_names() const { return key_names; }

    // The range a numeric setting is clamped to; false for other keys.
    bool get_range(const QString &key, double *min, double *max) const;

    // The files the store reads (the user's morvalen.conf, then the
    // system-wide fallback), in that order.
    static QStringList settings_files();
    // Empty when the file can be read without risk: it is missing or a
    // regular file after following symbolic links. Otherwise why not.
    static QString unusable_settings_file(const QString &path);

    // Replaces the whole file with the defaults. On failure returns false and
    // puts the system's reason into *error.
    static bool write_defaults(const char *file, QString *error);

    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;

private:
    friend class ConfigProbe;

    struct Range {
        double min;
        double max;
    };

    Config();
    explicit Config(const QString &file);
    static Config *create_instance();

    void set_defaults();
    void store_defaults();
    void add_key_default(const QString &action, const QString &first,
                         const QString &second = QString());
    QVariant clamped(const QString &key, const QVariant &value) const;

    QSettings settings;
    QStringList setting_names;
    QStringList key_names;
    QHash<QString, QVariant> defaults;
    QHash<QString, QVariant> tmp_values;
    QHash<QString, QStringList> key_defaults;
    QHash<QString, Range> ranges;
    // Keys whose clamped value has been reported; get_value may be called on
    // any thread.
    mutable std::mutex reported_mutex;
    mutable QSet<QString> reported;
};
