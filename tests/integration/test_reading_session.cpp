#include "PdfBuilder.h"
#include "ProgramDriver.h"
#include "StateObstacle.h"
#include "app/PositionStore.h"
#include "test_main.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/types.h>

using test_support::ProgramDriver;

namespace {

const int page_count = 8;

// Every page one colour, different from page to page, so that a grab of a
// window tells which page it shows.
QColor page_colour(int page) {
    return QColor::fromHsv(page * 360 / page_count, 255, 200);
}

QString coloured(const QString &path, int pages = page_count) {
    PdfBuilder pdf;
    for (int i = 0; i < pages; i++) {
        pdf.page(600, 800).rect(QRectF(0, 0, 600, 800), page_colour(i));
    }
    return pdf.write(path);
}

// The page a window shows in its middle, or -1 while it shows none (not
// drawn yet, or the placeholder).
int shown_page(const QString &window) {
    const QImage image = ProgramDriver::grab(window);
    if (image.isNull()) {
        return -1;
    }
    const QColor seen = image.pixelColor(image.width() / 2, image.height() / 2);
    for (int i = 0; i < page_count; i++) {
        const QColor c = page_colour(i);
        if (qAbs(seen.red() - c.red()) + qAbs(seen.green() - c.green()) +
                qAbs(seen.blue() - c.blue()) <
            12) {
            return i;
        }
    }
    return -1;
}

int wait_for_page(const QString &window) {
    int page = -1;
    ProgramDriver::wait_until([&] { return (page = shown_page(window)) >= 0; });
    return page;
}

bool process_alive(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0;
}

}  // namespace

// Reading through the built program, as a user does: the place kept from
// one run to the next, links to other files, and the X primary selection
// shared with other programs (this test is one of them).
class TestReadingSession : public QObject {
    Q_OBJECT

    QString dir;

