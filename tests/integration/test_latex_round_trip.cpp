/*
 * Follows positions from TeX source to PDF page and back, using LaTeX documents built once and
 * shared by the tests. Some tests open a Viewer in this process, register it with dbus_init and
 * start the real program beside it, then look at what the window did and at the program's exit
 * status and standard error. Others let the program open its own window and work it from outside,
 * or click in a local Viewer. Editor commands run a recorder script whose output file is shared
 * too, so a test has to delete the old record before it clicks.
 */
#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "integration/SyncTexService.h"
#include "integration/single_instance.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "LatexFixture.h"
#include "PdfBuilder.h"
#include "ProgramDriver.h"
#include "round_trip_helpers.h"
#include "test_main.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineF>
#include <QtTest>

#include <memory>

using test_support::Launch;
using test_support::program_environment;
using test_support::ProgramDriver;
using test_support::show_active;

namespace {

using round_trip::pixel_of;
using round_trip::tinted_area;
using round_trip::write_recorder;

// What the recorder was started with, waited for; empty when it was not.
QStringList recorded(const QString &recorder) {
    // The record is named after the recorder. One left by an earlier test would end the wait at
    // once, which is why callers remove it first.
    const QString out = recorder + ".out";
    ProgramDriver::wait_until([&] { return QFileInfo::exists(out); }, 30000);
    return round_trip::recorded_arguments(out);
}

// The page point at the centre of the canvas.
QPointF centre_point(Viewer &viewer, int *page) {
    // The location holds fractions of the page, so multiplying by the page size gives page
    // coordinates: x 0.5 on a page 600 wide is 300.
    const Canvas *canvas = viewer.get_canvas();
    const PageLocation loc =
        canvas->get_layout()->get_location_at(canvas->width() / 2, canvas->height() / 2);
    *page = loc.page;
    return QPointF(loc.x * viewer.get_res()->get_page_width(loc.page, false),
                   loc.y * viewer.get_res()->get_page_height(loc.page, false));
}

// A run that does not finish in time keeps -2, which matches neither of the statuses the tests
// expect, 0 and 1.
struct Finished {
    int exit_code = -2;
    QByteArray err;
};

// Waits for the program to end. Relative file names in the arguments are resolved against
// working_dir, so it has to fit them.
Finished run_program(const QStringList &args, const QString &working_dir,
                     const QProcessEnvironment &env = program_environment()) {
    ProgramDriver program(Launch{args, env, working_dir});
    Finished finished;
    if (program.wait_finished()) {
        finished.exit_code = program.exit_code();
        finished.err = program.err();
    }
    return finished;
}

}  // namespace

// The round trip from the source to the page and back, with documents
// pdflatex builds in the test: --synctex-forward through a running window
// and through a new one, Control-click running the editor command, --reload
// and the hand-over of a page.
class TestLatexRoundTrip : public QObject {
    Q_OBJECT

    QString plain_dir, spaced_dir;
    // Empty until initTestCase has made the directories and built the documents; they then last
    // for the whole run.
    std::unique_ptr<LatexFixture> plain, spaced;
    QString recorder;

    // Any name but "plain" gives the spaced fixture. The pointer stays owned by the member.
    LatexFixture *fixture(const QString &name) {
        return name == "plain" ? plain.get() : spaced.get();
    }

    // Builds LINE:COLUMN:TEXFILE with column 0, for example 5:0:paper.tex. The file is relative to
    // dir, so the program has to be started in that same directory.
    static QString position_of(const LatexFixture::Word &word, const QString &dir) {
        return QString("%1:0:%2").arg(word.line).arg(QDir(dir).relativeFilePath(word.file));
    }

private slots:
    // Runs before the other slots, data slots included; if a check fails here, Qt Test runs none
    // of the tests.
    void initTestCase() {
        MORVALEN_REQUIRE_PDFLATEX();
        QVERIFY(!qEnvironmentVariableIsEmpty("MORVALEN_BINARY"));
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus");
        plain_dir = test_support::scratch_dir() + "/latex-plain";
        spaced_dir = test_support::scratch_dir() + "/latex spaced";
        QVERIFY(QDir().mkpath(plain_dir) && QDir().mkpath(spaced_dir));
        plain = std::make_unique<LatexFixture>(plain_dir);
        // On failure the LaTeX log becomes the message, as the build's result alone would not tell
        // the reason.
        QVERIFY2(plain->build(), qPrintable(plain->log()));
        // Puts spaces in the directory and the main file, and an apostrophe in the chapter, so
        // quoting mistakes show on the way in both directions.
        spaced =
            std::make_unique<LatexFixture>(spaced_dir, "my paper.tex", "chapter one's draft.tex");
        QVERIFY2(spaced->build(), qPrintable(spaced->log()));
        // A space in the program's own name too: the command quotes it.
        recorder = write_recorder(test_support::scratch_dir() + "/record editor");
        QVERIFY(!recorder.isEmpty());
    }

