#include "PdfBuilder.h"
#include "ProgramDriver.h"
#include "test_main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <sys/types.h>

#include <csignal>
#include <memory>

using test_support::Launch;
using test_support::program_environment;
using test_support::ProgramDriver;

// Two processes of the built program on one fixture, meeting on the test's
// session bus (or on none).
class TestSingleInstance : public QObject {
    Q_OBJECT

    QString dir, a, b;
    // Holds the X input focus before the first window starts, so that the
    // focus can be seen to move to that window. Without a window manager the
    // server honours a program's focus request only if it is newer than the
    // last focus change, hence the order; xdotool's request always is.
    QWidget decoy;

private slots:
    void initTestCase() {
        QVERIFY(!qEnvironmentVariableIsEmpty("MORVALEN_BINARY"));
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus");
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            QSKIP("needs xdotool");
        }
        dir = test_support::scratch_dir() + "/single";
        QVERIFY(QDir().mkpath(dir));
        a = PdfBuilder::numbered(3).write(dir + "/a.pdf");
        b = PdfBuilder::numbered(2).write(dir + "/b.pdf");
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        QVERIFY(QFile::link("a.pdf", dir + "/link.pdf"));
        decoy.setWindowTitle("decoy");
        decoy.resize(100, 100);
    }

    // The first process shows a.pdf by its absolute path; the second starts
    // in the same directory.
    void hand_over_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("handed_over");
        QTest::addColumn<QString>("shown");  // by the second process, when it stays
        QTest::newRow("same path") << QStringList{"-s", "true", a} << true << QString();
        QTest::newRow("same path, single instance off")
            << QStringList{"-s", "false", a} << false << a;
        QTest::newRow("./a.pdf from its directory")
            << QStringList{"-s", "true", "./a.pdf"} << true << QString();
        QTest::newRow("through a symbolic link")
            << QStringList{"-s", "true", "link.pdf"} << true << QString();
        QTest::newRow("another file") << QStringList{"-s", "true", "b.pdf"} << false << b;
    }

    void hand_over() {
        QFETCH(QStringList, args);
        QFETCH(bool, handed_over);
        QFETCH(QString, shown);

        decoy.show();
        QVERIFY(QTest::qWaitForWindowExposed(&decoy));
        const QString decoy_window = QString::number(decoy.winId());
        QVERIFY(ProgramDriver::focus(decoy_window));
        QCOMPARE(ProgramDriver::focused_window(), decoy_window);

        ProgramDriver first(Launch{{a}, program_environment(), dir});
        QVERIFY(first.wait_registered());
        const QString first_window = first.window();
        QVERIFY(!first_window.isEmpty());
        QCOMPARE(ProgramDriver::focused_window(), decoy_window);

        ProgramDriver second(Launch{args, program_environment(), dir});
        QVERIFY(second.started());
        if (handed_over) {
            QVERIFY(second.wait_finished());
            QCOMPARE(second.exit_code(), 0);
            QCOMPARE(second.out(), QByteArray());
            QVERIFY(ProgramDriver::wait_until(
                [&] { return ProgramDriver::focused_window() == first_window; }));
        } else {
            QVERIFY(second.wait_registered());
            QCOMPARE(ProgramDriver::filepath(second.service()), shown);
            // A focus request would have been answered before the second
            // window was built.
            QCOMPARE(ProgramDriver::focused_window(), decoy_window);
        }
        QVERIFY(first.running());
        QCOMPARE(ProgramDriver::filepath(first.service()), a);
    }

    // Names of processes that never answer (stopped ones) and of a process
    // that is gone cost a short wait at most, and a window behind them is
    // still found. Waiting the bus's 25 s for each would take 50 s.
    void mute_names_data() {
        QTest::addColumn<bool>("shown_elsewhere");
        QTest::newRow("no window shows the file") << false;
        QTest::newRow("a window shows the file") << true;
    }

    void mute_names() {
        QFETCH(bool, shown_elsewhere);
        QProcess gone;
        gone.start("true", QStringList());
        QVERIFY(gone.waitForStarted());
        const qint64 gone_pid = gone.processId();
        QVERIFY(gone.waitForFinished());

        std::unique_ptr<ProgramDriver> first;
        if (shown_elsewhere) {
            first = std::make_unique<ProgramDriver>(Launch{{a}, program_environment(), dir});
            QVERIFY(first->wait_registered());
        }

        const QString helper = qEnvironmentVariable("MORVALEN_BUILD_DIR") + "/tests/mute_bus_name";
        QProcess mute[2];
        auto cleanup = qScopeGuard([&] {
            for (QProcess &process : mute) {
                if (process.processId() > 0) {
                    ::kill(pid_t(process.processId()), SIGKILL);
                    process.waitForFinished();
                }
            }
        });
        mute[0].start(helper, {ProgramDriver::service_of(gone_pid)});
        mute[1].start(helper, QStringList());
        for (QProcess &process : mute) {
            QVERIFY2(process.waitForReadyRead(30000), process.readAllStandardError().constData());
            QCOMPARE(process.readAllStandardOutput(), QByteArray("ready\n"));
        }
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus->isServiceRegistered(ProgramDriver::service_of(gone_pid)).value());

        QElapsedTimer clock;
        clock.start();
        ProgramDriver second(
            Launch{{"-s", "true", shown_elsewhere ? a : b}, program_environment(), dir});
        if (shown_elsewhere) {
            QVERIFY(second.wait_finished());
            QCOMPARE(second.exit_code(), 0);
        } else {
            QVERIFY(second.wait_registered());
            QCOMPARE(ProgramDriver::filepath(second.service()), b);
        }
        // A hang check only: far above a few short time-outs, far below the
        // bus's own.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    void no_session_bus() {
        QTemporaryDir nowhere;
        QProcessEnvironment env = program_environment();
        // Unset alone, the address would make libdbus start a bus for the X
        // display (autolaunch), which both processes would then share.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere.filePath("no-bus"));

        ProgramDriver first(Launch{{"-s", "true", a}, env, dir});
        const QString first_window = first.window();
        QVERIFY(!first_window.isEmpty());
        ProgramDriver second(Launch{{"-s", "true", a}, env, dir});
        const QString second_window = second.window();
        QVERIFY(!second_window.isEmpty());
        QVERIFY(second_window != first_window);
        QVERIFY(first.running() && second.running());

        for (ProgramDriver *process : {&first, &second}) {
            QVERIFY(process->quit());
            QVERIFY(process->wait_finished());
            QCOMPARE(process->exit_code(), 0);
            QCOMPARE(process->out(), QByteArray());
            QCOMPARE(process->err(), QByteArray());
        }
    }
};

MORVALEN_TEST(TestSingleInstance)

#include "test_single_instance.moc"
