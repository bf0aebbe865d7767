#include "PdfBuilder.h"
#include "test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace {

using test_support::Run;
using test_support::run_tool;

}  // namespace

// Installs the build, starts the installed program on a document as a user
// would, and quits it from the keyboard through the X server.
class TestEndToEnd : public QObject {
    Q_OBJECT

    QString prefix;

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("MORVALEN_BUILD_DIR")) {
            QSKIP("needs MORVALEN_BUILD_DIR (run through CTest)");
        }
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            QSKIP("needs xdotool");
        }
        prefix = test_support::scratch_dir() + "/prefix";
        const Run install = run_tool(
            "cmake", {"--install", qEnvironmentVariable("MORVALEN_BUILD_DIR"), "--prefix", prefix},
            300000);
        QVERIFY2(install.finished && install.exit_code == 0, install.out.constData());
        QVERIFY(QFileInfo(prefix + "/bin/morvalen").isExecutable());
    }

    void quit_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("ignored");  // keys the program must survive
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Q") << "end_to_end_q.pdf" << QByteArray() << QStringList()
                           << QStringList{"q"};
        QTest::newRow("W,E,E,E") << "end_to_end_weee.pdf" << QByteArray()
                                 << QStringList{"w", "e", "e"} << QStringList{"e"};
        // A binding that names no key must not take the others with it.
        QTest::newRow("configured")
            << "end_to_end_configured.pdf" << QByteArray("[Keys]\nquit=Foo, A\n")
            << QStringList{"q"} << QStringList{"a"};
    }

    void quit() {
        QFETCH(QString, name);
        QFETCH(QByteArray, config);
        QFETCH(QStringList, ignored);
        QFETCH(QStringList, keys);

        const QString file =
            PdfBuilder::numbered(3).write(test_support::scratch_dir() + "/" + name);
        QVERIFY(!file.isEmpty());
        QTemporaryDir home;
        if (!config.isEmpty()) {
            QFile conf(home.filePath("morvalen.conf"));
            QVERIFY(conf.open(QIODevice::WriteOnly) && conf.write(config) == config.size());
        }

        QProcess viewer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        viewer.setProcessEnvironment(env);
        viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        viewer.start(prefix + "/bin/morvalen", {file});
        QVERIFY(viewer.waitForStarted(30000));
        // Whatever goes wrong below, the program must not outlive the test.
        auto cleanup = qScopeGuard([&viewer] {
            if (viewer.state() != QProcess::NotRunning) {
                viewer.kill();
                viewer.waitForFinished(5000);
            }
        });

        // xdotool takes an extended regular expression; the dash is matched
        // byte for byte.
        QString pattern = name;
        pattern.replace(".", "\\.");
        const QString title = "^" + pattern + QString::fromUtf8(" \u2014 morvalen$");
        const Run search =
            run_tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", title});
        QVERIFY2(search.finished && search.exit_code == 0, search.out.constData());
        const QString window = QString::fromLatin1(search.out).split('\n').first().trimmed();
        QVERIFY(!window.isEmpty());

        // Without a window manager _NET_ACTIVE_WINDOW is not supported;
        // giving the window the input focus is what matters to the keys.
        run_tool("xdotool", {"windowactivate", "--sync", window}, 10000);
        const Run focus = run_tool("xdotool", {"windowfocus", "--sync", window});
        QVERIFY2(focus.finished && focus.exit_code == 0, focus.out.constData());

        const auto press = [](const QStringList &names) {
            for (const QString &key : names) {
                const Run run = run_tool("xdotool", {"key", "--clearmodifiers", key});
                if (!run.finished || run.exit_code != 0) {
                    return false;
                }
            }
            return true;
        };
        if (!ignored.isEmpty()) {
            QVERIFY(press(ignored));
            // A wrong quit shows up as an early exit; a slow one could only
            // let a fault pass, never fail a good build.
            QVERIFY2(!viewer.waitForFinished(1000), "the program quit too early");
        }
        QVERIFY(press(keys));

        QVERIFY2(viewer.waitForFinished(60000), "the program did not quit");
        QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(viewer.exitCode(), 0);
    }
};

MORVALEN_TEST(TestEndToEnd)

#include "test_end_to_end.moc"
