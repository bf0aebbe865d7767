#include "../document/fixtures.h"

#include "PdfBuilder.h"
#include "test_main.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <csignal>

namespace {

constexpr int wait_ms = 60000;

using test_support::Run;
using test_support::run_tool;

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

// The program under test, started on the build's binary with the default
// configuration, watched from outside through its window and its standard
// error.
class Program {
public:
    explicit Program(const QStringList &args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
        process.start(qEnvironmentVariable("MORVALEN_BINARY"), args);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits for the window with this title (the file name part) and gives it
    // the input focus.
    bool find_window(const QString &name) {
        if (!process.waitForStarted(wait_ms)) {
            return false;
        }
        QString pattern = QRegularExpression::escape(name);
        const Run search =
            run_tool("xdotool", {"search", "--sync", "--onlyvisible", "--name",
                                 "^" + pattern + QString::fromUtf8(" \u2014 morvalen$")});
        window = QString::fromLatin1(search.out).split('\n').first().trimmed();
        if (!search.finished || search.exit_code != 0 || window.isEmpty()) {
            return false;
        }
        // Without a window manager nobody hands out the focus.
        run_tool("xdotool", {"windowactivate", "--sync", window}, 10000);
        const Run focus = run_tool("xdotool", {"windowfocus", "--sync", window});
        return focus.finished && focus.exit_code == 0;
    }

    QImage grab() const {
        return QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
    }
    QColor centre() const {
        const QImage image = grab();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }
    // Waits until the centre shows one of the colours; its index, or -1.
    int wait_for_page(const QVector<QColor> &colours) const {
        int index = -1;
        const bool shown = QTest::qWaitFor(
            [&] { return (index = colour_index(centre(), colours)) >= 0; }, wait_ms);
        return shown ? index : -1;
    }
    bool wait_for_page_gone(const QVector<QColor> &colours) const {
        return QTest::qWaitFor([&] { return colour_index(centre(), colours) < 0; }, wait_ms);
    }

    bool keys(const QStringList &names) const {
        for (const QString &key : names) {
            const Run run = run_tool("xdotool", {"key", "--clearmodifiers", key});
            if (!run.finished || run.exit_code != 0) {
                return false;
            }
        }
        return true;
    }
    bool type(const QString &text) const {
        // A character the keymap lacks is typed by remapping a spare key for
        // a moment; a slow program (a sanitizer build) must see each key
        // before the next remapping, or it reads another character.
        const Run run = run_tool("xdotool", {"type", "--clearmodifiers", "--delay", "150", text});
        return run.finished && run.exit_code == 0;
    }

    bool signal() { return ::kill(pid_t(process.processId()), SIGUSR1) == 0; }
    // Lines of standard error so far.
    int count(const QByteArray &line) {
        process.waitForReadyRead(10);
        errors += process.readAllStandardError();
        return errors.count(line);
    }
    bool running() const { return process.state() == QProcess::Running; }

    QTemporaryDir home;
    QProcess process;
    QString window;
    QByteArray errors;
};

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
        Program program({file});
        QVERIFY(program.find_window("fewer.pdf"));
        QCOMPARE(program.wait_for_page(first_colours), 0);
        QVERIFY(program.keys({"Next", "Next", "Next", "Next"}));
        QTRY_COMPARE_WITH_TIMEOUT(colour_index(program.centre(), first_colours), 4, wait_ms);

        QVERIFY(write_bytes(file, coloured(second_colours).build()));
        QVERIFY(program.signal());
        QCOMPARE(program.wait_for_page(second_colours), 2);
        QVERIFY(program.running());
    }

    // Each signal is one reload, and every load says once that the page the
    // file counts but does not hold is missing.
    void three_signals_three_reloads() {
        const QString file =
            fixtures::with_missing_pages(coloured(first_colours), "signal/counted.pdf", 1);
        QVERIFY(!file.isEmpty());
        Program program({file});
        QVERIFY(program.find_window("counted.pdf"));
        const QByteArray line = "failed to load page 6\n";
        QTRY_COMPARE_WITH_TIMEOUT(program.count(line), 1, wait_ms);
        for (int reloads = 1; reloads <= 3; ++reloads) {
            QVERIFY(program.signal());
            QTRY_COMPARE_WITH_TIMEOUT(program.count(line), 1 + reloads, wait_ms);
        }
        QVERIFY(program.running());
    }

