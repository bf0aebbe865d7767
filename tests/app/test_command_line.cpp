#include "app/start_up.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

namespace {

struct Run {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

const char usage_tail[] =
    " ([OPTIONS] FILE|(-u URL))*\n"
    "\n"
    "Options:\n"
    "  -u, --url                         Open a URL instead of a local file\n"
    "  -p, --page NUM                    Start showing page NUM\n"
    "  -f, --fullscreen                  Start in fullscreen mode\n"
    "  -q, --quit true|false             Quit on initialization failure\n"
    "  -s, --single-instance true|false  Whether to have a single instance per file\n"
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
    QString wrapper;
    QString log;

    Run run(const QStringList &args, const QByteArray &config = QByteArray()) {
        QFile::remove(log);
        QTemporaryDir home;
        if (!config.isNull()) {
            QFile file(home.filePath("morvalen.conf"));
            if (file.open(QIODevice::WriteOnly))
                file.write(config);
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        process.setProcessEnvironment(env);
        // exec -a gives the program the wrapper as its own name.
        process.start(
            "bash",
            QStringList{"-c", "exec -a \"$0\" \"$MORVALEN_BINARY\" \"$@\"", wrapper} + args);
        Run result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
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
        for (const QByteArray &arg : args.readAll().split('\0'))
            if (!arg.isEmpty())
                list << QString::fromLocal8Bit(arg);
        return list;
    }

    // Qt may add warnings of its own on standard error.
    static bool has_line_starting(const QByteArray &text, const QByteArray &start) {
        for (const QByteArray &line : text.split('\n'))
            if (line.startsWith(start) && line.size() > start.size())
                return true;
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY(!qgetenv("MORVALEN_BINARY").isEmpty());
        wrapper = dir.filePath("morvalen-wrapper");
        log = dir.filePath("handed-over");
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
            log.toLocal8Bit() +
            "'\n"
            "touch '" +
            log.toLocal8Bit() + ".done'\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    }

    void prints_and_exits_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");
        const QByteArray usage = "Usage:\n  " + wrapper.toLocal8Bit() + usage_tail;
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage;
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage;
        QTest::newRow("abbreviated --he") << QStringList{"--he"} << 0 << usage;
        QTest::newRow("-v") << QStringList{"-v"} << 0 << QByteArray("morvalen version 0.2\n");
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << QByteArray("morvalen version 0.2\n");
        QTest::newRow("first of -v -h wins")
            << QStringList{"-v", "-h"} << 0 << QByteArray("morvalen version 0.2\n");
        QTest::newRow("-f -h a.pdf") << QStringList{"-f", "-h", "a.pdf", "b.pdf"} << 0 << usage;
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
        if (exit_code == 1 && out.isEmpty()) {
            // The parser's own diagnostic, and not the usage text.
            QVERIFY(has_line_starting(result.err, wrapper.toLocal8Bit() + ": "));
        }
        // Nothing here names a document to hand over, or it is never reached.
        QVERIFY(handed_over(300).isEmpty());
    }

    void quit_on_init_fail_from_file() {
        Run result = run({}, "[Settings]\nquit_on_init_fail=true\n");
        QCOMPARE(result.exit_code, 1);
        QVERIFY(result.out.startsWith("Usage:\n"));
        // The command line overrides the file.
        result = run({"-q", "false", "-h"}, "[Settings]\nquit_on_init_fail=true\n");
        QCOMPARE(result.exit_code, 0);
    }

    void write_default_config() {
        const QString path = dir.filePath("defaults.conf");
        Run result = run({"--write-default-config", path, "-h"});
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.isEmpty());
        QFile golden(QString(qgetenv("MORVALEN_SOURCE_DIR")) + "/tests/app/data/default.conf");
        QFile written(path);
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), golden.readAll());
    }

    void write_default_config_failure() {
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

    // Further documents go to a new process with every word after the first
    // document; this process keeps only the first. A missing first document
    // with -q true makes this process end without a window.
    void hand_over_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two documents")
            << QStringList{"-q", "true", "missing.pdf", "b.pdf"} << QStringList{"b.pdf"};
        QTest::newRow("three documents with options")
            << QStringList{"-f", "-q", "1", "missing.pdf", "-p", "3", "b.pdf", "c.pdf"}
            << QStringList{"-p", "3", "b.pdf", "c.pdf"};
        QTest::newRow("options after the only document")
            << QStringList{"-q", "true", "missing.pdf", "-f"} << QStringList{"-f"};
        QTest::newRow("help after a document is the next process's")
            << QStringList{"-q", "true", "missing.pdf", "-h"} << QStringList{"-h"};
        QTest::newRow("url flag not passed on")
            << QStringList{"-u", "http://127.0.0.1:9/a.pdf", "b.pdf"} << QStringList{"b.pdf"};
    }

    void hand_over() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        Run result = run(args);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(handed_over(), expected);
    }

    void start_page_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("page");
        QTest::newRow("5") << QByteArray("5") << 4;
        QTest::newRow("0") << QByteArray("0") << -1;
        QTest::newRow("abc") << QByteArray("abc") << -1;
        QTest::newRow("12abc") << QByteArray("12abc") << 11;
        QTest::newRow("leading blanks and sign") << QByteArray("  +7") << 6;
        QTest::newRow("negative") << QByteArray("-3") << -4;
        QTest::newRow("int max") << QByteArray("2147483647") << INT_MAX - 1;
        QTest::newRow("beyond int") << QByteArray("99999999999999") << INT_MAX - 1;
        QTest::newRow("beyond long") << QByteArray("999999999999999999999999") << INT_MAX - 1;
        QTest::newRow("int min") << QByteArray("-2147483648") << INT_MIN;
        QTest::newRow("below int") << QByteArray("-99999999999999") << INT_MIN;
    }

    void start_page() {
        QFETCH(QByteArray, text);
        QFETCH(int, page);
        QCOMPARE(start_page_from_argument(text.constData()), page);
    }
};

MORVALEN_TEST(TestCommandLine)
#include "test_command_line.moc"
