#include "PdfBuilder.h"
#include "ProgramDriver.h"
#include "test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

namespace {

using test_support::ProgramDriver;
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
            QVERIFY(test_support::write_config(home.path(), config));
        }

        test_support::Launch launch;
        launch.args = QStringList{file};
        launch.env = test_support::program_environment(home.path());
        launch.binary = prefix + "/bin/morvalen";
        ProgramDriver viewer(launch);
        QVERIFY(viewer.started());
        QVERIFY(!viewer.find_window(ProgramDriver::title_pattern(name)).isEmpty());

        if (!ignored.isEmpty()) {
            QVERIFY(viewer.keys(ignored));
            // A wrong quit shows up as an early exit; a slow one could only
            // let a fault pass, never fail a good build.
            QVERIFY2(!viewer.wait_finished(1000), "the program quit too early");
        }
        QVERIFY(viewer.keys(keys));

        QVERIFY2(viewer.wait_finished(), "the program did not quit");
        QCOMPARE(viewer.exit_code(), 0);
    }
};

MORVALEN_TEST(TestEndToEnd)

#include "test_end_to_end.moc"