    void no_document_stays_without() {
        Program program({});
        QVERIFY(program.find_window(""));
        const QImage before = program.grab();
        QVERIFY(!before.isNull());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(program.signal());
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

        Program program({file});
        QVERIFY(program.find_window("locked_" + tag + ".pdf"));
        QVERIFY(program.type(password));
        QVERIFY(program.keys({"Return"}));
        QCOMPARE(program.wait_for_page(first_colours), 0);

        QVERIFY(!PdfBuilder::make_locked_copy(second, file, password, "owner").isEmpty());
        QVERIFY(program.signal());
        QCOMPARE(program.wait_for_page(second_colours), 0);
    }

    // A build tool caught writing: the reload fails and says so, paging does
    // nothing meanwhile, and the complete file comes back on the same page.
    void truncated_file_then_recovery() {
        const QString file = dir + "/rebuilt.pdf";
        const QByteArray complete = coloured(first_colours).build();
        QVERIFY(write_bytes(file, complete));
        Program program({file});
        QVERIFY(program.find_window("rebuilt.pdf"));
        QCOMPARE(program.wait_for_page(first_colours), 0);
        QVERIFY(program.keys({"Next", "Next"}));
        QTRY_COMPARE_WITH_TIMEOUT(colour_index(program.centre(), first_colours), 2, wait_ms);

        QVERIFY(write_bytes(file, complete.left(complete.size() / 2)));
        QVERIFY(program.signal());
        QVERIFY(program.wait_for_page_gone(first_colours));
        QVERIFY(program.keys({"Next"}));

        QVERIFY(write_bytes(file, complete));
        QVERIFY(program.signal());
        QCOMPARE(program.wait_for_page(first_colours), 2);
        QVERIFY(program.running());
    }

    // A page Poppler never finishes (a tiling pattern of a ten-thousandth of a
    // point) and never asks to stop: quitting still ends the process.
    void quit_during_an_unstoppable_page() {
        const QString file = dir + "/unstoppable_quit.pdf";
        PdfBuilder pdf;
        pdf.page(595, 842).tiling(QRectF(0, 0, 595, 842), 0.0001, Qt::red);
        QVERIFY(!pdf.write(file).isEmpty());
        Program program({file});
        QVERIFY(program.find_window("unstoppable_quit.pdf"));
        QVERIFY(program.keys({"q"}));
        QVERIFY2(program.process.waitForFinished(wait_ms), "the program did not quit");
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
    }

    // The same page, and the file rebuilt without it: the reload does not
    // wait for the old document, the new one shows and answers keys, and
    // quitting leaves the old thread behind.
    void reload_during_an_unstoppable_page() {
        const QString file = dir + "/unstoppable_reload.pdf";
        PdfBuilder pdf;
        pdf.page(595, 842).tiling(QRectF(0, 0, 595, 842), 0.0001, Qt::red);
        QVERIFY(!pdf.write(file).isEmpty());
        Program program({file});
        QVERIFY(program.find_window("unstoppable_reload.pdf"));

        QVERIFY(write_bytes(file, coloured(second_colours).build()));
        QVERIFY(program.signal());
        QCOMPARE(program.wait_for_page(second_colours), 0);
        QVERIFY(program.keys({"Next"}));
        QTRY_COMPARE_WITH_TIMEOUT(colour_index(program.centre(), second_colours), 1, wait_ms);

        QVERIFY(program.keys({"q"}));
        QVERIFY2(program.process.waitForFinished(wait_ms), "the program did not quit");
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process.exitCode(), 0);
    }
};

MORVALEN_TEST(TestSignalEndToEnd)

#include "test_signal_end_to_end.moc"
