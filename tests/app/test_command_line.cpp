/*
 * Checks the command line mostly from outside, by starting the built program and comparing its
 * exit code, standard output and standard error with what a user should get. A _data function
 * fills the rows, the test of the same name fetches them, and run() starts the program with an
 * environment and home directory made for that one run. initTestCase has to come first, since it
 * writes the wrapper script that run() passes as the program's name; the script logs the arguments
 * it is given, and handed_over() reads them back. The start page test needs no process and calls
 * its function directly.
 */
#include "ProgramDriver.h"
#include "app/start_up.h"
#include "default_config.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// What one run left behind. The tests expect exit codes 0 or 1, so the initial -2 of a run that
// never ended fails the first comparison of codes.
struct Run {
    int exit_code = -2;  // when it did not end
    QByteArray out;
    QByteArray err;
};

// Begins right after the program's name; the tests put "Usage:", a line break, two blanks and the
// wrapper's path in front. The result is compared byte for byte, so any change to an option, its
// wording or its column in the program's help has to be repeated here.
const char usage_tail[] =
    " ([OPTIONS] FILE|(-u URL))*\n"
    "\n"
    "Options:\n"
    "  -u, --url                         Open a URL instead of a local file\n"
    "  -p, --page NUM                    Start showing page NUM\n"
    "  -f, --fullscreen                  Start in fullscreen mode\n"
    "  -q, --quit true|false             Quit on initialization failure\n"
    "  -s, --single-instance true|false  Whether to have a single instance per file\n"
    "  --synctex-forward POS             Show where TeX set POS (LINE:COLUMN:TEXFILE) of FILE\n"
    "  --reload                          Make the window showing FILE reload it and exit\n"
    "  --write-default-config FILE       Write the default configuration to FILE and exit\n"
    "  -v, --version                     Print version information and exit\n"
    "  -h, --help                        Print this help and exit\n";

}  // namespace

