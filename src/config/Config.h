#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The process-wide store of settings and key bindings: the user's
// morvalen.conf (read once, never written), the built-in typed defaults, and
// the run-time overrides the command line fills before any window or thread
// exists. Keys are "Settings/<name>" or "Keys/<action>".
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

    // Replaces the whole file with the defaults. On failure returns false and
    // puts the system's reason into *error.
    static bool write_defaults(const char *file, QString *error);

    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;

private:
    friend class TestConfig;

    Config();
    explicit Config(const QString &file);

    void set_defaults();
    void store_defaults();
    void add_default(const QString &key, const QString &value);
    void add_default(const QString &key, const char *value);
    void add_default(const QString &key, int value);
    void add_default(const QString &key, double value);
    void add_default(const QString &key, bool value);
    void add_key_default(const QString &action, const QString &first,
                         const QString &second = QString());

    QSettings settings;
    QStringList setting_names;
    QStringList key_names;
    QHash<QString, QVariant> defaults;
    QHash<QString, QVariant> tmp_values;
    QHash<QString, QStringList> key_defaults;
};
