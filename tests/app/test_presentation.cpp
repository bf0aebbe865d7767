#include "../document/ResourceManagerProbe.h"
#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "panels/BeamerWindow.h"
#include "view/Canvas.h"
#include "view/Layout.h"
#include "view/SingleLayout.h"

#include "PdfBuilder.h"
#include "test_main.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

namespace {

using test_support::show_active;

// Types key sequences as the configuration writes them, one stroke each,
// separated by blanks.
void press(QWidget *window, const QString &keys) {
    for (const QString &text : keys.split(' ', Qt::SkipEmptyParts)) {
        const QKeySequence sequence(text, QKeySequence::PortableText);
        QVERIFY2(sequence.count() == 1, qPrintable(text));
        const int combination = sequence[0];
        QTest::keyClick(window, Qt::Key(combination & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(combination & Qt::KeyboardModifierMask));
    }
}

int page_of(Viewer *viewer) {
    return viewer->get_canvas()->get_layout()->get_page();
}

int beamer_page(Viewer *viewer) {
    return viewer->get_beamer()->get_layout()->get_page();
}

QProgressBar *progress_bar(Viewer *viewer) {
    return viewer->findChild<QProgressBar *>();
}

QString overlay_text(Viewer *viewer) {
    auto *overlay =
        viewer->get_canvas()->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    return overlay ? overlay->text() : QString();
}

// Where a single layout draws a page of `aspect` in a window of this size.
QRect page_rect(const QWidget *window, double aspect) {
    const int w = window->width();
    const int h = window->height();
    if (float(w) / h > float(aspect)) {
        const int pw = int(float(aspect) * h);
        return QRect((w - pw) / 2, 0, pw, h);
    }
    const int ph = int(w / float(aspect) + 0.5f);
    return QRect(0, (h - ph) / 2, w, ph);
}

QStringList shortcuts(const QWidget *widget) {
    QStringList list;
    for (QAction *action : widget->actions()) {
        list << action->shortcut().toString(QKeySequence::PortableText);
    }
    return list;
}

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *target) { target->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

}  // namespace

// A presentation through the real windows: the main window in the presenter
// layout and the presentation window beside it, driven by keys, wheel and
// mouse as a presenter would.
class TestPresentation : public QObject {
    Q_OBJECT

    QString twelve;
    QString linked;  // page 0 links its top left quarter to page 3

private slots:
    void initTestCase() {
        const QString dir = test_support::scratch_dir();
        twelve = PdfBuilder::numbered(12).write(dir + "/presentation_twelve.pdf");
        QVERIFY(!twelve.isEmpty());
        PdfBuilder pdf;
        pdf.page(600, 800).link_goto(QRectF(0, 0, 300, 400), 3, 0, 0);
        for (int i = 0; i < 5; i++) {
            pdf.page(600, 800);
        }
        linked = pdf.write(dir + "/presentation_linked.pdf");
        QVERIFY(!linked.isEmpty());
    }

    // Every command works in the presentation window too.
    void keys_bound_on_the_presentation_window() {
        Viewer viewer(twelve);
        BeamerWindow *beamer = viewer.get_beamer();
        QVERIFY(beamer->isWindow());
        QVERIFY(beamer->isHidden());
        QCOMPARE(shortcuts(beamer), shortcuts(&viewer) + shortcuts(viewer.get_canvas()));
    }

    // Started in the presenter layout, the window comes up with its
    // presentation window, both on the start page.
    void starts_presenting() {
        test_support::ScopedSetting layout("Settings/default_layout", "presenter");
        StartOptions options;
        options.start_page = 6;
        Viewer viewer(twelve, options);
        QVERIFY(viewer.get_beamer()->isVisible());
        QVERIFY(show_active(&viewer));
        QVERIFY(progress_bar(&viewer)->isVisible());
        QCOMPARE(page_of(&viewer), 6);
        QCOMPARE(beamer_page(&viewer), 6);
        QVERIFY(viewer.get_canvas()->get_layout()->page_visible(7));
    }

    void presenter_shows_the_window_data() {
        QTest::addColumn<QString>("leave");
        QTest::newRow("single layout") << "1";
        QTest::newRow("single layout, from the presentation window") << "beamer 1";
        QTest::newRow("grid layout") << "2";
        QTest::newRow("grid layout, from the presentation window") << "beamer 2";
    }

