/*
 * Holds the configuration store against the golden default file and against small INI texts
 * written for each case. Many tests pass a few lines to one helper, which puts them in a new file
 * in a shared temporary directory and returns a store reading that file; the test then queries the
 * store by full key, such as Settings/zoom_factor or Keys/quit. A test with a matching _data slot
 * runs once per row of it. Others compare the written defaults with the golden file, or check
 * which settings files are named and which kinds of path are refused.
 */
#include "ConfigProbe.h"
#include "FifoGuard.h"
#include "config/Config.h"
#include "config/settings_table.h"
#include "default_config.h"
#include "test_main.h"

#include <QColor>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestConfig : public QObject {
    Q_OBJECT

    // A store reading the given INI text, as the user's file would be read.
    std::unique_ptr<Config> store_with(const QByteArray &ini) {
        // The counter moves on with each call, giving case1.conf, case2.conf and so on, so no row
        // can read what an earlier row left behind.
        const QString path = dir.filePath(QString("case%1.conf").arg(++files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return nullptr;
        file.write(ini);
        // Closing flushes the buffered text to disk; the store must not read the file before that.
        file.close();
        return ConfigProbe::reading(path);
    }

    // A file that cannot be opened reads as an empty array, the same as an empty file, so callers
    // have to compare the result with text known to hold something.
    static QByteArray read_all(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Shared by all tests of the class and removed with its contents when the object is destroyed.
    // File names in it must therefore differ between tests unless a test replaces its own file.
    QTemporaryDir dir;
    int files = 0;

private slots:
    // Every setting of the golden file, read from a store without a file,
    // has the default the file states. The defaults keep their type (the
    // file's values arrive as text): what reads as a number or a truth
    // value is one.
    void defaults() {
        const QMap<QString, QString> expected = test_support::default_settings();
        // With an empty map the loop below would run zero times and the test would pass without
        // checking anything.
        QVERIFY2(!expected.isEmpty(), qPrintable(test_support::default_config_path()));
        auto config = store_with("");
        static const QRegularExpression integer("^-?[0-9]+$");
        static const QRegularExpression decimal("^-?[0-9]+\\.[0-9]+$");
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString key = "Settings/" + it.key();
            const QVariant value = config->get_value(key);
            QVERIFY2(value.isValid(), qPrintable(key));
            QCOMPARE(value.toString(), it.value());
            // The expected type is worked out from the text in the golden file: true or false asks
            // for a Bool, digits alone for an Int, digits with a point for a floating type, and
            // whatever is left for a QString. A text such as 0x80102030 matches neither pattern
            // and so has to be a string.
            int type = QMetaType::QString;
            if (it.value() == "true" || it.value() == "false") {
                type = QMetaType::Bool;
            } else if (integer.match(it.value()).hasMatch()) {
                type = QMetaType::Int;
            } else if (decimal.match(it.value()).hasMatch()) {
                // Either floating type is accepted here, as the text of the file cannot tell them
                // apart. A value of some other type makes this Double, and the check below then
                // fails.
                type = value.userType() == QMetaType::Float ? QMetaType::Float : QMetaType::Double;
            }
            QVERIFY2(value.userType() == type, qPrintable(key + ": " + value.typeName()));
        }
        // An unknown key gives an invalid QVariant, which is what gives the isValid() check in the
        // loop its meaning.
        QVERIFY(!config->get_value("Settings/no_such_key").isValid());
    }

    // A default outside its own range would be clamped, and reported, on
    // every start; a range only makes sense on a number.
    void defaults_within_their_ranges() {
        for (const SettingEntry &entry : settings_table()) {
            if (!entry.has_range) {
                continue;
            }
            const int type = entry.default_value.userType();
            // Stricter than defaults(): a ranged entry in the table must be an Int or a Double,
            // and a Float fails here.
            QVERIFY2(type == QMetaType::Int || type == QMetaType::Double, entry.name);
            const double value = entry.default_value.toDouble();
            // Both bounds belong to the range, so a default may sit exactly on its minimum or
            // maximum.
            QVERIFY2(entry.min <= value && value <= entry.max, entry.name);
        }
    }

    // Pins the order of the names as well as their number. The indexes count from 0, so 18 is the
    // nineteenth setting; an entry added or removed ahead of it shifts it and fails the test, even
    // when the first and last names stay the same. The sizes follow the golden file, so a new
    // setting or key has to be added there too.
    void registration_order() {
        auto config = store_with("");
        const QStringList &settings = config->get_setting_names();
        QCOMPARE(settings.size(), test_support::default_settings().size());
        QCOMPARE(settings.first(), QString("Settings/default_layout"));
        QCOMPARE(settings.indexOf("Settings/quit_on_init_fail"), 18);
        QCOMPARE(settings.last(), QString("Settings/synctex_editor_command"));
        const QStringList &keys = config->get_key_names();
        QCOMPARE(keys.size(), test_support::default_keys().size());
        QCOMPARE(keys.first(), QString("Keys/page_up"));
        QCOMPARE(keys.indexOf("Keys/quit"), 35);
        QCOMPARE(keys.last(), QString("Keys/freeze_presentation"));
    }

    // The conversions every reader applies to what the file gives.
    void conversions_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("converted");
        // Each row gives one line for the [Settings] section, the key to read and the expected
        // value, whose type decides how conversions() compares it.
        QTest::newRow("int") << QByteArray("prefetch_count=7") << "Settings/prefetch_count"
                             << QVariant(QVariant(QString("7")).toInt());
        QTest::newRow("bool yes") << QByteArray("quit_on_init_fail=yes")
                                  << "Settings/quit_on_init_fail" << QVariant(true);
        QTest::newRow("bool 0") << QByteArray("quit_on_init_fail=0") << "Settings/quit_on_init_fail"
                                << QVariant(false);
        QTest::newRow("bool false") << QByteArray("quit_on_init_fail=false")
                                    << "Settings/quit_on_init_fail" << QVariant(false);
        // QVariant reads a string as false when it is empty, 0 or false in whatever case, and as
        // true otherwise; that is also why yes counts as true.
        QTest::newRow("bool FALSE") << QByteArray("quit_on_init_fail=FALSE")
                                    << "Settings/quit_on_init_fail" << QVariant(false);
        QTest::newRow("bool empty")
            << QByteArray("quit_on_init_fail=") << "Settings/quit_on_init_fail" << QVariant(false);
        // 0.25 has an exact binary form, so the float read from the text and the literal are the
        // same number.
        QTest::newRow("float") << QByteArray("zoom_factor=0.25") << "Settings/zoom_factor"
                               << QVariant(0.25f);
        QTest::newRow("quoted text with comma")
            << QByteArray("page_overlay_text=\"%1, of %2\"") << "Settings/page_overlay_text"
            << QVariant(QString("%1, of %2"));
        QTest::newRow("quoted text with semicolon")
            << QByteArray("stylesheet=\"QWidget { color: red; }\"") << "Settings/stylesheet"
            << QVariant(QString("QWidget { color: red; }"));
        // Unquoted, the INI reader splits at the comma and cuts at the
        // semicolon: the text the user meant is not what arrives.
        QTest::newRow("unquoted text with comma")
            << QByteArray("page_overlay_text=%1, of %2") << "Settings/page_overlay_text"
            << QVariant(QString());
        QTest::newRow("unquoted text with semicolon")
            << QByteArray("stylesheet=QWidget { color: red; }") << "Settings/stylesheet"
            << QVariant(QString("QWidget { color: red"));
    }

    void conversions() {
        QFETCH(QByteArray, line);
        QFETCH(QString, key);
        QFETCH(QVariant, converted);
        auto config = store_with("[Settings]\n" + line + "\n");
        QVariant value = config->get_value(key);
        // The switch goes by the type of the expected value, not of the one read, because a value
        // from the file may still be text. Each case applies the conversion that a reader of such
        // a setting would use.
        switch (converted.userType()) {
            case QMetaType::Bool:
                QCOMPARE(value.toBool(), converted.toBool());
                break;
            case QMetaType::Int:
                QCOMPARE(value.toInt(), converted.toInt());
                break;
            case QMetaType::Float:
                QCOMPARE(value.toFloat(), converted.toFloat());
                break;
            default:
                // The row with an unquoted comma ends here: its value was split into two parts,
                // and a string list turns into a string only if it has exactly one element, so the
                // result is empty.
                QCOMPARE(value.toString(), converted.toString());
        }
    }

    void colour_reads_as_argb() {
        auto config = store_with("[Settings]\nbackground_color=0x80102030\n");
        bool ok = false;
        // Base 16 accepts the 0x prefix. The number has to be read as unsigned, since 0x80102030
        // is larger than the greatest int.
        uint argb = config->get_value("Settings/background_color").toString().toUInt(&ok, 16);
        QVERIFY(ok);
        QColor colour;
        colour.setRgba(argb);
        // The top byte is the alpha: 0x80102030 gives alpha 0x80, red 0x10, green 0x20 and blue
        // 0x30. The QColor constructor takes the alpha last, hence the different order.
        QCOMPARE(colour, QColor(0x10, 0x20, 0x30, 0x80));
    }

    void key_lines_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");
        // Rows that leave an action alone take the expected keys from the golden file, so a
        // changed default binding needs no edit here.
        const QMap<QString, QStringList> defaults = test_support::default_keys();
        QTest::newRow("default pair") << QByteArray() << "Keys/top" << defaults.value("top");
        QTest::newRow("default four strokes")
            << QByteArray() << "Keys/quit" << defaults.value("quit");
        // A line without a value differs from no line at all: it gives an empty list, while a
        // missing line gives the defaults.
        QTest::newRow("empty unbinds") << QByteArray("page_up=") << "Keys/page_up" << QStringList{};
        QTest::newRow("one replaces both")
            << QByteArray("quit=Q") << "Keys/quit" << QStringList{"Q"};
        QTest::newRow("two sequences")
            << QByteArray("zoom_in=Ctrl+Up, K") << "Keys/zoom_in" << QStringList{"Ctrl+Up", "K"};
        // Commas separate sequences unless they stand in quotes, so this line gives two sequences,
        // Q and the four strokes W,E,E,E, rather than five.
        QTest::newRow("quoted strokes kept whole")
            << QByteArray("quit=Q, \"W,E,E,E\"") << "Keys/quit" << QStringList{"Q", "W,E,E,E"};
        QTest::newRow("other action untouched")
            << QByteArray("quit=Q") << "Keys/bottom" << defaults.value("bottom");
        QTest::newRow("case matters")
            << QByteArray("Quit=X") << "Keys/quit" << defaults.value("quit");
    }

    void key_lines() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        auto config = store_with("[Keys]\n" + ini + "\n");
        QCOMPARE(config->get_keys(action), expected);
    }

    void overrides() {
        auto config = store_with("[Settings]\nquit_on_init_fail=true\n");
        // Before an override is set its lookup is invalid, and the most current value falls back
        // to the one from the file.
        QVERIFY(!config->get_tmp_value("Settings/quit_on_init_fail").isValid());
        QVERIFY(config->get_most_current_value("Settings/quit_on_init_fail").toBool());

        // The override is given as text and must still read as false. It wins in
        // get_most_current_value() only; get_value() keeps giving the true of the file.
        config->set_tmp_value("Settings/quit_on_init_fail", QString("false"));
        QVERIFY(!config->get_most_current_value("Settings/quit_on_init_fail").toBool());
        QVERIFY(config->get_value("Settings/quit_on_init_fail").toBool());
    }

    void write_defaults_matches_golden_file() {
        const QString path = dir.filePath("written.conf");
        QString error;
        QVERIFY(Config::write_defaults(path.toLocal8Bit().constData(), &error));
        // Two empty arrays would compare equal below, so the golden text must hold something
        // first.
        QVERIFY(!test_support::default_config_bytes().isEmpty());
        // Line by line, so that a failure names the line.
        QCOMPARE(read_all(path).split('\n'), test_support::default_config_bytes().split('\n'));
    }

    void write_defaults_replaces_existing_file() {
        const QString path = dir.filePath("existing.conf");
        {
            // The inner scope closes the file, and so flushes it, before write_defaults() works on
            // the same path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The old content has a known key with another value, an unknown key, an unknown
            // section and bytes that are not INI at all. None of it may survive, as the result
            // must equal the golden file in full.
            file.write(
                "[Settings]\nprefetch_count=9\nmy_own_key=1\n[Other]\nx=y\n\x01\x02garbage\n");
        }
        QString error;
        QVERIFY(Config::write_defaults(path.toLocal8Bit().constData(), &error));
        QCOMPARE(read_all(path).split('\n'), test_support::default_config_bytes().split('\n'));
    }

    // Hostile or careless values come out clamped, each reported once.
    void clamped_values_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("reported");
        QTest::newRow("prefetch in range")
            << QByteArray("prefetch_count=7") << "Settings/prefetch_count" << QVariant(7) << false;
        QTest::newRow("prefetch 10^9") << QByteArray("prefetch_count=1000000000")
                                       << "Settings/prefetch_count" << QVariant(50) << true;
        QTest::newRow("prefetch int max") << QByteArray("prefetch_count=2147483647")
                                          << "Settings/prefetch_count" << QVariant(50) << true;
        // This number does not fit an int, and a plain toInt() on its text would give 0. Expecting
        // 50 shows that the upper bound is applied to the number before it is narrowed; the
        // exponent form in the next row checks the same.
        QTest::newRow("prefetch beyond int") << QByteArray("prefetch_count=99999999999999")
                                             << "Settings/prefetch_count" << QVariant(50) << true;
        QTest::newRow("prefetch in exponent form")
            << QByteArray("prefetch_count=1e9") << "Settings/prefetch_count" << QVariant(50)
            << true;
        QTest::newRow("prefetch negative")
            << QByteArray("prefetch_count=-5") << "Settings/prefetch_count" << QVariant(0) << true;
        // As every reader always read it: what is no number reads as 0.
        QTest::newRow("prefetch not a number") << QByteArray("prefetch_count=many")
                                               << "Settings/prefetch_count" << QVariant(0) << false;
        QTest::newRow("thumbnail 8000") << QByteArray("thumbnail_size=8000")
                                        << "Settings/thumbnail_size" << QVariant(256) << true;
        QTest::newRow("thumbnail 0")
            << QByteArray("thumbnail_size=0") << "Settings/thumbnail_size" << QVariant(1) << true;
        QTest::newRow("timeout negative") << QByteArray("hide_mouse_timeout=-1")
                                          << "Settings/hide_mouse_timeout" << QVariant(0) << true;
        QTest::newRow("wheel factor huge")
            << QByteArray("mouse_wheel_factor=-2147483648") << "Settings/mouse_wheel_factor"
            << QVariant(-12000) << true;
        QTest::newRow("scroll factor huge")
            << QByteArray("screen_scroll_factor=1e300") << "Settings/screen_scroll_factor"
            << QVariant(1.0) << true;
        QTest::newRow("scroll factor in range")
            << QByteArray("screen_scroll_factor=0.5") << "Settings/screen_scroll_factor"
            << QVariant(0.5) << false;
        // Infinity still lies on one side of the range and goes to the nearer bound, 1.0. NaN
        // compares false with both bounds, so no bound is nearer, and the next row expects the
        // default 0.05.
        QTest::newRow("zoom factor infinite")
            << QByteArray("zoom_factor=inf") << "Settings/zoom_factor" << QVariant(1.0) << true;
        QTest::newRow("zoom factor NaN gets the default")
            << QByteArray("zoom_factor=nan") << "Settings/zoom_factor" << QVariant(0.05) << true;
        QTest::newRow("contrast negative")
            << QByteArray("inverted_color_contrast=-3") << "Settings/inverted_color_contrast"
            << QVariant(0.0) << true;
        QTest::newRow("min zoom") << QByteArray("min_zoom=-2000") << "Settings/min_zoom"
                                  << QVariant(-1000) << true;
        QTest::newRow("max zoom int max")
            << QByteArray("max_zoom=2147483647") << "Settings/max_zoom" << QVariant(1000) << true;
        // The range of min_zoom ends at 0, so 3 comes down to 0, just as -2000 in the row above
        // comes up to -1000.
        QTest::newRow("positive min zoom")
            << QByteArray("min_zoom=3") << "Settings/min_zoom" << QVariant(0) << true;
        QTest::newRow("buttons keep every number")
            << QByteArray("click_link_button=9") << "Settings/click_link_button"
            << QVariant(QString("9")) << false;
    }

    void clamped_values() {
        QFETCH(QByteArray, lines);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, reported);
        auto config = store_with("[Settings]\n" + lines + "\n");
        QVariant first;
        QVariant second;
        // Both reads happen inside one capture, so the count of one below proves that the second
        // read gives the clamped value without reporting it again.
        const QByteArray message = test_support::capture_stderr([&] {
            first = config->get_value(key);
            second = config->get_value(key);
        });
        QCOMPARE(first, value);
        QCOMPARE(second, value);
        const QByteArray prefix = key.toUtf8() + ": ";
        if (reported) {
            // One line for this key, naming the value it uses.
            QCOMPARE(message.count(prefix), 1);
            const int at = message.indexOf(prefix);
            // Cuts out the report from the key up to its newline, so that other output cannot
            // satisfy the check. For prefetch_count=1000000000 it starts with
            // Settings/prefetch_count: and must end with ; using 50.
            const QByteArray line = message.mid(at, message.indexOf('\n', at) - at);
            QVERIFY2(line.endsWith("; using " + value.toString().toUtf8()), line.constData());
        } else {
            QVERIFY2(!message.contains(prefix), message.constData());
        }
    }

    // Every numeric default sits inside its range, and reads without a report.
    void defaults_are_in_range() {
        auto config = store_with("");
        int numeric = 0;
        const QByteArray message = test_support::capture_stderr([&] {
            for (const QString &key : config->get_setting_names()) {
                double min = 0;
                double max = 0;
                // A setting without a range returns false and is left out of the count, which is
                // compared with the golden file at the end.
                if (!config->get_range(key, &min, &max)) {
                    continue;
                }
                ++numeric;
                QVERIFY2(min <= max, qPrintable(key));
                const double value = config->get_value(key).toDouble();
                QVERIFY2(value >= min && value <= max, qPrintable(key));
            }
        });
        // The capture must be empty altogether, so output on stderr about something else fails the
        // test as well.
        QCOMPARE(message, QByteArray());
        // Every numeric setting of the golden file has a range but the mouse
        // buttons, which keep every number.
        static const QRegularExpression number("^-?[0-9]+(\\.[0-9]+)?$");
        int expected = 0;
        const QMap<QString, QString> defaults = test_support::default_settings();
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            // The bool adds 1 or 0. A default such as 0.05 counts, while click_link_button does
            // not because of its suffix.
            expected += number.match(it.value()).hasMatch() && !it.key().endsWith("_button");
        }
        // Keeps the comparison below from passing as 0 against 0.
        QVERIFY(expected > 0);
        QCOMPARE(numeric, expected);
    }

    // The files the store reads are the ones QSettings would read.
    void settings_files() {
        const QStringList files = Config::settings_files();
        QCOMPARE(files.size(), 2);
        // QSettings works out the user's path itself, so the expectation follows the platform's
        // rules and the environment of the test run instead of a fixed path.
        QSettings native(QSettings::NativeFormat, QSettings::UserScope, "morvalen", QString());
        QCOMPARE(files.first(), native.fileName());
        QVERIFY(files.last().endsWith("/morvalen.conf"));
    }

    void unusable_settings_file_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("usable");
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("regular file") << "regular" << true;
        QTest::newRow("symbolic link to one") << "link" << true;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("symbolic link to a FIFO") << "link to fifo" << false;
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("device") << "device" << false;
    }

    void unusable_settings_file() {
        QFETCH(QString, kind);
        QFETCH(bool, usable);
        // The FIFO and its guard are set up for every row, not just the two that name it, because
        // the last check of the test applies to all kinds.
        const QString fifo = dir.filePath("guarded.fifo");
        test_support::FifoGuard guard(fifo);
        QVERIFY(guard.valid());
        const QString regular = dir.filePath("regular.conf");
        {
            QFile file(regular);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QString path;
        if (kind == "missing") {
            path = dir.filePath("missing.conf");
        } else if (kind == "regular") {
            path = regular;
        } else if (kind.startsWith("link")) {
            // Spaces become underscores, so the two link rows use link.conf and link_to_fifo.conf
            // and do not disturb each other.
            path = dir.filePath(QString(kind).replace(' ', '_') + ".conf");
            // QFile::link() does not replace an existing file, so a leftover link would make the
            // next line fail.
            QFile::remove(path);
            QVERIFY(QFile::link(kind == "link" ? regular : fifo, path));
        } else if (kind == "fifo") {
            path = fifo;
        } else if (kind == "directory") {
            path = dir.path();
        } else {
            // A character device whose reads never reach an end, so loading it as a settings file
            // would not finish.
            path = "/dev/zero";
        }
        const QString problem = Config::unusable_settings_file(path);
        // An empty text means the path can be used. A missing file counts as usable, since a user
        // need not have one.
        QCOMPARE(problem.isEmpty(), usable);
        if (!usable) {
            QCOMPARE(problem, QString("not a regular file"));
        }
        // Opening a FIFO for reading normally blocks until something opens it for writing, so the
        // kind of file has to be found out without opening it.
        QVERIFY2(!guard.opened(), "the FIFO was opened for reading");
    }

    void write_defaults_reports_failure() {
        // A path below a regular file cannot be created, not even by root.
        const QString blocker = dir.filePath("blocker");
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QString error;
        // The temporary byte array lives until the end of the whole call expression, so the
        // pointer stays valid while write_defaults() runs.
        QVERIFY(!Config::write_defaults((blocker + "/morvalen.conf").toLocal8Bit().constData(),
                                        &error));
        // A false return is not enough: the caller must also get a text it can show.
        QVERIFY(!error.isEmpty());
    }
};

MORVALEN_TEST(TestConfig)
#include "test_config.moc"
