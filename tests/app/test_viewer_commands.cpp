/*
 * Checks the viewer's key commands by opening generated PDFs in a Viewer, typing key sequences and
 * comparing the page, rotation, colours, window state, clipboard or exit code that results. The
 * PDFs are written once in initTestCase, which must run first because the later tests open them by
 * the stored paths. Tests that type keys show and activate their own Viewer before calling press,
 * so no viewer state carries over from one data row to the next. Two tests type nothing: bindings
 * compares the registered shortcuts with the default configuration, and key_sequences exercises
 * the parser alone.
 */
#include "app/Viewer.h"
#include "config/Config.h"
#include "config/parse_key_sequence.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"
#include "view/add_action.h"

#include "PdfBuilder.h"
#include "default_config.h"
#include "ViewerProbe.h"
#include "test_main.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

using test_support::show_active;
using TmpValue = test_support::ScopedTmpValue;

// Types key sequences as the configuration writes them, separated by blanks:
// "End Ctrl+O" is two sequences, "W,E,E,E" one sequence of four strokes.
void press(QWidget *window, const QString &keys) {
    // Blanks separate sequences, so a sequence of several strokes must be written without blanks
    // after its commas. An empty string types nothing, which the fullscreen rows use to check the
    // starting state.
    for (const QString &text : keys.split(' ', Qt::SkipEmptyParts)) {
        const QKeySequence sequence(text, QKeySequence::PortableText);
        // A failure here leaves only press: the test is marked as failed, but its caller goes on
        // with the remaining statements.
        QVERIFY2(!sequence.isEmpty(), qPrintable(text));
        for (int i = 0; i < sequence.count(); ++i) {
            // One int holds both the key and its modifiers in separate bits. For "Shift+G" the
            // mask leaves Key_G for the key argument and ShiftModifier for the modifier argument.
            const int combination = sequence[i];
            QTest::keyClick(window, Qt::Key(combination & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(combination & Qt::KeyboardModifierMask));
        }
    }
}

}  // namespace

// The key commands of the main window, driven through real key events on the
// shown window, so the bindings are tested together with the commands.
class TestViewerCommands : public QObject {
    Q_OBJECT

    QString ten;
    // Path of a one-page document holding the single word "hello", used where a test needs text to
    // select.
    QString hello;
    QRectF hello_box;  // in points of page 0 of `hello`

    // Zero-based page number taken from the canvas's current layout, so page 9 is the last one of
    // the ten-page document.
    static int page_of(Viewer *viewer) { return viewer->get_canvas()->get_layout()->get_page(); }

private slots:
    void initTestCase() {
        const QString dir = test_support::scratch_dir();
        ten = PdfBuilder::numbered(10).write(dir + "/commands_ten.pdf");
        QVERIFY(!ten.isEmpty());
        PdfBuilder pdf;
        pdf.page(600, 800).text(100, 200, 40, "hello", PdfFont::Courier);
        hello = pdf.write(dir + "/commands_hello.pdf");
        QVERIFY(!hello.isEmpty());
        // The box is taken from the builder, not from the viewer's own text extraction, so the
        // double click in copy_to_clipboard aims at a position known independently.
        hello_box = pdf.words(0).at(0).box;
    }