    QProcessEnvironment environment(const QString &state_home,
                                    const QByteArray &config = QByteArray()) {
        const QString config_home = state_home + "-config";
        test_support::write_config(config_home, config);
        return test_support::program_environment(config_home, state_home);
    }

private slots:
    void initTestCase() {
        QVERIFY(!qEnvironmentVariableIsEmpty("MORVALEN_BINARY"));
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
            QSKIP("needs xdotool");
        }
        dir = test_support::scratch_dir() + "/reading";
        QVERIFY(QDir().mkpath(dir));
    }

    // Page 7 is left, and found again; -p wins over it; switched off, the
    // first page and nothing written.
    void place_kept_between_runs() {
        const QString file = coloured(dir + "/kept.pdf");
        const QString state = dir + "/kept-state";
        const QProcessEnvironment env = environment(state);
        {
            ProgramDriver viewer({file}, env);
            const QString window = viewer.window();
            QVERIFY(!window.isEmpty());
            QCOMPARE(wait_for_page(window), 0);
            QVERIFY(viewer.keys({"ctrl+g", "7", "Return"}));
            QVERIFY(ProgramDriver::wait_until([&] { return shown_page(window) == 6; }));
            QVERIFY(viewer.quit());
            QVERIFY(viewer.wait_finished());
            QCOMPARE(viewer.exit_code(), 0);
            QCOMPARE(viewer.err(), QByteArray());
        }
        const struct {
            QStringList args;
            QByteArray config;
            int page;
        } runs[] = {
            {{file}, {}, 6},
            {{"-p", "2", file}, {}, 1},
            {{file}, "[Settings]\nremember_position=false\n", 0},
        };
        for (const auto &run : runs) {
            ProgramDriver viewer(run.args, environment(state, run.config));
            const QString window = viewer.window();
            QVERIFY(!window.isEmpty());
            QCOMPARE(wait_for_page(window), run.page);
            QVERIFY(viewer.quit());
            QVERIFY(viewer.wait_finished());
            QCOMPARE(viewer.exit_code(), 0);
        }
        // The run that had it off left the place of the one before.
        const std::optional<PositionStore::Place> place =
            PositionStore(state + "/morvalen/positions").find(QFileInfo(file).absoluteFilePath());
        QVERIFY(place);
        QCOMPARE(place->page, 1);
    }

    void unusable_state_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("state directory is a file") << "file";
        QTest::newRow("state file is a directory") << "directory";
    }

    // One line on standard error, and a viewer that works as always.
    void unusable_state() {
        QFETCH(QString, obstacle);
        const QString file = coloured(dir + "/unusable-" + obstacle + ".pdf");
        const QString state = dir + "/unusable-state-" + obstacle;
        if (obstacle == "file") {
            QFile blocker(state);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(state + "/morvalen/positions"));
        }
        ProgramDriver viewer({file}, environment(state));
        const QString window = viewer.window();
        QVERIFY(!window.isEmpty());
        QCOMPARE(wait_for_page(window), 0);
        QVERIFY(viewer.keys({"Next"}));
        QVERIFY(ProgramDriver::wait_until([&] { return shown_page(window) == 1; }));
        QVERIFY(viewer.quit());
        QVERIFY(viewer.wait_finished());
        QCOMPARE(viewer.exit_code(), 0);
        const QByteArray err = viewer.err();
        QCOMPARE(err.count('\n'), 1);
        // A directory is not the program's file: it is ignored, not read.
        QVERIFY2(err.startsWith(obstacle == "file" ? "failed to " : "ignoring ") &&
                     err.contains("/morvalen/positions: "),
                 err.constData());
    }

    void hostile_state_file_data() {
        StateObstacle::add_rows();
    }

    // Whatever sits where the file of last places belongs, the window opens
    // on the first page and q ends it; nothing but the program's own file is
    // read or written.
    void hostile_state_file() {
        QFETCH(StateObstacle::Kind, kind);
        StateObstacle obstacle(kind);
        if (!obstacle.valid() && kind == StateObstacle::link_to_device) {
            QSKIP("making a device node needs CAP_MKNOD");
        }
        QVERIFY(obstacle.valid());
        const QString file = coloured(dir + "/hostile-state.pdf");
        ProgramDriver viewer({file}, environment(obstacle.state_home()));
        const QString window = viewer.window();
        QVERIFY(!window.isEmpty());
        QCOMPARE(wait_for_page(window), 0);
        QVERIFY(viewer.keys({"Next"}));
        QVERIFY(ProgramDriver::wait_until([&] { return shown_page(window) == 1; }));
        QVERIFY(viewer.quit());
        QVERIFY(viewer.wait_finished());
        QCOMPARE(viewer.exit_code(), 0);
        QVERIFY(obstacle.untouched());
        QCOMPARE(viewer.err().count("ignoring "), kind == StateObstacle::huge_file ? 0 : 1);
        if (kind == StateObstacle::huge_file) {
            const std::optional<PositionStore::Place> place =
                PositionStore(obstacle.file()).find(QFileInfo(file).absoluteFilePath());
            QVERIFY(place && place->page == 1);
            QVERIFY(QFileInfo(obstacle.file()).size() < PositionStore::max_read_size);
        }
    }

    // Both places are kept, and the file is whole.
    void two_quit_at_once() {
        const QString first = coloured(dir + "/together-1.pdf");
        const QString second = coloured(dir + "/together-2.pdf");
        const QString state = dir + "/together-state";
        ProgramDriver a({"-p", "3", first}, environment(state));
        ProgramDriver b({"-p", "5", second}, environment(state));
        const QString wa = a.window();
        const QString wb = b.window();
        QVERIFY(!wa.isEmpty() && !wb.isEmpty());
        QCOMPARE(wait_for_page(wa), 2);
        QCOMPARE(wait_for_page(wb), 4);
        // One call: the second key follows the first at once.
        QVERIFY(ProgramDriver::xdotool(
            {"windowfocus", "--sync", wa, "key", "q", "windowfocus", "--sync", wb, "key", "q"}));
        QVERIFY(a.wait_finished());
        QVERIFY(b.wait_finished());
        QCOMPARE(a.exit_code(), 0);
        QCOMPARE(b.exit_code(), 0);
        QCOMPARE(a.err() + b.err(), QByteArray());
        QFile written(state + "/morvalen/positions");
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readLine(), QByteArray("morvalen positions 1\n"));
        PositionStore store(written.fileName());
        QCOMPARE(store.find(QFileInfo(first).absoluteFilePath())->page, 2);
        QCOMPARE(store.find(QFileInfo(second).absoluteFilePath())->page, 4);
    }

    // A click on a link to page 3 of another file shows that page in a
    // second window of the program; a link to a file that is not there is
    // refused.
    void link_to_another_file() {
        const QString linked = dir + "/linked";
        QVERIFY(QDir().mkpath(linked + "/talks"));
        QVERIFY(!coloured(linked + "/talks/target.pdf", 5).isEmpty());
        PdfBuilder pdf;
        // Grey, so that no page colour is seen there; the upper half links
        // to the target, the lower half to a file that does not exist.
        pdf.page(600, 800)
            .rect(QRectF(0, 0, 600, 800), QColor(128, 128, 128))
            .link_action(QRectF(0, 0, 600, 400),
                         "<< /S /GoToR /F (talks/target.pdf) /D [2 /Fit] >>")
            .link_action(QRectF(0, 400, 600, 400), "<< /S /GoToR /F (missing.pdf) /D [0 /Fit] >>");
        const QString main = pdf.write(linked + "/main.pdf");
        ProgramDriver viewer({main}, environment(dir + "/linked-state"));
        const QString window = viewer.window();
        QVERIFY(!window.isEmpty());
        // The links are read right after the first image.
        QVERIFY(ProgramDriver::wait_until([&] {
            const QImage image = viewer.grab();
            return !image.isNull() && qAbs(qGray(image.pixel(250, 125)) - 128) <= 2;
        }));
        // Page 0 is drawn 375 by 500 at (62, 0) in the 500 by 500 window.
        QString second;
        for (int attempt = 0; attempt < 3 && second.isEmpty(); attempt++) {
            QVERIFY(viewer.click(QPoint(250, 125)));
            ProgramDriver::wait_until(
                [&] { return !(second = ProgramDriver::window_titled("target.pdf")).isEmpty(); });
        }
        QVERIFY2(!second.isEmpty(), "no second window");
        QByteArray pid_text;
        QVERIFY(ProgramDriver::xdotool({"getwindowpid", second}, &pid_text));
        const qint64 pid = pid_text.trimmed().toLongLong();
        QVERIFY(pid > 0 && pid != viewer.pid());
        auto cleanup = qScopeGuard([pid] {
            if (process_alive(pid)) {
                ::kill(pid_t(pid), SIGKILL);
            }
        });
        QCOMPARE(wait_for_page(second), 2);
        QVERIFY(ProgramDriver::quit(pid));
        QVERIFY(ProgramDriver::wait_until([pid] { return !process_alive(pid); }));

        QVERIFY(viewer.click(QPoint(250, 375)));
        QVERIFY(viewer.quit());
        QVERIFY(viewer.wait_finished());
        QCOMPARE(viewer.exit_code(), 0);
        QCOMPARE(viewer.err(), QByteArray("refusing to open link missing.pdf\n"));
        QCOMPARE(ProgramDriver::window_titled("target.pdf"), QString());
    }

    // This test is the other X client: what it put into the primary
    // selection survives a click and a reload in the viewer. A selection
    // made in the viewer is the viewer's to take out again with a click.
    void primary_selection() {
        PdfBuilder pdf;
        pdf.page(600, 800).text(100, 300, 40, "hello world", PdfFont::Courier);
        const QRectF world = pdf.words(0)[1].box;
        const QString file = pdf.write(dir + "/selection.pdf");
        // Drawn at scale 0.625 from x = 62 in the 500 by 500 window.
        const QPoint on_world(62 + int(world.center().x() * 0.625),
                              int(world.center().y() * 0.625));
        const QPoint blank(250, 450);
        QClipboard *clipboard = QGuiApplication::clipboard();
        const QString theirs = "typed in a terminal";
        {
            clipboard->setText(theirs, QClipboard::Selection);
            QVERIFY(clipboard->ownsSelection());
            ProgramDriver viewer({file}, environment(dir + "/selection-state"));
            const QString window = viewer.window();
            QVERIFY(!window.isEmpty());
            QVERIFY(viewer.click(blank));
            QVERIFY(viewer.keys({"r"}));
            // The viewer handles its input in order: once it has quit, the
            // click and the reload are behind it.
            QVERIFY(viewer.quit());
            QVERIFY(viewer.wait_finished());
            QCOMPARE(viewer.exit_code(), 0);
            QGuiApplication::sync();
            QVERIFY(clipboard->ownsSelection());
            QCOMPARE(clipboard->text(QClipboard::Selection), theirs);
        }
        ProgramDriver viewer({file}, environment(dir + "/selection-state"));
        const QString window = viewer.window();
        QVERIFY(!window.isEmpty());
        // The text model comes after the first image: double-click until
        // the word is selected.
        bool selected = false;
        for (int attempt = 0; attempt < 20 && !selected; attempt++) {
            QVERIFY(viewer.click(on_world, 2));
            selected = ProgramDriver::wait_until(
                [&] { return clipboard->text(QClipboard::Selection) == "world"; }, 3000);
        }
        QVERIFY(selected);
        QVERIFY(!clipboard->ownsSelection());
        // Past the double-click interval, so that this is no triple click.
        QTest::qWait(2 * QGuiApplication::styleHints()->mouseDoubleClickInterval());
        QVERIFY(viewer.click(blank));
        QVERIFY(ProgramDriver::wait_until(
            [&] { return clipboard->text(QClipboard::Selection).isEmpty(); }));
        QVERIFY(viewer.quit());
        QVERIFY(viewer.wait_finished());
        QCOMPARE(viewer.exit_code(), 0);
    }
};

MORVALEN_TEST(TestReadingSession)
#include "test_reading_session.moc"