    void forward_through_a_running_window_data() {
        QTest::addColumn<QString>("fixture_name");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("from_page");
        QTest::addColumn<int>("page");
        // Two fixtures, two layouts and six positions make 24 rows. Pages count from 0 in the data
        // but from 1 in the row names, so from 2 reads "from page 3".
        for (const char *name : {"plain", "spaced"}) {
            for (const char *layout : {"single", "grid"}) {
                auto row = [&](const char *word, int from, int page) {
                    QTest::newRow(qPrintable(
                        QString("%1 %2 %3 from page %4").arg(name, word, layout).arg(from + 1)))
                        << name << word << layout << from << page;
                };
                // This row and the next four start on a page other than the expected one, so a
                // window that ignores the request fails them.
                row("Alpha", 2, 0);
                row("Hotel", 1, 0);
                row("Delta", 0, 1);
                row("Charlie", 0, 2);
                // A paragraph set on pages two and three: the nearer one.
                row("Kilo", 0, 1);
                // Starts on the expected page: the window must stay there and not go back to the
                // paragraph's first page.
                row("Kilo", 2, 2);
            }
        }
    }
    // The command names the source and the PDF relative to its own
    // directory; the window runs elsewhere and shows the PDF by another name.
    void forward_through_a_running_window() {
        QFETCH(QString, fixture_name);
        QFETCH(QString, word);
        QFETCH(QString, layout);
        QFETCH(int, from_page);
        QFETCH(int, page);
        LatexFixture *latex = fixture(fixture_name);
        const LatexFixture::Word target = latex->word(word);
        const QRectF box = latex->box(target);
        QVERIFY(!box.isNull());

        Viewer viewer(latex->pdf());
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        Canvas *canvas = viewer.get_canvas();
        // The slot name is put together from the row, as in set_grid_layout; invokeMethod returns
        // false if there is no such slot.
        QVERIFY(QMetaObject::invokeMethod(canvas, qPrintable("set_" + layout + "_layout")));
        // Comes after the switch, so that it scrolls the layout the row asks for.
        canvas->get_layout()->scroll_page(from_page, false);

        const Finished run = run_program({"--synctex-forward", position_of(target, latex->dir()),
                                          QFileInfo(latex->pdf()).fileName()},
                                         latex->dir());
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.err, QByteArray());

