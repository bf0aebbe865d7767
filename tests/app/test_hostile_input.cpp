#include "FifoGuard.h"
#include "PdfBuilder.h"
#include "ProgramDriver.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using test_support::ProgramDriver;

namespace {

// One step of what the user does in the window: "key:NAME" or "type:TEXT".
using Steps = QStringList;

QByteArray repeated(char c, int n) {
    return QByteArray(n, c);
}

}  // namespace

// The shipped binary under the hands of a careless or hostile user: long
// passwords, FIFOs, settings at their extremes, a name that is not UTF-8.
// Each run must show its window and end on the quit key; a crash, an abort or
// a hang fails it.
class TestHostileInput : public QObject {
    Q_OBJECT

    QString dir;
    QString numbered;
    QString locked;       // user password "user"
    QString long_locked;  // the first 127 bytes of a 150-byte password

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("MORVALEN_BINARY")) {
            QSKIP("needs MORVALEN_BINARY (run through CTest)");
        }
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            QSKIP("needs xdotool");
        }
        dir = test_support::scratch_dir() + "/hostile_input";
        QVERIFY(QDir().mkpath(dir));
        numbered = PdfBuilder::numbered(3).write(dir + "/numbered.pdf");
        QVERIFY(!numbered.isEmpty());
        locked = PdfBuilder::make_locked_copy(numbered, dir + "/aes256.pdf", "user", "owner");
        QVERIFY(!locked.isEmpty());
        // What a conforming writer makes of a 150-byte password: its first
        // 127 bytes.
        long_locked = PdfBuilder::make_locked_copy(numbered, dir + "/aes256_long.pdf",
                                                   QString(repeated('x', 127)), "owner");
        QVERIFY(!long_locked.isEmpty());
    }

    void quits_data() {
        QTest::addColumn<QString>("document");   // "fifo", "latin-1" or a path
        QTest::addColumn<QByteArray>("config");  // "fifo" or the file's text
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Steps>("steps");     // before the quit key; "wait:MS" pauses
        QTest::addColumn<QByteArray>("err");  // must be on standard error

        // Poppler 22.12 smashes its stack on such passwords; the prompt must
        // come back, empty, and take the right one.
        for (int length : {200, 2000}) {
            QTest::addRow("%d-byte password", length)
                << locked << QByteArray() << QStringList()
                << Steps{"type:" + repeated('a', length), "key:Return", "wait:1500", "type:user",
                         "key:Return"}
                << QByteArray();
        }
        QTest::newRow("150-byte password opens by its first 127 bytes")
            << long_locked << QByteArray() << QStringList()
            << Steps{"type:" + repeated('x', 150), "key:Return"} << QByteArray();
        QTest::newRow("FIFO as the document")
            << "fifo" << QByteArray() << QStringList() << Steps() << QByteArray();
        QTest::newRow("FIFO as the configuration file")
            << numbered << QByteArray("fifo") << QStringList() << Steps()
            << QByteArray(": not a regular file; using the defaults\n");
        QTest::newRow("prefetch 10^9")
            << numbered << QByteArray("[Settings]\nprefetch_count=1000000000\n") << QStringList()
            << Steps{"key:Next", "key:Prior", "key:End"}
            << QByteArray(
                   "Settings/prefetch_count: 1000000000 is out of range (0 to 50); "
                   "using 50\n");
        QTest::newRow("every number at an extreme")
            << numbered
            << QByteArray(
                   "[Settings]\nprefetch_count=2147483647\nthumbnail_size=8000\n"
                   "hide_mouse_timeout=-5\nsmooth_scroll_delta=2147483647\n"
                   "screen_scroll_factor=1e308\nzoom_factor=1e308\n"
                   "min_zoom=-2147483648\nmax_zoom=2147483647\nuseless_gap=2147483647\n"
                   "min_page_width=2147483647\nmouse_wheel_factor=0\n"
                   "rect_margin=2147483647\njump_padding=-1e308\n"
                   "presenter_slide_ratio=nan\ninverted_color_contrast=1e308\n"
                   "inverted_color_brightening=-1e308\n")
            << QStringList()
            << Steps{"key:space", "key:BackSpace", "key:j",      "key:k",     "key:plus",
                     "key:minus", "key:i",         "key:period", "key:ctrl+d"}
            << QByteArray("Settings/thumbnail_size: 8000 is out of range (1 to 256); using 256\n");
        // Only an opened document keeps the window with -q true.
        QTest::newRow("Latin-1 file name")
            << "latin-1" << QByteArray() << QStringList{"-q", "true"} << Steps() << QByteArray();
    }

    void quits() {
        QFETCH(QString, document);
        QFETCH(QByteArray, config);
        QFETCH(QStringList, options);
        QFETCH(Steps, steps);
        QFETCH(QByteArray, err);

        QTemporaryDir home;
        std::unique_ptr<test_support::FifoGuard> guard;
        if (config == "fifo") {
            guard = std::make_unique<test_support::FifoGuard>(home.filePath("morvalen.conf"));
            QVERIFY(guard->valid());
        } else if (!config.isEmpty()) {
            QVERIFY(test_support::write_config(home.path(), config));
        }
        QString title = "^" + QRegularExpression::escape(QFileInfo(document).fileName());
        if (document == "fifo") {
            document = dir + "/fifo.pdf";
            guard = std::make_unique<test_support::FifoGuard>(document);
            QVERIFY(guard->valid());
            title = "^fifo\\.pdf";
        } else if (document == "latin-1") {
            document = QFile::decodeName(QFile::encodeName(dir) + "/caf\xe9.pdf");
            QFile::remove(document);
            QVERIFY(QFile::copy(numbered, document));
            title = "^caf.+\\.pdf";
        }
        title += QString::fromUtf8(" \u2014 morvalen$");

        // The arguments reach the program by their bytes (QFile::encodeName).
        ProgramDriver viewer(options + QStringList{document},
                             test_support::program_environment(home.path()));
        QVERIFY(viewer.started());
        QVERIFY(!viewer.find_window(title).isEmpty());

        for (const QString &step : steps + Steps{"key:q"}) {
            const QString what = step.section(':', 1);
            if (step.startsWith("wait:")) {
                // A password is tried on a thread of its own; keys typed
                // before the prompt comes back go to the pages. No check of
                // time: the steps only leave the program room to answer.
                QTest::qWait(what.toInt());
                continue;
            }
            const bool done = step.startsWith("type:") ? viewer.type(what, 1) : viewer.keys({what});
            QVERIFY2(done, qPrintable(step.left(40)));
        }

        QVERIFY2(viewer.wait_finished(), "the program did not quit");
        QCOMPARE(viewer.exit_code(), 0);
        QVERIFY2(viewer.err().contains(err), viewer.err().constData());
        if (guard) {
            QVERIFY2(!guard->opened(), "the FIFO was opened for reading");
        }
    }
};

MORVALEN_TEST(TestHostileInput)
#include "test_hostile_input.moc"
