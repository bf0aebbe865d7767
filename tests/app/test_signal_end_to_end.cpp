#include "../document/fixtures.h"

#include "PdfBuilder.h"
#include "ProgramDriver.h"
#include "test_main.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <csignal>

using test_support::ProgramDriver;

namespace {

constexpr int wait_ms = ProgramDriver::wait_ms;

bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Pages filled edge to edge with one colour each: what the window shows at
// its centre tells the page.
PdfBuilder coloured(const QVector<QColor> &colours) {
    PdfBuilder pdf;
    for (const QColor &colour : colours) {
        pdf.page(595, 842).rect(QRectF(0, 0, 595, 842), colour);
    }
    return pdf;
}

const QVector<QColor> first_colours{QColor(200, 30, 30),  QColor(30, 160, 30),
                                    QColor(30, 30, 200),  QColor(200, 200, 30),
                                    QColor(200, 30, 200), QColor(30, 200, 200)};
const QVector<QColor> second_colours{QColor(120, 60, 0), QColor(0, 90, 120), QColor(90, 0, 120)};

bool near(const QColor &a, const QColor &b) {
    return qAbs(a.red() - b.red()) <= 4 && qAbs(a.green() - b.green()) <= 4 &&
           qAbs(a.blue() - b.blue()) <= 4;
}

// The index of the colour in the list, -1 for none.
int colour_index(const QColor &colour, const QVector<QColor> &colours) {
    for (int i = 0; i < colours.size(); ++i) {
        if (near(colour, colours[i])) {
            return i;
        }
    }
    return -1;
}

QColor centre(ProgramDriver &program) {
    const QImage image = program.grab();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// Waits until the centre shows one of the colours; its index, or -1.
int wait_for_page(ProgramDriver &program, const QVector<QColor> &colours) {
    int index = -1;
    const bool shown = ProgramDriver::wait_until(
        [&] { return (index = colour_index(centre(program), colours)) >= 0; });
    return shown ? index : -1;
}

// The environment of a program with the default configuration: a
// configuration directory of its own, empty.
QProcessEnvironment own_home() {
    static int homes = 0;
    const QString home = test_support::scratch_dir() + QString("/signal-home-%1").arg(++homes);
    QDir().mkpath(home);
    return test_support::program_environment(home);
}

bool shows_window(ProgramDriver &program, const QString &file_name) {
    return !program.find_window(ProgramDriver::title_pattern(file_name)).isEmpty();
}

}  // namespace

// SIGUSR1 sent to the running program, as a build tool would after writing
// the document anew, and quitting while a page cannot be stopped.
class TestSignalEndToEnd : public QObject {
    Q_OBJECT