        Layout *shown = canvas->get_layout();
        QCOMPARE(shown->get_target_page(), page);
        // The fixture knows one page for each word, but Kilo's rows expect two different pages, so
        // one of them ends here.
        if (page != target.page) {
            // Where the paragraph goes on: none of its words is known there.
            QVERIFY(!shown->get_target_boxes().isEmpty());
            return;
        }
        // A mark may consist of several boxes; it is enough that one of them covers the middle of
        // the word.
        bool marks_word = false;
        for (const QRectF &mark : shown->get_target_boxes())
            marks_word = marks_word || mark.contains(box.center());
        QVERIFY(marks_word);
        QVERIFY(pixel_of(viewer, target.page, box.center()).x() >= 0);
        if (layout == "single") {
            QCOMPARE(shown->get_page(), target.page);
        } else {
            // The first box goes where view() puts that point: the view's
            // centre, as far as the grid scrolls.
            int page = -1;
            // Keeps the point the request brought to the centre. The page declared just above
            // hides the row's variable of that name.
            const QPointF forwarded = centre_point(viewer, &page);
            QCOMPARE(page, target.page);
            // Scrolls away again first; otherwise a goto_position that did nothing would pass the
            // comparison.
            shown->scroll_page(from_page, false);
            // first() needs a list that is not empty, which marks_word has already shown. The mark
            // has to outlast the scroll.
            const QPointF first = shown->get_target_boxes().first().center();
            shown->goto_position(target.page, first.x(), first.y());
            QCOMPARE(centre_point(viewer, &page), forwarded);
        }
    }

    void forward_in_a_new_window_data() {
        QTest::addColumn<QString>("fixture_name");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("layout");
        for (const char *name : {"plain", "spaced"}) {
            for (const char *word : {"Alpha", "Delta", "Charlie"}) {
                for (const char *layout : {"single", "grid"}) {
                    QTest::newRow(qPrintable(QString("%1 %2 %3").arg(name, word, layout)))
                        << name << word << layout;
                }
            }
        }
    }
    // The window opens on the page with the line marked; a Control-click on
    // the mark names that line again: through the editor command of the
    // configuration file, which holds a comma (Qt reads it as a list).
    void forward_in_a_new_window() {
        QFETCH(QString, fixture_name);
        QFETCH(QString, word);
        QFETCH(QString, layout);
        // The window belongs to another process, where QTest cannot send a click, so the click has
        // to go through the display.
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs xdotool");
        LatexFixture *latex = fixture(fixture_name);
        const LatexFixture::Word target = latex->word(word);
        QFile::remove(recorder + ".out");
        // A fresh configuration directory keeps the user's own settings out of the result.
        QTemporaryDir config;
        QVERIFY(test_support::write_config(config.path(),
                                           "[Settings]\ndefault_layout=" + layout.toUtf8() +
                                               "\nsynctex_editor_command='" + recorder.toUtf8() +
                                               "' %{input} %{line}, %{column}\n"));
        ProgramDriver program(Launch{{"--synctex-forward", position_of(target, latex->dir()),
                                      QFileInfo(latex->pdf()).fileName()},
                                     program_environment(config.path()),
                                     latex->dir()});
        const QString window = program.window();
        QVERIFY(!window.isEmpty());
        QRect mark;
        // The mark is found by its colour in a picture of the window. The first pictures may be
        // taken before the page is drawn, so the search repeats for up to 20 seconds.
        QVERIFY(ProgramDriver::wait_until(
            [&] {
                mark = tinted_area(program.grab());
                return mark.isValid();
            },
            20000));
        const QPoint centre = mark.center();
        // Control is pressed before the click and released after it; left down, it would affect
        // later input on the same display.
        QVERIFY(ProgramDriver::xdotool({"mousemove", "--window", window,
                                        QString::number(centre.x()), QString::number(centre.y()),
                                        "keydown", "ctrl", "click", "1", "keyup", "ctrl"}));
        QCOMPARE(recorded(recorder),
                 (QStringList{target.file, QString::number(target.line) + ",", "0"}));
        QVERIFY(program.running());
        QCOMPARE(program.err(), QByteArray());
    }

    // Makes one row for each word of both fixtures, which works because initTestCase has already
    // built them.
    void inverse_search_from_known_words_data() {
        QTest::addColumn<QString>("fixture_name");
        QTest::addColumn<QString>("word");
        for (const char *name : {"plain", "spaced"}) {
            for (const LatexFixture::Word &word : fixture(name)->words())
                QTest::newRow(qPrintable(QString("%1 %2").arg(name, word.text)))
                    << name << word.text;
        }
    }
    // A Control-click on a word runs the command with its source; the edit
    // signal goes out as before.
    void inverse_search_from_known_words() {
        QFETCH(QString, fixture_name);
        QFETCH(QString, word);
        LatexFixture *latex = fixture(fixture_name);
        const LatexFixture::Word source = latex->word(word);
        const QRectF box = latex->box(source);
        QVERIFY(!box.isNull());
        QFile::remove(recorder + ".out");

        Viewer viewer(latex->pdf());
        QVERIFY(show_active(&viewer));
        start_inverse_search(&viewer, "'" + recorder + "' --line %{line} %{input} %{column}");
        // The word's page has to be in view before its pixel is looked up.
        viewer.get_canvas()->get_layout()->scroll_page(source.page, false);
        QSignalSpy clicks(viewer.get_canvas(), &Canvas::synchronize_editor);
        const QPoint pixel = pixel_of(viewer, source.page, box.center());
        // A negative x would put the click outside the canvas.
        QVERIFY(pixel.x() >= 0);
        QTest::mouseClick(viewer.get_canvas(), Qt::LeftButton, Qt::ControlModifier, pixel);
        // The signal is sent while the click is handled, so it can be counted at once; the command
        // runs as a separate process, so its record is waited for.
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(recorded(recorder),
                 (QStringList{"--line", QString::number(source.line), source.file, "0"}));
    }

    // Without a command nothing runs, and without SyncTeX data a click only
    // says so.
    void inverse_search_without_command_or_data() {
        QFile::remove(recorder + ".out");
        // SyncTeX data lies beside the PDF under the same base name, so a copy under another name
        // has none.
        const QString copy = test_support::scratch_dir() + "/no synctex.pdf";
        // QFile::copy does not overwrite, so a copy from an earlier run would make it fail.
        QFile::remove(copy);
        QVERIFY(QFile::copy(plain->pdf(), copy));
        // The blank command must stay silent even though the data is missing; the second one
        // reaches the lookup and prints the message.
        for (const QString &command : {QString("  "), "'" + recorder + "' %{input}"}) {
            // The viewer lives inside the lambda, so it is destroyed, and its output written,
            // before the capture ends.
            const QByteArray err = test_support::capture_stderr([&] {
                Viewer viewer(copy);
                QVERIFY(show_active(&viewer));
                start_inverse_search(&viewer, command);
                QTest::mouseClick(viewer.get_canvas(), Qt::LeftButton, Qt::ControlModifier,
                                  viewer.get_canvas()->rect().center());
                // The window's end waits for the lookup in progress.
            });
            const QByteArray said = command.trimmed().isEmpty()
                                        ? QByteArray()
                                        : "no SyncTeX data for " + QFile::encodeName(copy) + "\n";
            QCOMPARE(err, said);
        }
        // Covers both passes: the second command is valid, yet without a source position it must
        // not start.
        QVERIFY(!QFileInfo::exists(recorder + ".out"));
    }

    void refused_positions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // For a main file of 40 lines this is 41, the first line that cannot have a position.
        const int past_end = plain->main_lines() + 1;
        const QString copy = "copy without data.pdf";
        QFile::remove(plain_dir + "/" + copy);
        // Lies in the directory the program is started in, so the rows can give its bare name.
        QFile::copy(plain->pdf(), plain_dir + "/" + copy);
        const QString line = QString("%1:0:paper.tex").arg(past_end);
        QTest::newRow("line past the end") << QStringList{"--synctex-forward", line, "paper.pdf"}
                                           << "no SyncTeX position for " + line + " in paper.pdf";
        QTest::newRow("source TeX did not read")
            << QStringList{"--synctex-forward", "1:0:other.tex", "paper.pdf"}
            << "no SyncTeX position for 1:0:other.tex in paper.pdf";
        // The position is well formed, so the missing data alone causes the refusal.
        QTest::newRow("PDF without SyncTeX data")
            << QStringList{"--synctex-forward", "5:0:paper.tex", copy}
            << "no SyncTeX data for " + copy;
        // File and line are the wrong way round, which is refused as a form before any lookup.
        QTest::newRow("not a position")
            << QStringList{"--synctex-forward", "paper.tex:5", "paper.pdf"}
            << "invalid source position \"paper.tex:5\": expected LINE:COLUMN:TEXFILE";
        QTest::newRow("no document") << QStringList{"--synctex-forward", "5:0:paper.tex"}
                                     << "--synctex-forward needs a document";
    }
    // Each is one line on standard error and exit status 1, and nothing is
    // opened: not even a running window on the document moves.
    void refused_positions() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        Viewer viewer(plain->pdf());
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        // Moves off the first page, so that a jump or a reopened document would show in the page
        // check below.
        viewer.get_canvas()->get_layout()->scroll_page(2, false);
        const Finished run = run_program(args, plain_dir);
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(QString::fromLocal8Bit(run.err), message + "\n");
        QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), 2);
        // The page alone would not reveal a position on page 2 itself; the missing mark does.
        QVERIFY(!viewer.get_canvas()->get_layout()->has_target_mark());
    }

    // The relative names are resolved in the directory where reload() starts the program, which is
    // also where the files are.
    void reload_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("absolute path") << test_support::scratch_dir() + "/reload/shown.pdf" << true;
        QTest::newRow("relative path") << "shown.pdf" << true;
        QTest::newRow("through a symbolic link") << "link.pdf" << true;
        QTest::newRow("another file") << "other.pdf" << false;
    }
    // latexmk's update method 4: the window showing the file reloads.
    void reload() {
        QFETCH(QString, name);
        QFETCH(bool, found);
        const QString dir = test_support::scratch_dir() + "/reload";
        QVERIFY(QDir().mkpath(dir));
        // Written anew for each row, because the row before left the five-page file under this
        // name.
        const QString shown = PdfBuilder::numbered(2).write(dir + "/shown.pdf");
        QVERIFY(!PdfBuilder::numbered(3).write(dir + "/other.pdf").isEmpty());
        // The result is not checked: from the second row on the link already exists and the call
        // fails, leaving a link that still fits.
        QFile::link("shown.pdf", dir + "/link.pdf");

        Viewer viewer(shown);
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        QCOMPARE(viewer.get_res()->get_page_count(), 2);
        QVERIFY(!PdfBuilder::numbered(5).write(dir + "/next.pdf").isEmpty());
        // Renaming within one directory replaces the file in one step, so the viewer cannot meet a
        // half-written PDF.
        QVERIFY(::rename(QFile::encodeName(dir + "/next.pdf"), QFile::encodeName(shown)) == 0);

        const Finished run = run_program({"--reload", name}, dir);
        if (found) {
            QCOMPARE(run.exit_code, 0);
            QCOMPARE(run.err, QByteArray());
            // Read as soon as the program has ended, so the reload must be complete by then. The
            // count goes from 2 to 5.
            QCOMPARE(viewer.get_res()->get_page_count(), 5);
        } else {
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(run.err, "no window shows " + name.toLocal8Bit() + "\n");
            // The file on disk has five pages by now; still showing two proves that the refused
            // request reloaded nothing.
            QCOMPARE(viewer.get_res()->get_page_count(), 2);
        }
    }

    // The option counts pages from 1 and the layout from 0, so -p 4 expects 3. Without -p the
    // window keeps page 1, where the test puts it.
    void hand_over_passes_the_page_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("page");
        QTest::newRow("-p 4") << QStringList{"-s", "true", "-p", "4", "a.pdf"} << 3;
        QTest::newRow("-p 4 through a symbolic link")
            << QStringList{"-s", "true", "-p", "4", "link.pdf"} << 3;
        QTest::newRow("no -p keeps the page") << QStringList{"-s", "true", "a.pdf"} << 1;
        // 0 lies below the option's first page and must end at index 0, not at -1.
        QTest::newRow("-p 0 is the first page")
            << QStringList{"-s", "true", "-p", "0", "a.pdf"} << 0;
    }
    void hand_over_passes_the_page() {
        QFETCH(QStringList, args);
        QFETCH(int, page);
        const QString dir = test_support::scratch_dir() + "/hand over";
        QVERIFY(QDir().mkpath(dir));
        const QString a = PdfBuilder::numbered(6).write(dir + "/a.pdf");
        // The target is relative to the link's own directory. The window is opened on a.pdf, so
        // the link row passes only if both names are taken for the same file.
        QFile::link("a.pdf", dir + "/link.pdf");
        Viewer viewer(a);
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        // Index 1 differs from the 3 and 0 the other rows expect, so a request that is ignored
        // cannot pass for one that was obeyed.
        viewer.get_canvas()->get_layout()->scroll_page(1, false);
        const Finished run = run_program(args, dir);
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), page);
    }
};

MORVALEN_TEST(TestLatexRoundTrip)

#include "test_latex_round_trip.moc"
