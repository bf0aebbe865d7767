#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The default configuration as the tests expect it: tests/app/data/default.conf,
// byte for byte what --write-default-config writes. A default changes there
// (and in the manual page and README); every test that needs a default key or
// setting reads it from that file instead of restating it.
namespace test_support {

QString default_config_path();
// The whole file; empty when it cannot be read.
QByteArray default_config_bytes();
// Every "key=value" line of each group ("Keys", "Settings"), by key, as written.
QMap<QString, QMap<QString, QString>> default_config_lines();
// Each action of [Keys] with its key sequences as the configuration reads
// them: "Q, \"W,E,E,E\"" is the two sequences "Q" and "W,E,E,E".
QMap<QString, QStringList> default_keys();
// Each key of [Settings] with its text.
QMap<QString, QString> default_settings();

}  // namespace test_support