    // Key 3 shows the presentation window on the current page and the
    // progress bar; the window follows the main view; 1 or 2 hides both.
    void presenter_shows_the_window() {
        QFETCH(QString, leave);
        Viewer viewer(twelve);
        QVERIFY(show_active(&viewer));
        BeamerWindow *beamer = viewer.get_beamer();
        press(&viewer, "PgDown PgDown PgDown PgDown");
        QCOMPARE(page_of(&viewer), 4);
        QVERIFY(progress_bar(&viewer)->isHidden());

        press(&viewer, "3");
        QVERIFY(beamer->isVisible());
        QCOMPARE(beamer_page(&viewer), 4);
        QVERIFY(progress_bar(&viewer)->isVisible());
        QCOMPARE(progress_bar(&viewer)->value(), 5);
        // The presenter shows the next page beside the slide.
        QVERIFY(viewer.get_canvas()->get_layout()->page_visible(5));

        press(&viewer, "PgDown");
        QCOMPARE(page_of(&viewer), 5);
        QCOMPARE(beamer_page(&viewer), 5);
        QCOMPARE(progress_bar(&viewer)->value(), 6);

        if (leave.startsWith("beamer")) {
            QVERIFY(show_active(beamer));
            press(beamer, leave.section(' ', 1));
        } else {
            press(&viewer, leave);
        }
        QVERIFY(beamer->isHidden());
        QVERIFY(progress_bar(&viewer)->isHidden());
        QCOMPARE(page_of(&viewer), 5);
        // The grid knows what it shows once it has painted.
        QTRY_VERIFY(!viewer.get_canvas()->get_layout()->page_visible(6));
    }

    // X freezes: the presenter pages on, the audience keeps its page, the
    // overlay tells which; X again brings the window to the main page.
    void freeze() {
        Viewer viewer(twelve);
        QVERIFY(show_active(&viewer));
        press(&viewer, "3 X PgDown PgDown");
        QVERIFY(viewer.get_beamer()->is_frozen());
        QCOMPARE(page_of(&viewer), 2);
        QCOMPARE(beamer_page(&viewer), 0);
        QCOMPARE(overlay_text(&viewer), QString("Frozen: 1, Page 3/12"));

        press(&viewer, "X");
        QVERIFY(!viewer.get_beamer()->is_frozen());
        QCOMPARE(beamer_page(&viewer), 2);
        QCOMPARE(overlay_text(&viewer), QString("Page 3/12"));
        press(&viewer, "PgDown");
        QCOMPARE(beamer_page(&viewer), 3);

        // A frozen window stays where it is when the presenter layout is
        // chosen again.
        press(&viewer, "X 1 PgDown 3");
        QCOMPARE(page_of(&viewer), 4);
        QCOMPARE(beamer_page(&viewer), 3);
        QCOMPARE(overlay_text(&viewer), QString("Frozen: 4, Page 5/12"));
    }

    void wheel_over_the_window_data() {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<int>("page");
        QTest::newRow("a notch away: one page back")
            << Qt::KeyboardModifiers() << QPoint(0, 120) << 4;
        QTest::newRow("a notch toward") << Qt::KeyboardModifiers() << QPoint(0, -120) << 6;
        QTest::newRow("shift") << Qt::KeyboardModifiers(Qt::ShiftModifier) << QPoint(0, 120) << 5;
        QTest::newRow("control") << Qt::KeyboardModifiers(Qt::ControlModifier) << QPoint(0, 120)
                                 << 5;
    }

    // The wheel over the presentation window moves the main view, which the
    // window then follows.
    void wheel_over_the_window() {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QPoint, delta);
        QFETCH(int, page);
        Viewer viewer(twelve);
        QVERIFY(show_active(&viewer));
        press(&viewer, "3");
        viewer.get_canvas()->get_layout()->scroll_page(5, false);
        BeamerWindow *beamer = viewer.get_beamer();
        QVERIFY(show_active(beamer));
        const Qt::Key key = modifiers == Qt::ControlModifier ? Qt::Key_Control : Qt::Key_Shift;
        if (modifiers != Qt::NoModifier) {
            QTest::keyPress(beamer->windowHandle(), key, modifiers);
        }
        const QPoint pos(beamer->width() / 2, beamer->height() / 2);
        QWheelEvent event(pos, beamer->mapToGlobal(pos), QPoint(), delta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(beamer, &event);
        if (modifiers != Qt::NoModifier) {
            QTest::keyRelease(beamer->windowHandle(), key, Qt::NoModifier);
        }
        QCOMPARE(page_of(&viewer), page);
        QCOMPARE(beamer_page(&viewer), page);
    }

    // A link clicked in the presentation window moves both windows.
    void link_in_the_window() {
        Viewer viewer(linked);
        QVERIFY(show_active(&viewer));
        press(&viewer, "3");
        BeamerWindow *beamer = viewer.get_beamer();
        QVERIFY(QTest::qWaitForWindowExposed(beamer));
        QTRY_VERIFY_WITH_TIMEOUT(viewer.get_res()->get_links(0) != nullptr, 20000);
        const QRect page = page_rect(beamer, 600.0 / 800);
        const QPoint on_link = page.topLeft() + QPoint(page.width() / 4, page.height() / 4);
        QTest::mouseClick(beamer->windowHandle(), Qt::LeftButton, Qt::NoModifier, on_link);
        QCOMPARE(beamer_page(&viewer), 3);
        QCOMPARE(page_of(&viewer), 3);
        QCOMPARE(progress_bar(&viewer)->value(), 4);
        QCOMPARE(overlay_text(&viewer), QString("Page 4/6"));
        // The jump is recorded: back returns both.
        press(&viewer, "Ctrl+O");
        QCOMPARE(page_of(&viewer), 0);
        QCOMPARE(beamer_page(&viewer), 0);
    }