    // The default bindings of the golden configuration file, one action per
    // sequence: the canvas's own six commands on the canvas, every other
    // command on the main window.
    void bindings() {
        Viewer viewer(ten);
        const QStringList canvas_actions{"goto_page",       "set_single_layout",
                                         "set_grid_layout", "set_presenter_layout",
                                         "toggle_overlay",  "swap_selection_and_panning_buttons"};
        const QMap<QString, QStringList> defaults = test_support::default_keys();
        QVERIFY2(!defaults.isEmpty(), qPrintable(test_support::default_config_path()));
        // A name missing from the defaults would never match below, and the sequences of the
        // command it was meant for would be counted for the main window instead.
        for (const QString &action : canvas_actions) {
            QVERIFY2(defaults.contains(action), qPrintable(action));
        }
        QStringList main_window;
        QStringList canvas;
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            // A command without any sequence would add nothing to either list, so the final
            // comparison could not notice it.
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
            for (const QString &text : it.value()) {
                // Parsed here by Qt alone, not by the program's parser.
                const QString portable = QKeySequence(text, QKeySequence::PortableText)
                                             .toString(QKeySequence::PortableText);
                QVERIFY2(!portable.isEmpty(), qPrintable(it.key() + ": " + text));
                (canvas_actions.contains(it.key()) ? canvas : main_window) << portable;
            }
        }
        // Collects one string per action. Because shortcut() returns only an action's primary
        // sequence, a command with two keys matches only if it is registered as two actions, and
        // an action without a shortcut shows up as an extra empty string.
        auto shortcuts = [](QWidget *widget) {
            QStringList list;
            for (QAction *action : widget->actions()) {
                list << action->shortcut().toString(QKeySequence::PortableText);
            }
            list.sort();
            return list;
        };
        // Both sides are sorted, so the order of registration is irrelevant, while a missing,
        // additional or doubled sequence still makes the lists differ.
        main_window.sort();
        canvas.sort();
        QCOMPARE(shortcuts(&viewer), main_window);
        QCOMPARE(shortcuts(viewer.get_canvas()), canvas);
    }

    void key_sequences_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed");  // portable text, empty when nothing fires
        QTest::newRow("plain") << "PgDown"
                               << "PgDown";
        QTest::newRow("modifiers") << "Ctrl+Shift+N"
                                   << "Ctrl+Shift+N";
        QTest::newRow("four strokes") << "W,E,E,E"
                                      << "W, E, E, E";
        QTest::newRow("a sign") << "+"
                                << "+";
        // One unreadable stroke voids the whole sequence: "W,Foo" must give nothing at all rather
        // than a shortcut on W alone.
        QTest::newRow("unknown key") << "Foo" << QString();
        QTest::newRow("unknown key with a modifier") << "Shift+Foo" << QString();
        QTest::newRow("unknown second stroke") << "W,Foo" << QString();
        QTest::newRow("dangling modifier") << "Ctrl+" << QString();
        QTest::newRow("empty") << "" << QString();
    }

    void key_sequences() {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const QKeySequence sequence = parse_key_sequence(text);
        QCOMPARE(sequence.toString(QKeySequence::PortableText), parsed);
        // The text alone is not enough: a sequence could print as nothing and still hold a stroke,
        // so emptiness is compared separately.
        QCOMPARE(sequence.isEmpty(), parsed.isEmpty());
    }

    // Each row gives the zero-based start page, the keys, and the state expected after the last
    // key. Rotation counts quarter turns to the right and wraps at four, so one turn to the left
    // is 3.
    void commands_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("inverted");

        QTest::newRow("page down") << 0 << "PgDown" << 1 << 0 << false;
        QTest::newRow("page down at the end") << 9 << "PgDown" << 9 << 0 << false;
        QTest::newRow("page up") << 3 << "PgUp" << 2 << 0 << false;
        QTest::newRow("page up at the start") << 0 << "PgUp" << 0 << 0 << false;
        // Outside the grid every scroll command turns one page.
        QTest::newRow("half screen down") << 0 << "Ctrl+D" << 1 << 0 << false;
        QTest::newRow("half screen up") << 4 << "Ctrl+U" << 3 << 0 << false;
        // Two different keys bound to the same command are typed one after the other, so both must
        // work to get from page 0 to page 2.
        QTest::newRow("screen down") << 0 << "Space Ctrl+F" << 2 << 0 << false;
        QTest::newRow("screen up") << 4 << "Backspace Ctrl+B" << 2 << 0 << false;
        QTest::newRow("smooth down") << 0 << "Down J" << 2 << 0 << false;
        QTest::newRow("smooth up") << 4 << "Up K" << 2 << 0 << false;
        QTest::newRow("smooth right") << 0 << "Right L" << 2 << 0 << false;
        QTest::newRow("smooth left") << 4 << "Left H" << 2 << 0 << false;
        QTest::newRow("bottom") << 2 << "End" << 9 << 0 << false;
        QTest::newRow("bottom, second key") << 2 << "Shift+G" << 9 << 0 << false;
        QTest::newRow("top") << 6 << "Home" << 0 << 0 << false;
        QTest::newRow("top, second key") << 6 << "G" << 0 << 0 << false;
        QTest::newRow("top records a jump") << 6 << "G Ctrl+O" << 6 << 0 << false;
        QTest::newRow("back and forth") << 2 << "End Ctrl+O Ctrl+I" << 9 << 0 << false;
        // Traced by page: 2, End to 9, Alt+Left to 2, Alt+Right to 9, Alt+Left to 2.
        QTest::newRow("back and forth, second keys")
            << 2 << "End Alt+Left Alt+Right Alt+Left" << 2 << 0 << false;
        QTest::newRow("nothing ahead") << 2 << "End Ctrl+I" << 9 << 0 << false;
        // Paging goes from 2 to 4 and Ctrl+O finds no recorded jump, so the page stays at 4. In
        // the next row M records page 2 first, and the same Ctrl+O returns there.
        QTest::newRow("paging records nothing") << 2 << "PgDown PgDown Ctrl+O" << 4 << 0 << false;
        QTest::newRow("mark jump") << 2 << "M PgDown PgDown Ctrl+O" << 2 << 0 << false;
        QTest::newRow("grid commands do nothing here") << 3 << "= + - Z ] [ } {" << 3 << 0 << false;
        QTest::newRow("hit keys without a search")
            << 3 << "N Shift+N Ctrl+N Ctrl+Shift+N" << 3 << 0 << false;
        QTest::newRow("rotate right") << 3 << "." << 3 << 1 << false;
        QTest::newRow("rotate left") << 3 << "," << 3 << 3 << false;
        QTest::newRow("four quarter turns") << 0 << ". . . ." << 0 << 0 << false;
        QTest::newRow("invert") << 0 << "I" << 0 << 0 << true;
        QTest::newRow("invert twice") << 0 << "I I" << 0 << 0 << false;
    }

    void commands() {
        QFETCH(int, start);
        QFETCH(QString, keys);
        QFETCH(int, page);
        QFETCH(int, rotation);
        QFETCH(bool, inverted);

        Viewer viewer(ten);
        QVERIFY(show_active(&viewer));
        // The start page is set through the layout rather than by keys, and checked at once, so a
        // wrong result later can be blamed on the typed keys.
        viewer.get_canvas()->get_layout()->scroll_page(start, false);
        QCOMPARE(page_of(&viewer), start);

        press(&viewer, keys);
        QCOMPARE(page_of(&viewer), page);
        QCOMPARE(viewer.get_res()->get_rotation(), rotation);
        QCOMPARE(viewer.get_res()->are_colors_inverted(), inverted);
        // The progress bar counts from one: on page 9 it must show 10.
        QCOMPARE(ViewerProbe::progress_bar(viewer).value(), page + 1);
    }

    void fullscreen_data() {
        QTest::addColumn<bool>("start_fullscreen");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("expected");

        QTest::newRow("enter") << false << int(Qt::WindowNoState) << "F"
                               << int(Qt::WindowFullScreen);
        QTest::newRow("enter and leave")
            << false << int(Qt::WindowNoState) << "F F" << int(Qt::WindowNoState);
        QTest::newRow("maximized stays") << false << int(Qt::WindowMaximized) << "F"
                                         << int(Qt::WindowMaximized | Qt::WindowFullScreen);
        // A state of -1 leaves the window state alone, so that the start option by itself decides
        // it.
        QTest::newRow("started in full screen") << true << -1 << "" << int(Qt::WindowFullScreen);
        QTest::newRow("started in full screen, leave")
            << true << -1 << "F" << int(Qt::WindowNoState);
    }

    void fullscreen() {
        QFETCH(bool, start_fullscreen);
        QFETCH(int, state);
        QFETCH(QString, keys);
        QFETCH(int, expected);

        StartOptions options;
        options.fullscreen = start_fullscreen;
        Viewer viewer(ten, options);
        if (state >= 0) {
            // Set before the window is shown. For the maximized row, F must add the full-screen
            // flag and keep the maximized one.
            viewer.setWindowState(Qt::WindowStates(state));
        }
        QVERIFY(show_active(&viewer));
        press(&viewer, keys);
        QCOMPARE(int(viewer.windowState()), expected);
    }

    void toggle_overlay() {
        Viewer viewer(ten);
        QVERIFY(show_active(&viewer));
        auto *overlay =
            viewer.get_canvas()->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(overlay);
        // isHidden reports whether the label itself was hidden, regardless of whether its parents
        // are visible.
        QVERIFY(!overlay->isHidden());
        press(&viewer, "T");
        QVERIFY(overlay->isHidden());
        press(&viewer, "T");
        QVERIFY(!overlay->isHidden());
    }

    void copy_to_clipboard() {
        Viewer viewer(hello);
        QVERIFY(show_active(&viewer));
        QClipboard *clipboard = QApplication::clipboard();

        // The known text proves that Ctrl+C without a selection really writes to the clipboard: it
        // must replace "before" with an empty text, not leave it there.
        clipboard->setText("before");
        press(&viewer, "Ctrl+C");
        QCOMPARE(clipboard->text(), QString());

        // The text model arrives with the first render of the page.
        Canvas *canvas = viewer.get_canvas();
        // Waits with the event loop running. Without it the double click could come before there
        // is any text to select.
        QTRY_VERIFY(viewer.get_res()->get_text(0) != nullptr);

        // Where the single layout puts the 600 x 800 page in the canvas.
        const double w = canvas->width();
        const double h = canvas->height();
        const double aspect = 600.0 / 800.0;
        double scale, x0, y0;
        // A canvas wider than the page's shape is limited by its height, otherwise by its width.
        // At 1000 x 800 the page is 600 pixels wide, the scale is 1 and x0 is 200. At 600 x 1000
        // the page is 800 high and y0 is 100.
        if (w / h > aspect) {
            scale = int(aspect * h) / 600.0;
            x0 = int(w - int(aspect * h)) / 2;
            y0 = 0;
        } else {
            scale = w / 600.0;
            x0 = 0;
            y0 = int(h - int(w / aspect + 0.5)) / 2;
        }
        // Maps the centre of the word from page points to canvas pixels: scale first, then add the
        // margin beside or above the page.
        const QPoint word(int(x0 + hello_box.center().x() * scale),
                          int(y0 + hello_box.center().y() * scale));
        QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, word);
        press(&viewer, "Ctrl+C");
        QCOMPARE(clipboard->text(), QString("hello"));
    }

    void quit_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("Q") << "Q" << 0;
        QTest::newRow("W,E,E,E") << "W,E,E,E" << 0;
        // An incomplete sequence must not quit, so the loop runs until the guard ends it with 99.
        QTest::newRow("three strokes of four") << "W,E,E" << 99;
    }

    void quit() {
        QFETCH(QString, keys);
        QFETCH(int, exit_code);

        Viewer viewer(ten);
        QVERIFY(show_active(&viewer));
        // The application's own loop, as the entry point runs it: quit must
        // end exactly this call with its code. 99 comes only from the guard.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        // The keys are typed from inside the running loop, because a quit requested before exec()
        // starts would have no effect. Capturing by reference is sound here, since exec() blocks
        // while the locals are alive.
        QTimer::singleShot(0, &viewer, [&] {
            // Started just before typing, so the two seconds do not include the time needed to
            // enter the loop.
            guard.start(2000);
            press(&viewer, keys);
        });
        QCOMPARE(QCoreApplication::exec(), exit_code);
        // An unfinished sequence stays pending in the application's shortcut
        // map and would swallow the next test's first key; an unbound key
        // ends it.
        press(&viewer, "F12");
    }
};

MORVALEN_TEST(TestViewerCommands)

#include "test_viewer_commands.moc"
