#include "config/Config.h"
#include "default_config.h"
#include "help_text.h"
#include "test_main.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

QString manual_page_path() {
    return qEnvironmentVariable("MORVALEN_SOURCE_DIR") + "/data/morvalen.1";
}

// The arguments of a macro line, with the quoting roff applies.
QStringList macro_arguments(const QString &text) {
    QStringList arguments;
    QString current;
    bool quoted = false;
    bool started = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == ' ') {
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else if (c == '"' && !started) {
            quoted = true;
            started = true;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        arguments << current;
    return arguments;
}

// The text a line of the page shows, without fonts and with the escapes
// the page uses turned into their characters.
QString shown_text(const QString &line) {
    QString text = line;
    if (text.startsWith('.')) {
        const int space = text.indexOf(' ');
        const QString macro = space < 0 ? text.mid(1) : text.mid(1, space - 1);
        const QStringList arguments = macro_arguments(space < 0 ? QString() : text.mid(space + 1));
        // The two-font macros alternate fonts without a blank between words.
        static const QSet<QString> alternating{"BI", "BR", "IB", "IR", "RB", "RI"};
        text = arguments.join(alternating.contains(macro) ? "" : " ");
    }
    static const QRegularExpression font("\\\\f[BIRP]");
    text.remove(font);
    text.replace("\\-", "-");
    text.replace("\\(dq", "\"");
    text.replace("\\(aq", "'");
    text.replace("\\(lq", "\"");
    text.replace("\\(rq", "\"");
    text.replace("\\(->", "->");
    text.replace("\\&", "");
    text.replace("\\e", "\\");
    return text;
}

struct ManualPage {
    bool read = false;
    QString title;
    // The tag of every .TP paragraph, by section.
    QMap<QString, QStringList> tags;
};

ManualPage read_manual_page() {
    ManualPage page;
    QFile file(manual_page_path());
    if (!file.open(QIODevice::ReadOnly))
        return page;
    page.read = true;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    QString section;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.startsWith(".TH "))
            page.title = shown_text(line);
        else if (line.startsWith(".SH "))
            section = shown_text(line);
        else if (line == ".TP" && i + 1 < lines.size())
            page.tags[section] << shown_text(lines[++i]);
    }
    return page;
}

QStringList without(const QStringList &all, const QStringList &known) {
    const QSet<QString> known_set(known.begin(), known.end());
    QStringList rest;
    for (const QString &item : all)
        if (!known_set.contains(item))
            rest << item;
    return rest;
}

}  // namespace

// The manual page is written by hand; these checks make it follow the
// program: its options, its configuration lines with their defaults, its
// version, and a page that groff renders without a warning.
class TestManualPage : public QObject {
    Q_OBJECT

    ManualPage page;

private slots:
    void initTestCase() {
        page = read_manual_page();
        QVERIFY2(page.read, qPrintable("cannot read " + manual_page_path()));
    }

    void renders_without_warnings() {
        QProcess groff;
        groff.start("groff", {"-ww", "-man", "-Tutf8", "-z", manual_page_path()});
        QVERIFY2(groff.waitForStarted(), "groff is needed to check the manual page");
        QVERIFY(groff.waitForFinished(60000));
        QCOMPARE(QString::fromLocal8Bit(groff.readAllStandardError()), QString());
        QCOMPARE(groff.exitCode(), 0);
    }

    // Each option is a .TP paragraph whose tag reads like the help text's
    // left column, arguments included; no option the program lacks.
    void describes_every_option_of_the_help_text() {
        const QStringList help = help_option_columns();
        QVERIFY2(help.size() >= 2, "no options found in the help text");
        const QStringList documented = page.tags.value("OPTIONS");
        const QStringList missing = without(help, documented);
        QVERIFY2(missing.isEmpty(), qPrintable("not in OPTIONS: " + missing.join(" | ")));
        const QStringList stale = without(documented, help);
        QVERIFY2(stale.isEmpty(), qPrintable("not in the help text: " + stale.join(" | ")));
    }

    void names_the_version() {
        const QString version = program_version();
        QVERIFY(!version.isEmpty());
        QVERIFY2(page.title.contains("morvalen " + version + " "), qPrintable(page.title));
    }

    // Every key of the golden default file appears as the line that file
    // holds for it, so a new key, a renamed one or a changed default shows
    // up here. (Other tests hold the program to the golden file byte for
    // byte.)
    void lists_every_configuration_line_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("section");
        QTest::newRow("settings") << "Settings"
                                  << "CONFIGURATION";
        QTest::newRow("keys") << "Keys"
                              << "KEY BINDINGS";
    }

    void lists_every_configuration_line() {
        QFETCH(QString, group);
        QFETCH(QString, section);
        const QMap<QString, QString> lines = test_support::default_config_lines().value(group);
        QVERIFY2(!lines.isEmpty(),
                 qPrintable("cannot read " + test_support::default_config_path()));

        // The golden file holds exactly the registered names.
        Config *config = Config::get_instance();
        QStringList registered;
        for (const QString &key :
             group == "Settings" ? config->get_setting_names() : config->get_key_names())
            registered << key.section('/', 1);
        registered.sort();
        QCOMPARE(lines.keys(), registered);

        static const QRegularExpression config_line("^[a-z_]+=");
        const QStringList documented = page.tags.value(section).filter(config_line);
        const QStringList missing = without(lines.values(), documented);
        QVERIFY2(missing.isEmpty(), qPrintable("not in " + section + ": " + missing.join(" | ")));
        const QStringList stale = without(documented, lines.values());
        QVERIFY2(stale.isEmpty(), qPrintable("not in the default file: " + stale.join(" | ")));
    }
};

MORVALEN_TEST(TestManualPage)
#include "test_manual_page.moc"