// Runs the built program as a user would, with argv[0] set to a wrapper
// script, so that the processes it starts for further documents only record
// their arguments instead of opening windows.
class TestCommandLine : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Path of the script that stands in for the program when it starts another process; set in
    // initTestCase.
    QString wrapper;
    // Path of the file the script writes its arguments to.
    QString log;

    using Environment = std::function<void(QProcessEnvironment &)>;

    // Starts the program, waits for its end and collects what it printed. A null config writes no
    // configuration file, while an empty but non-null one would write an empty file. On a timeout
    // the untouched Run is returned, with empty output.
    Run run(const QStringList &args, const QByteArray &config = QByteArray(),
            const Environment &adjust = nullptr) {
        QFile::remove(log);
        // A fresh home for every run keeps the settings of an earlier run out of this one. It is
        // deleted when run() returns, so it has to outlive the program object below.
        QTemporaryDir home;
        if (!config.isNull()) {
            QFile file(home.filePath("morvalen.conf"));
            if (file.open(QIODevice::WriteOnly))
                file.write(config);
        }
        test_support::Launch launch;
        launch.args = args;
        launch.env = test_support::program_environment(home.path());
        // Called after the environment is complete, so that a test can also remove or replace
        // variables set by program_environment.
        if (adjust) {
            adjust(launch.env);
        }
        // The wrapper as the program's own name.
        launch.name = wrapper;
        test_support::ProgramDriver program(launch);
        Run result;
        if (!program.wait_finished()) {
            return result;
        }
        result.exit_code = program.exit_code();
        result.out = program.out();
        result.err = program.err();
        return result;
    }

    // The arguments of the process started for further documents (never
    // empty), or an empty list when none was started within the wait.
    QStringList handed_over(int wait_ms = 20000) {
        QFile file(log + ".done");
        for (int waited = 0; !file.exists() && waited < wait_ms; waited += 50)
            QTest::qWait(50);
        QFile args(log);
        if (!file.exists() || !args.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList list;
        // Every argument is followed by a zero byte, so the split leaves an empty piece at the
        // end: "-p", "3" is logged as -p\0 3\0 without the blank and splits into three pieces.
        // Skipping empty pieces drops the last one.
        for (const QByteArray &arg : args.readAll().split('\0'))
            if (!arg.isEmpty())
                list << QFile::decodeName(arg);
        return list;
    }

    // Qt may add warnings of its own on standard error.
    static bool has_line_starting(const QByteArray &text, const QByteArray &start) {
        // The line must go on after the prefix: "failed to write x: " with no reason behind it
        // does not count.
        for (const QByteArray &line : text.split('\n'))
            if (line.startsWith(start) && line.size() > start.size())
                return true;
        return false;
    }

private slots:
    // Runs once before the tests; if a check fails here, Qt Test runs none of them.
    void initTestCase() {
        QVERIFY(!qgetenv("MORVALEN_BINARY").isEmpty());
        wrapper = dir.filePath("morvalen-wrapper");
        log = dir.filePath("handed-over");
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The quoted "$@" and the zero byte after each argument keep arguments with blanks or line
        // breaks whole and apart.
        script.write(
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
            log.toLocal8Bit() +
            "'\n"
            "touch '" +
            log.toLocal8Bit() + ".done'\n");
        // Closing writes out the buffered text, and Linux refuses to execute a file that is still
        // open for writing.
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    }

    // An empty out together with exit code 1 marks a row where the option parser itself must
    // complain; prints_and_exits then looks for its message on standard error.
    void prints_and_exits_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");
        const QByteArray usage = "Usage:\n  " + wrapper.toLocal8Bit() + usage_tail;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage;
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage;
        // A long option may be shortened as long as it stays unambiguous; --help is the only one
        // that starts with --he.
        QTest::newRow("abbreviated --he") << QStringList{"--he"} << 0 << usage;
        QTest::newRow("-v") << QStringList{"-v"} << 0 << QByteArray("morvalen version 0.2\n");
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << QByteArray("morvalen version 0.2\n");
        QTest::newRow("first of -v -h wins")
            << QStringList{"-v", "-h"} << 0 << QByteArray("morvalen version 0.2\n");
        // The -h stands before the first document, so it belongs to this process and b.pdf is not
        // handed over.
        QTest::newRow("-f -h a.pdf") << QStringList{"-f", "-h", "a.pdf", "b.pdf"} << 0 << usage;
        // Without a document, these three rows end with the usage on standard output, but with
        // code 1 instead of the 0 that -h gives. The value "no" is expected to end the same way as
        // "true" and "yes".
        QTest::newRow("-q true, no document") << QStringList{"-q", "true"} << 1 << usage;
        QTest::newRow("-q yes, no document") << QStringList{"-q", "yes"} << 1 << usage;
        QTest::newRow("--quit=no, no document") << QStringList{"--quit=no"} << 1 << usage;
        QTest::newRow("unknown option") << QStringList{"-x"} << 1 << QByteArray();
        QTest::newRow("unknown long option") << QStringList{"--frobnicate"} << 1 << QByteArray();
        QTest::newRow("-p without number") << QStringList{"-p"} << 1 << QByteArray();
        QTest::newRow("-q without text") << QStringList{"-q"} << 1 << QByteArray();
        QTest::newRow("config without file")
            << QStringList{"--write-default-config"} << 1 << QByteArray();
    }

    void prints_and_exits() {
        QFETCH(QStringList, args);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, out);
        Run result = run(args);
        QCOMPARE(result.exit_code, exit_code);
        QCOMPARE(result.out, out);
        // Code 1 has two forms in the table: the usage text for a missing document, and nothing on
        // standard output for a parse error. This check is for the second.
        if (exit_code == 1 && out.isEmpty()) {
            // The parser's own diagnostic, and not the usage text.
            QVERIFY(has_line_starting(result.err, wrapper.toLocal8Bit() + ": "));
        }
        // Nothing here names a document to hand over, or it is never reached.
        QVERIFY(handed_over(300).isEmpty());
    }

    void quit_on_init_fail_from_file() {
        // With no arguments at all, the setting in the file must by itself bring about the same
        // end as -q true: the usage and code 1.
        Run result = run({}, "[Settings]\nquit_on_init_fail=true\n");
        QCOMPARE(result.exit_code, 1);
        QVERIFY(result.out.startsWith("Usage:\n"));
        // The command line overrides the file.
        result = run({"-q", "false", "-h"}, "[Settings]\nquit_on_init_fail=true\n");
        QCOMPARE(result.exit_code, 0);
    }

    void write_default_config() {
        const QString path = dir.filePath("defaults.conf");
        // The -h that follows must have no effect: the empty output checked below shows that the
        // program ended after writing the file.
        Run result = run({"--write-default-config", path, "-h"});
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.isEmpty());
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Two empty sides would compare equal, so the expected bytes are checked first.
        QVERIFY(!test_support::default_config_bytes().isEmpty());
        // Compared as lists of lines, so that a failure names the index of the first line that
        // differs.
        QCOMPARE(written.readAll().split('\n'), test_support::default_config_bytes().split('\n'));
    }

    void write_default_config_failure() {
        // A regular file used as a directory makes the open fail for every user; a directory
        // without write permission would not stop root.
        const QString blocker = dir.filePath("not-a-directory");
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString path = blocker + "/morvalen.conf";
        Run result = run({"--write-default-config=" + path});
        QCOMPARE(result.exit_code, 1);
        QVERIFY(has_line_starting(result.err, "failed to write " + path.toLocal8Bit() + ": "));
    }

    // Writing a configuration over a remote shell comes before any display;
    // a window without one is a message and exit code 1, not an abort.
    void without_display_data() {
        // In a row with display false, the test removes the variables that lead to an X or Wayland
        // server; with true they stay as they were inherited.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");  // null: not compared
        QTest::addColumn<QByteArray>("err");  // must be in standard error
        const QByteArray usage = "Usage:\n  " + wrapper.toLocal8Bit() + usage_tail;
        const QByteArray version = "morvalen version 0.2\n";
        const QByteArray no_window = "cannot show a window: no Qt platform plugin could be started";
        const QString doc = QString(qgetenv("MORVALEN_TOUR"));
        QTest::newRow("-h") << QStringList{"-h"} << false << 0 << usage << QByteArray();
        QTest::newRow("-v") << QStringList{"-v"} << false << 0 << version << QByteArray();
        QTest::newRow("--write-default-config")
            << QStringList{"--write-default-config", dir.filePath("no-display.conf")} << false << 0
            << QByteArray() << QByteArray();
        // Qt's options and their values have to be taken out before the program parses its own.
        // Otherwise -display would end in code 1 like the unknown -x, and never reach the -v.
        QTest::newRow("after Qt's own options")
            << QStringList{"-display", ":99", "-platform", "xcb", "-reverse", "-p", "2", "-v"}
            << false << 0 << version << QByteArray();
        QTest::newRow("a document") << QStringList{doc} << false << 1 << QByteArray() << no_window;
        QTest::newRow("no document") << QStringList{} << false << 1 << QByteArray() << no_window;
        // The display is kept in these two rows, so the failure comes from the plugin's name
        // alone. With -v no plugin is needed and the code stays 0; with a document the window
        // cannot be shown.
        QTest::newRow("unknown platform, -v") << QStringList{"-platform", "nosuchplugin", "-v"}
                                              << true << 0 << version << QByteArray();
        QTest::newRow("unknown platform, a document")
            << QStringList{"-platform", "nosuchplugin", doc} << true << 1 << QByteArray()
            << no_window;
    }

    void without_display() {
        QFETCH(QStringList, args);
        QFETCH(bool, display);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        Run result = run(args, QByteArray(), [display](QProcessEnvironment &env) {
            // A value such as offscreen would let a window open without any display, and the rows
            // that expect no_window would fail.
            env.remove("QT_QPA_PLATFORM");
            if (!display) {
                env.remove("DISPLAY");
                env.remove("WAYLAND_DISPLAY");
            }
        });
        // -1 would be a crash or an abort.
        QCOMPARE(result.exit_code, exit_code);
        if (!out.isNull()) {
            QCOMPARE(result.out, out);
        }
        // Every byte array contains the empty one, so rows without an expected message pass here
        // whatever Qt itself prints.
        QVERIFY2(result.err.contains(err), result.err.constData());
        if (!args.isEmpty() && args.first() == "--write-default-config") {
            QFile written(args.last());
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), test_support::default_config_bytes());
        }
    }

    // The old file must survive a disk that fills up, whether the target's or
    // the one the scratch file goes to.
    void write_default_config_on_full_disk_data() {
        QTest::addColumn<bool>("scratch_on_full_disk");
        QTest::newRow("target on the full disk") << false;
        QTest::newRow("scratch file on the full disk") << true;
    }

    // Puts an existing configuration in place, fills a tiny file system, and lets the program try
    // to overwrite the configuration. The write must be reported as failed and the old bytes must
    // still be there.
    void write_default_config_on_full_disk() {
        QFETCH(bool, scratch_on_full_disk);
        QTemporaryDir mount_point;
        const QByteArray point = QFile::encodeName(mount_point.path());
        // Mounting needs root, so an ordinary user gets a skipped test and not a failed one. The
        // skip returns before the guard below exists, so nothing is unmounted that was never
        // mounted.
        if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=64k") != 0) {
            QSKIP(qPrintable("cannot mount a small tmpfs (needs root): " +
                             QString::fromLocal8Bit(std::strerror(errno))));
        }
        // Also runs when a check below returns early. It is declared after mount_point and
        // therefore destroyed before it, so the directory is free again when it gets deleted.
        // MNT_DETACH works even while a file in it is still open.
        auto unmount = qScopeGuard([&point] { ::umount2(point.constData(), MNT_DETACH); });

        const QString full = mount_point.path();
        // When the scratch file is the one to hit the full disk, the target lies in the ordinary
        // test directory; otherwise the target itself lies on the full disk.
        const QString target =
            scratch_on_full_disk ? dir.filePath("scratch-full.conf") : full + "/morvalen.conf";
        const QByteArray old = "[Settings]\nprefetch_count=9\nthumbnail_size=40\n\n";
        {
            // Has to be written before the filler, which leaves no room for it.
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        {
            QFile filler(full + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // QFile buffers, so a write alone may succeed on a full disk; the flush brings the
            // error out. 64k holds at most sixteen blocks of 4096 bytes, so the loop soon ends.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        // Taken after the filling, so it includes the filler, and with hidden entries, so that a
        // leftover file whose name starts with a dot would show too.
        const QStringList before = QDir(full).entryList(QDir::AllEntries | QDir::Hidden);

        Run result =
            run({"--write-default-config", target}, QByteArray(), [&](QProcessEnvironment &env) {
                // TMPDIR moves the program's scratch file onto the full disk.
                if (scratch_on_full_disk) {
                    env.insert("TMPDIR", full);
                }
            });
        QCOMPARE(result.exit_code, 1);
        const QByteArray prefix = "failed to write " + QFile::encodeName(target) + ": ";
        QVERIFY2(has_line_starting(result.err, prefix), result.err.constData());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        // Nothing left behind on the full disk either.
        QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::Hidden), before);
    }

    // Qt reads a style sheet file whole; /dev/zero would never end.
    void refused_style_sheets_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("err");
        const QString big = dir.filePath("big.qss");
        {
            QFile file(big);
            if (file.open(QIODevice::WriteOnly)) {
                // 5 << 20 is 5242880 bytes, above the limit of 4 MB named in the expected message.
                file.write(QByteArray(5 << 20, ' '));
            }
        }
        // Never created, so the program meets a path that does not exist.
        const QString missing = dir.filePath("missing.qss");
        QTest::newRow("device") << QStringList{"-stylesheet", "/dev/zero"} << QByteArray()
                                << QByteArray("ignoring style sheet /dev/zero: not a regular file");
        QTest::newRow("attached, Qt's double dash")
            << QStringList{"--stylesheet=/dev/zero"} << QByteArray()
            << QByteArray("ignoring style sheet /dev/zero: not a regular file");
        QTest::newRow("too large")
            << QStringList{"-stylesheet", big} << QByteArray()
            << "ignoring style sheet " + big.toLocal8Bit() + ": larger than 4 MB";
        QTest::newRow("missing") << QStringList{"-stylesheet", missing} << QByteArray()
                                 << "ignoring style sheet " + missing.toLocal8Bit() +
                                        ": No such file or directory";
        // Qt reads what follows "file:///" as the path.
        QTest::newRow("configured")
            << QStringList{} << QByteArray("[Settings]\nstylesheet=file:////dev/zero\n")
            << QByteArray("ignoring style sheet /dev/zero: not a regular file");
    }

    void refused_style_sheets() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, err);
        // The style sheet is applied before the window, which then fails.
        Run result = run(args + QStringList{"-q", "true", "missing.pdf"}, config);
        QCOMPARE(result.exit_code, 1);
        // The added line break makes the message end its line, so extra text after the expected
        // reason fails the test.
        QVERIFY2(result.err.contains(err + "\n"), result.err.constData());
    }

    // Further documents go to a new process with every word after the first
    // document; this process keeps only the first. A missing first document
    // with -q true makes this process end without a window.
    void hand_over_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two documents")
            << QStringList{"-q", "true", "missing.pdf", "b.pdf"} << QStringList{"b.pdf"};
        // The first document is missing.pdf, because 1 is the value of -q. All that follows it is
        // passed on in the same order, while the -f and -q before it stay with this process.
        QTest::newRow("three documents with options")
            << QStringList{"-f", "-q", "1", "missing.pdf", "-p", "3", "b.pdf", "c.pdf"}
            << QStringList{"-p", "3", "b.pdf", "c.pdf"};
        // No second document is needed: any word after the first one starts another process, here
        // with -f alone.
        QTest::newRow("options after the only document")
            << QStringList{"-q", "true", "missing.pdf", "-f"} << QStringList{"-f"};
        QTest::newRow("help after a document is the next process's")
            << QStringList{"-q", "true", "missing.pdf", "-h"} << QStringList{"-h"};
        // The -u belongs to the first document and stands before it, so b.pdf arrives without it.
        // There is no -q true in this row, yet the same exit code 1 is expected.
        QTest::newRow("url flag not passed on")
            << QStringList{"-u", "http://127.0.0.1:9/a.pdf", "b.pdf"} << QStringList{"b.pdf"};
        // "café.pdf" in Latin-1 bytes reaches the next process as those bytes.
        const QString latin1 = QFile::decodeName("caf\xe9.pdf");
        QTest::newRow("latin-1 name")
            << QStringList{"-q", "true", "missing.pdf", latin1} << QStringList{latin1};
    }

    void hand_over() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        Run result = run(args);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(handed_over(), expected);
    }

    // The argument counts pages from 1 and the result from 0, so "5" gives 4. Text without a
    // number counts as 0 and gives -1, and "12abc" is read up to the first letter, giving 11.
    void start_page_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("page");
        QTest::newRow("5") << QByteArray("5") << 4;
        QTest::newRow("0") << QByteArray("0") << -1;
        QTest::newRow("abc") << QByteArray("abc") << -1;
        QTest::newRow("12abc") << QByteArray("12abc") << 11;
        QTest::newRow("leading blanks and sign") << QByteArray("  +7") << 6;
        QTest::newRow("negative") << QByteArray("-3") << -4;
        // Numbers too large for an int are held at INT_MAX before 1 is taken off, so this row and
        // the two after it share one result.
        QTest::newRow("int max") << QByteArray("2147483647") << INT_MAX - 1;
        QTest::newRow("beyond int") << QByteArray("99999999999999") << INT_MAX - 1;
        QTest::newRow("beyond long") << QByteArray("999999999999999999999999") << INT_MAX - 1;
        // One less than INT_MIN does not fit an int, so the result stays at INT_MIN and does not
        // wrap round to a huge page number.
        QTest::newRow("int min") << QByteArray("-2147483648") << INT_MIN;
        QTest::newRow("below int") << QByteArray("-99999999999999") << INT_MIN;
    }

    void start_page() {
        QFETCH(QByteArray, text);
        QFETCH(int, page);
        QCOMPARE(start_page_from_argument(text.constData()), page);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the generated .moc has to be included
// after it, or its meta-object would be missing at link time.
MORVALEN_TEST(TestCommandLine)
#include "test_command_line.moc"
