/*
 * Reads the test suite's default configuration in two ways. The raw bytes are split into lines by
 * hand, which keeps each entry as written, and `default_settings` takes its values from those
 * lines. Key bindings go through QSettings instead, because their quoting and commas need its
 * parser.
 */
#include "default_config.h"

#include <QFile>
#include <QSettings>

namespace test_support {

QString default_config_path() {
    return qEnvironmentVariable("MORVALEN_SOURCE_DIR") + "/tests/app/data/default.conf";
}

QByteArray default_config_bytes() {
    QFile file(default_config_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMap<QString, QMap<QString, QString>> default_config_lines() {
    QMap<QString, QMap<QString, QString>> groups;
    QString group;
    for (const QString &line : QString::fromUtf8(default_config_bytes()).split('\n')) {
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2);
        } else if (line.contains('=')) {
            // A line before the first header lands under the empty group name, and a repeated key
            // keeps its last line.
            groups[group].insert(line.section('=', 0, 0), line);
        }
    }
    return groups;
}

QMap<QString, QStringList> default_keys() {
    // Read as the program reads its file, so that quoting means the same.
    QSettings settings(default_config_path(), QSettings::IniFormat);
    settings.beginGroup("Keys");
    QMap<QString, QStringList> keys;
    for (const QString &action : settings.childKeys()) {
        keys.insert(action, settings.value(action).toStringList());
    }
    return keys;
}

QMap<QString, QString> default_settings() {
    QMap<QString, QString> values;
    const QMap<QString, QString> lines = default_config_lines().value("Settings");
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        // Cuts at the first '=' only, so "a=b=c" gives the value "b=c".
        values.insert(it.key(), it.value().section('=', 1));
    }
    return values;
}

}  // namespace test_support
