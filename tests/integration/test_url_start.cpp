#include "HttpServer.h"
#include "ProgramDriver.h"
#include "fixtures.h"
#include "test_main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/types.h>
#include <csignal>
#include <cstring>

using test_support::Launch;
using test_support::ProgramDriver;

namespace {

QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

QProcessEnvironment with_temp_dir(const QString &dir) {
    QProcessEnvironment env = test_support::program_environment();
    env.insert("TMPDIR", dir);
    return env;
}

// A port nothing listens on: taken from the system, then given back.
quint16 closed_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

}  // namespace

// The built program started with -u on a URL of a real HTTP server on
// 127.0.0.1, which this test's event loop serves while the program runs.
class TestUrlStart : public QObject {
    Q_OBJECT

    HttpServer server;
    QByteArray document;

private slots:
    void initTestCase() {
        QVERIFY(!qEnvironmentVariableIsEmpty("MORVALEN_BINARY"));
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus");
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            QSKIP("needs xdotool");
        }
        QVERIFY(server.isListening());
        document = integration_fixtures::document_of_size(2048);
        QCOMPARE(document.size(), 2048);
        server.route("/papers/a.pdf", {200, "OK", {}, document});
        server.route("/stalled.pdf", {200,
                                      "OK",
                                      {},
                                      document.left(1024),
                                      HttpServer::Reply::End::stall,
                                      HttpServer::Reply::Length::declared,
                                      document.size()});
    }

    // The document is shown from a temporary file, which goes when the window
    // does; the counter ends at the full size.
    void download_and_show() {
        QTemporaryDir tmp;
        ProgramDriver viewer({"-u", server.url("/papers/a.pdf")}, with_temp_dir(tmp.path()));
        QVERIFY(viewer.wait_registered());
        const QString file = ProgramDriver::filepath(viewer.service());
        const QRegularExpression pattern(
            "^" + QRegularExpression::escape(QDir(tmp.path()).absolutePath()) +
            "/a\\.pdf\\.[A-Za-z0-9]{6}$");
        QVERIFY2(pattern.match(file).hasMatch(), qPrintable(file));
        QFile shown(file);
        QVERIFY(shown.open(QIODevice::ReadOnly));
        QCOMPARE(shown.readAll(), document);
        QCOMPARE(entries(tmp.path()), QStringList{QFileInfo(file).fileName()});

        QVERIFY(viewer.quit());
        QVERIFY(viewer.wait_finished());
        QCOMPARE(viewer.exit_code(), 0);
        QVERIFY2(viewer.out().endsWith("2.0/2.0KB downloaded\r"), viewer.out().constData());
        QVERIFY(!viewer.out().contains('\n'));
        QVERIFY(!QFile::exists(file));
        QVERIFY(entries(tmp.path()).isEmpty());
    }

    void failure_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shell");  // run before the program
        QTest::addColumn<QString>("error");  // a regular expression for the whole line
        QTest::newRow("not found")
            << server.url("/missing.pdf") << QString()
            << "^Error transferring " + QRegularExpression::escape(server.url("/missing.pdf")) +
                   " - server replied: Not Found$";
        QTest::newRow("closed port")
            << "http://127.0.0.1:" + QString::number(closed_port()) + "/a.pdf" << QString()
            << "^Connection refused$";
        // Files of one block at most; writing more fails instead of raising
        // SIGXFSZ, which is ignored.
        QTest::newRow("temporary file cannot be written")
            << server.url("/papers/a.pdf") << "trap '' XFSZ; ulimit -f 1"
            << "^failed to write .*/a\\.pdf\\.[A-Za-z0-9]{6}: .+$";
    }

    void failure() {
        QFETCH(QString, url);
        QFETCH(QString, shell);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        Launch launch({"-u", url}, with_temp_dir(tmp.path()));
        launch.shell = shell;
        ProgramDriver viewer(launch);
        QVERIFY(viewer.wait_finished());
        QCOMPARE(viewer.exit_code(), 1);
        const QStringList lines = QString::fromUtf8(viewer.err()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1 && QRegularExpression(error).match(lines.first()).hasMatch(),
                 viewer.err().constData());
        QVERIFY(entries(tmp.path()).isEmpty());
    }

    // A terminal closing or a polite kill removes the copy as the quit key
    // does, whether the window shows it or it is still arriving.
    void signal_removes_copy_data() {
        QTest::addColumn<int>("signo");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("code");
        QTest::newRow("SIGTERM, shown") << int(SIGTERM) << true << 128 + SIGTERM;
        QTest::newRow("SIGHUP, shown") << int(SIGHUP) << true << 128 + SIGHUP;
        QTest::newRow("SIGTERM, arriving") << int(SIGTERM) << false << 1;
        QTest::newRow("SIGHUP, arriving") << int(SIGHUP) << false << 1;
    }

    void signal_removes_copy() {
        QFETCH(int, signo);
        QFETCH(bool, shown);
        QFETCH(int, code);
        QTemporaryDir tmp;
        ProgramDriver viewer({"-u", server.url(shown ? "/papers/a.pdf" : "/stalled.pdf")},
                             with_temp_dir(tmp.path()));
        if (shown) {
            QVERIFY(viewer.wait_registered());
            QCOMPARE(entries(tmp.path()).size(), 1);
        } else {
            // The first half is in a file of the temporary directory, which
            // may have no name yet: the download waits for the rest.
            QVERIFY(ProgramDriver::wait_until([&] {
                const QString fds = QString("/proc/%1/fd").arg(viewer.pid());
                for (const QFileInfo &fd :
                     QDir(fds).entryInfoList(QDir::AllEntries | QDir::System)) {
                    if (fd.symLinkTarget().startsWith(QDir(tmp.path()).canonicalPath() + "/") &&
                        QFileInfo(fd.absoluteFilePath()).size() == 1024) {
                        return true;
                    }
                }
                return false;
            }));
        }
        QCOMPARE(::kill(pid_t(viewer.pid()), signo), 0);
        QVERIFY(viewer.wait_finished());
        QCOMPARE(viewer.exit_code(), code);
        QVERIFY2(entries(tmp.path()).isEmpty(), qPrintable(entries(tmp.path()).join(' ')));
        if (!shown) {
            QCOMPARE(viewer.err(), "download failed: " + QByteArray(::strsignal(signo)) + "\n");
        }
    }

    // The URL flag belongs to the first document only. The second name reads
    // as a URL of scheme http, so taken as one it could never be shown.
    void second_document_is_local() {
        QTemporaryDir tmp, work;
        const QString local = work.filePath("http:b.pdf");
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(document) == document.size());
        file.close();

        ProgramDriver first(Launch{{"-u", server.url("/papers/a.pdf"), "http:b.pdf"},
                                   with_temp_dir(tmp.path()),
                                   work.path()});
        QVERIFY(first.wait_registered());

        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        const QStringList skipped{ProgramDriver::service_of(first.pid()),
                                  ProgramDriver::service_of(QCoreApplication::applicationPid())};
        qint64 second = 0;
        const bool found = ProgramDriver::wait_until([&] {
            for (const QString &service : bus->registeredServiceNames().value()) {
                if (service.startsWith("morvalen.pid") && !skipped.contains(service) &&
                    ProgramDriver::filepath(service) == local) {
                    second = bus->servicePid(service).value();
                }
            }
            return second > 0;
        });
        QVERIFY2(found, "no process shows the second document");
        // Started by the first process, not by the test: it must not outlive
        // a failure either.
        auto cleanup = qScopeGuard([second] {
            if (::kill(pid_t(second), 0) == 0) {
                ::kill(pid_t(second), SIGKILL);
            }
        });
        QVERIFY(ProgramDriver::quit(second));
        QVERIFY(ProgramDriver::wait_until(
            [&] { return !bus->isServiceRegistered(ProgramDriver::service_of(second)).value(); }));
        QVERIFY(first.quit());
        QVERIFY(first.wait_finished());
        QCOMPARE(first.exit_code(), 0);
    }
};

MORVALEN_TEST(TestUrlStart)

#include "test_url_start.moc"
