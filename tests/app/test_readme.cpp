/*
 * Compares two tables in README.md with the settings and key bindings that the helpers from
 * default_config.h return. Both tests take the same path: table_under parses the table below a
 * heading into a sorted map, the defaults are put into the notation of the README, then the key
 * lists and after them the single values are compared. The source directory comes from the
 * environment variable MORVALEN_SOURCE_DIR.
 */
#include "default_config.h"
#include "test_main.h"

#include <QFile>
#include <QMap>
#include <QtTest>

namespace {

// The rows of the first table under `heading` in README.md: the first
// column (without its backticks) mapped to the second, as written.
QMap<QString, QString> table_under(const QString &heading) {
    QMap<QString, QString> rows;
    QFile file(qEnvironmentVariable("MORVALEN_SOURCE_DIR") + "/README.md");
    // An unreadable file gives an empty map, which fails the key comparison in the tests, as they
    // require non-empty defaults first.
    if (!file.open(QIODevice::ReadOnly)) {
        return rows;
    }
    bool in_section = false;
    bool in_table = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('#')) {
            // The whole line must equal the heading, and the next line starting with # ends the
            // section, a deeper subheading included.
            in_section = line == heading;
            continue;
        }
        if (!in_section) {
            continue;
        }
        if (!line.startsWith('|')) {
            // Text between heading and table is skipped; once rows have been seen, the first other
            // line ends the search, so a second table in the section is not read.
            if (in_table) {
                break;
            }
            continue;
        }
        in_table = true;
        const QStringList cells = line.split('|');
        // "| `key` | default | meaning |": empty, key, default, meaning, empty.
        if (cells.size() < 4 || !cells[1].trimmed().startsWith('`')) {
            // Drops the header and the dashed separator row, whose first cell has no leading
            // backtick.
            continue;
        }
        QString key = cells[1].trimmed();
        rows.insert(key.mid(1, key.size() - 2), cells[2].trimmed());
    }
    return rows;
}

}  // namespace

// README.md lists every configuration key with its default; these hold it to
// the golden default file, so that a changed default cannot leave it behind.
class TestReadme : public QObject {
    Q_OBJECT

private slots:
    void settings_with_their_defaults() {
        const QMap<QString, QString> documented = table_under("### `[Settings]`");
        QMap<QString, QString> expected;
        const QMap<QString, QString> defaults = test_support::default_settings();
        // Without this check, empty defaults and an unread table would compare equal and pass.
        QVERIFY2(!defaults.isEmpty(), qPrintable(test_support::default_config_path()));
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            // An empty default is expected as the bare word empty, a value such as 10 as 10
            // between backticks.
            expected.insert(it.key(), it.value().isEmpty() ? "empty" : "`" + it.value() + "`");
        }
        // Both lists are sorted by key, so the row order in the README is free, while a missing or
        // extra row fails here.
        QCOMPARE(documented.keys(), expected.keys());
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QVERIFY2(documented.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": README says " + documented.value(it.key()) +
                                ", the default file " + it.value()));
        }
    }

    void keys_with_their_defaults() {
        const QMap<QString, QString> documented = table_under("### `[Keys]`");
        QMap<QString, QString> expected;
        const QMap<QString, QStringList> defaults = test_support::default_keys();
        QVERIFY2(!defaults.isEmpty(), qPrintable(test_support::default_config_path()));
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            // Several shortcuts for one key must appear in the order of the defaults: A and B
            // become "A, B", with no backticks added.
            expected.insert(it.key(), it.value().join(", "));
        }
        QCOMPARE(documented.keys(), expected.keys());
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QVERIFY2(documented.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": README says " + documented.value(it.key()) +
                                ", the default file " + it.value()));
        }
    }
};

MORVALEN_TEST(TestReadme)
#include "test_readme.moc"