    // F toggles the window it is pressed in, and only that one.
    void fullscreen_in_the_window() {
        Viewer viewer(twelve);
        QVERIFY(show_active(&viewer));
        press(&viewer, "3");
        BeamerWindow *beamer = viewer.get_beamer();
        QVERIFY(show_active(beamer));
        press(beamer, "F");
        QVERIFY(beamer->isFullScreen());
        QVERIFY(!viewer.isFullScreen());
        press(beamer, "F");
        QVERIFY(!beamer->isFullScreen());
        QVERIFY(show_active(&viewer));
        press(&viewer, "F");
        QVERIFY(viewer.isFullScreen());
        QVERIFY(!beamer->isFullScreen());
    }

    void commands_repaint_the_window_data() {
        QTest::addColumn<QString>("keys");
        QTest::newRow("invert colours") << "I";
        QTest::newRow("rotate") << ".";
    }

    // What the audience sees changes with the colours and the rotation, with
    // no page turn to repaint it.
    void commands_repaint_the_window() {
        QFETCH(QString, keys);
        Viewer viewer(twelve);
        QVERIFY(show_active(&viewer));
        press(&viewer, "3");
        BeamerWindow *beamer = viewer.get_beamer();
        QVERIFY(QTest::qWaitForWindowExposed(beamer));
        // Once the render thread has stopped and its announcements are
        // through, only a command can repaint.
        ResourceManagerProbe::stop_worker(*viewer.get_res());
        auto settle = [] {
            for (int i = 0; i < 5; i++) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
        };
        settle();
        PaintCounter counter(beamer);
        // The overlay belongs to the main window alone.
        press(&viewer, "T");
        settle();
        QCOMPARE(counter.paints, 0);
        press(&viewer, keys);
        QTRY_VERIFY(counter.paints > 0);
    }

    // Closing the window from the window manager only hides it; the
    // presenter stays, and 3 brings the window back.
    void closed_from_the_window_manager() {
        Viewer viewer(twelve);
        QVERIFY(show_active(&viewer));
        press(&viewer, "3 PgDown");
        BeamerWindow *beamer = viewer.get_beamer();
        QVERIFY(QTest::qWaitForWindowExposed(beamer));
        QVERIFY(beamer->windowHandle()->close());
        QVERIFY(beamer->isHidden());
        QVERIFY(viewer.isVisible());
        QVERIFY(viewer.get_canvas()->get_layout()->page_visible(2));
        press(&viewer, "PgDown");
        // Hidden, it does not follow; shown again, it comes to the page.
        QCOMPARE(beamer_page(&viewer), 1);
        press(&viewer, "3");
        QVERIFY(beamer->isVisible());
        QCOMPARE(beamer_page(&viewer), 2);
    }

    // The window's images live in slot 0, which the single layout shares: a
    // closed window releases them while the presenter is active, a switch to
    // the single layout keeps them for it. The presenter's own slots go when
    // it is left.
    void images_released() {
        Viewer viewer(twelve);
        QVERIFY(show_active(&viewer));
        ResourceManager &res = *viewer.get_res();
        press(&viewer, "3 PgDown");
        BeamerWindow *beamer = viewer.get_beamer();
        QVERIFY(QTest::qWaitForWindowExposed(beamer));
        auto has = [&](int slot, int page) {
            const std::set<int> pages = ResourceManagerProbe::rendered(res, slot);
            return pages.count(page) == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(has(0, 1) && has(1, 1) && has(2, 2), 20000);
        // From here the test alone changes the images.
        ResourceManagerProbe::stop_worker(res);

        press(&viewer, "1");
        QVERIFY(beamer->isHidden());
        QVERIFY(has(0, 1));
        QVERIFY(ResourceManagerProbe::rendered(res, 1).empty());
        QVERIFY(ResourceManagerProbe::rendered(res, 2).empty());

        press(&viewer, "3");
        QVERIFY(beamer->isVisible());
        QVERIFY(beamer->windowHandle()->close());
        QVERIFY(ResourceManagerProbe::rendered(res, 0).empty());
        QCOMPARE(ResourceManagerProbe::center_page(res), 1);
    }

    // A reload that shortens the document keeps the window inside it.
    void reload_clamps_the_window() {
        Viewer viewer(twelve);
        QVERIFY(show_active(&viewer));
        press(&viewer, "3 End");
        QCOMPARE(beamer_page(&viewer), 11);
        viewer.open(
            PdfBuilder::numbered(5).write(test_support::scratch_dir() + "/presentation_five.pdf"));
        // Opened in the background.
        QTRY_COMPARE_WITH_TIMEOUT(page_of(&viewer), 4, 20000);
        QCOMPARE(beamer_page(&viewer), 4);
    }
};

MORVALEN_TEST(TestPresentation)

#include "test_presentation.moc"