    QString dir;

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("MORVALEN_BINARY")) {
            QSKIP("needs MORVALEN_BINARY (run through CTest)");
        }
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            QSKIP("needs xdotool");
        }
        dir = test_support::scratch_dir() + "/signal";
        QVERIFY(QDir().mkpath(dir));
    }

    void fewer_pages_keep_the_nearest() {
        const QString file = dir + "/fewer.pdf";
        QVERIFY(write_bytes(file, coloured(first_colours).build()));
        ProgramDriver program({file}, own_home());
        QVERIFY(shows_window(program, "fewer.pdf"));
        QCOMPARE(wait_for_page(program, first_colours), 0);
        QVERIFY(program.keys({"Next", "Next", "Next", "Next"}));
        QTRY_COMPARE_WITH_TIMEOUT(colour_index(centre(program), first_colours), 4, wait_ms);

        QVERIFY(write_bytes(file, coloured(second_colours).build()));
        QVERIFY(program.signal(SIGUSR1));
        QCOMPARE(wait_for_page(program, second_colours), 2);
        QVERIFY(program.running());
    }

    // Each signal is one reload, and every load says once that the page the
    // file counts but does not hold is missing.
    void three_signals_three_reloads() {
        const QString file =
            fixtures::with_missing_pages(coloured(first_colours), "signal/counted.pdf", 1);
        QVERIFY(!file.isEmpty());
        ProgramDriver program({file}, own_home());
        QVERIFY(shows_window(program, "counted.pdf"));
        const QByteArray line = "failed to load page 6\n";
        QTRY_COMPARE_WITH_TIMEOUT(program.err().count(line), 1, wait_ms);
        for (int reloads = 1; reloads <= 3; ++reloads) {
            QVERIFY(program.signal(SIGUSR1));
            QTRY_COMPARE_WITH_TIMEOUT(program.err().count(line), 1 + reloads, wait_ms);
        }
        QVERIFY(program.running());
    }

    void no_document_stays_without() {
        ProgramDriver program({}, own_home());
        QVERIFY(shows_window(program, ""));
        const QImage before = program.grab();
        QVERIFY(!before.isNull());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(program.signal(SIGUSR1));
        }
        // A reload that lost the state would show another strip; a missing
        // handler would end the process. A slow machine can only hide a
        // fault here, never fail a good build.
        QTest::qWait(1000);
        QVERIFY(program.running());
        QCOMPARE(program.grab(), before);
    }

    void locked_file_reloads_with_the_password_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("ASCII") << "dace42";
        QTest::newRow("non-ASCII") << QString::fromUtf8("p\u00e4ssw\u00f6rd");
    }

    void locked_file_reloads_with_the_password() {
        QFETCH(QString, password);
        const QString tag = QTest::currentDataTag();
        const QString first = dir + "/plain_first.pdf";
        const QString second = dir + "/plain_second.pdf";
        QVERIFY(write_bytes(first, coloured(first_colours).build()));
        QVERIFY(write_bytes(second, coloured(second_colours).build()));
        const QString file = dir + "/locked_" + tag + ".pdf";
        QVERIFY(!PdfBuilder::make_locked_copy(first, file, password, "owner").isEmpty());

        ProgramDriver program({file}, own_home());
        QVERIFY(shows_window(program, "locked_" + tag + ".pdf"));
        QVERIFY(program.type(password, 150));
        QVERIFY(program.keys({"Return"}));
        QCOMPARE(wait_for_page(program, first_colours), 0);

        QVERIFY(!PdfBuilder::make_locked_copy(second, file, password, "owner").isEmpty());
        QVERIFY(program.signal(SIGUSR1));
        QCOMPARE(wait_for_page(program, second_colours), 0);
    }

    // A build tool caught writing: the reload fails and says so, the last
    // good version stays on screen and pages on, and the complete file comes
    // back on the page reached.
    void truncated_file_then_recovery() {
        const QString file = dir + "/rebuilt.pdf";
        const QByteArray complete = coloured(first_colours).build();
        QVERIFY(write_bytes(file, complete));
        ProgramDriver program({file}, own_home());
        QVERIFY(shows_window(program, "rebuilt.pdf"));
        QCOMPARE(wait_for_page(program, first_colours), 0);
        QVERIFY(program.keys({"Next", "Next"}));
        QTRY_COMPARE_WITH_TIMEOUT(colour_index(centre(program), first_colours), 2, wait_ms);

        QVERIFY(write_bytes(file, complete.left(complete.size() / 2)));
        QVERIFY(program.signal(SIGUSR1));
        QVERIFY(program.keys({"Next"}));
        QTRY_COMPARE_WITH_TIMEOUT(colour_index(centre(program), first_colours), 3, wait_ms);

        QVERIFY(write_bytes(file, complete));
        QVERIFY(program.signal(SIGUSR1));
        QCOMPARE(wait_for_page(program, first_colours), 3);
        QVERIFY(program.running());
    }

    // A page Poppler never finishes (a tiling pattern of a ten-thousandth of a
    // point) and never asks to stop: quitting still ends the process.
    void quit_during_an_unstoppable_page() {
        const QString file = dir + "/unstoppable_quit.pdf";
        PdfBuilder pdf;
        pdf.page(595, 842).tiling(QRectF(0, 0, 595, 842), 0.0001, Qt::red);
        QVERIFY(!pdf.write(file).isEmpty());
        ProgramDriver program({file}, own_home());
        QVERIFY(shows_window(program, "unstoppable_quit.pdf"));
        QVERIFY(program.keys({"q"}));
        QVERIFY2(program.wait_finished(), "the program did not quit");
        QCOMPARE(program.exit_code(), 0);
    }

    // The same page, and the file rebuilt without it: the reload does not
    // wait for the old document, the new one shows and answers keys, and
    // quitting leaves the old thread behind.
    void reload_during_an_unstoppable_page() {
        const QString file = dir + "/unstoppable_reload.pdf";
        PdfBuilder pdf;
        pdf.page(595, 842).tiling(QRectF(0, 0, 595, 842), 0.0001, Qt::red);
        QVERIFY(!pdf.write(file).isEmpty());
        ProgramDriver program({file}, own_home());
        QVERIFY(shows_window(program, "unstoppable_reload.pdf"));

        QVERIFY(write_bytes(file, coloured(second_colours).build()));
        QVERIFY(program.signal(SIGUSR1));
        QCOMPARE(wait_for_page(program, second_colours), 0);
        QVERIFY(program.keys({"Next"}));
        QTRY_COMPARE_WITH_TIMEOUT(colour_index(centre(program), second_colours), 1, wait_ms);

        QVERIFY(program.keys({"q"}));
        QVERIFY2(program.wait_finished(), "the program did not quit");
        QCOMPARE(program.exit_code(), 0);
    }
};

MORVALEN_TEST(TestSignalEndToEnd)

#include "test_signal_end_to_end.moc"
