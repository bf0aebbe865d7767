/*
 * Tests the canvas widget as a user meets it: clicks, drags, wheel turns and keys go in, and the
 * page, clipboard, cursor, signals or pixels are checked. Most tests build a `CanvasHost` over a
 * freshly written PDF, check that its window is exposed and then send input through that window.
 * Tests that depend on links, text or images first wait for the render thread, and those about
 * missing images or queued requests stop it. Pages are counted from 0 in the code but from 1 in
 * the field and the overlay, so page 2 reads "3".
 */
#include "../document/ResourceManagerProbe.h"
#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/GotoLine.h"
#include "view/Layout.h"

#include <QApplication>
#include <QClipboard>
#include <QIntValidator>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

using view_test::CanvasHost;

namespace {

// Counts the paint events of the widget it is installed on as an event filter. It returns false,
// so the widget still receives every event and paints as usual.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            paints++;
        }
        return false;
    }
};

QString numbered_fixture() {
    return view_test::write_pdf(PdfBuilder::numbered(12), "canvas-twelve.pdf");
}

// "hello world" in Courier at 20 pt on the baseline y = 300.
QString text_fixture(QVector<PdfBuilder::Word> *words) {
    PdfBuilder pdf;
    // Page and view are both 600 by 800 where this fixture is used, so the word boxes handed back
    // serve directly as mouse positions: index 0 is "hello", index 1 "world".
    pdf.page(600, 800).text(100, 300, 20, "hello world", PdfFont::Courier);
    *words = pdf.words(0);
    return view_test::write_pdf(pdf, "canvas-text.pdf");
}

// Delivers a mouse event to the canvas synchronously, past the window and the toolkit's click
// counting. `held` is the button state after the event: it includes the button on a press and
// leaves it out on a release.
void send_mouse(Canvas *canvas, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                Qt::MouseButtons held) {
    QMouseEvent event(type, pos, canvas->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
}

}  // namespace

// Each slot with a `_data` partner runs once per row of that table. Every run builds its own
// canvas, so page, zoom and button roles do not carry over between tests; the clipboard does,
// which is why `init` resets it.
class TestCanvas : public QObject {
    Q_OBJECT

private slots:
    void init();
    void synchronize_editor_data();
    void synchronize_editor();
    void synchronize_editor_without_document();
    void link_click_data();
    void link_click();
    void selection_data();
    void selection();
    void wheel_data();
    void wheel();
    void page_number_field();
    void page_overlay();
    void pointer_shapes();
    void drag_wraps_pointer_data();
    void drag_wraps_pointer();
    void repaint_on_page_rendered();
    void first_frame_holds_back_the_rest();
    void paint_tells_a_blank_page();
    void background_data();
    void background();
    void reload_clamps_and_limits_field();
    void rendered_page_reaches_the_canvas();
};

// Runs before every test and every data row. With a known old text in the primary selection, a
// test that expects an empty or new selection fails if the canvas never wrote one.
void TestCanvas::init() {
    QGuiApplication::clipboard()->setText("stale", QClipboard::Selection);
}

void TestCanvas::synchronize_editor_data() {
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("emitted");
    QTest::newRow("control") << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    // Only control alone counts; a further modifier must suppress the signal.
    QTest::newRow("control and shift")
        << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("none") << Qt::KeyboardModifiers() << false;
}

// A page of 502 by 1003 points in 600 by 500 pixels is drawn 250 wide at
// x = 175, so the pixel (225, 100) is the page point (100.4, 200.6).
void TestCanvas::synchronize_editor() {
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, emitted);
    PdfBuilder pdf;
    pdf.page(600, 800);
    pdf.page(502, 1003);
    CanvasHost host(view_test::write_pdf(pdf, "correlate.pdf"), QSize(600, 500));
    QVERIFY(host.exposed);
    // Moves to the second page, so that the page number in the signal differs from the one a
    // canvas starts with.
    host.layout()->scroll_page(1, false);
    QSignalSpy spy(host.canvas.get(), SIGNAL(synchronize_editor(int, int, int)));
    QTest::mouseClick(host.window(), Qt::LeftButton, modifiers, QPoint(225, 100));
    if (emitted) {
        QCOMPARE(spy.count(), 1);
        // The coordinates are rounded to the nearest point, not cut off: 50 of 250 pixels across
        // 502 points is 100.4, sent as 100, and 100 of 500 pixels down 1003 points is 200.6, sent
        // as 201.
        QCOMPARE(spy[0], (QList<QVariant>{1, 100, 201}));
    } else {
        QCOMPARE(spy.count(), 0);
    }
}

// The same control click that emits on a page must stay silent, and must not crash, when there is
// no page under it.
void TestCanvas::synchronize_editor_without_document() {
    CanvasHost host(QString(), QSize(600, 500));
    QVERIFY(host.exposed);
    QSignalSpy spy(host.canvas.get(), SIGNAL(synchronize_editor(int, int, int)));
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::ControlModifier, QPoint(225, 100));
    QCOMPARE(spy.count(), 0);
}

void TestCanvas::link_click_data() {
    QTest::addColumn<int>("move");
    QTest::addColumn<int>("expected");
    QTest::newRow("still") << 0 << 3;
    // A single pixel of movement between press and release makes the gesture a selection, so the
    // link is not followed and the view stays on page 0.
    QTest::newRow("one pixel") << 1 << 0;
}

// Default buttons: the left button follows links and selects text.
void TestCanvas::link_click() {
    QFETCH(int, move);
    QFETCH(int, expected);
    PdfBuilder pdf;
    // The link covers x 100 to 300 and y 100 to 150, and the press at (200, 125) hits its centre.
    // It leads to page 3, which is why three more pages are added below.
    pdf.page(600, 800).link_goto(QRectF(100, 100, 200, 50), 3, 0, 0);
    for (int i = 0; i < 3; i++) {
        pdf.page(600, 800);
    }
    CanvasHost host(view_test::write_pdf(pdf, "canvas-link.pdf"), QSize(600, 800));
    QVERIFY(host.exposed);
    // Links arrive only after the first image of the page. A click sent earlier would find no link
    // and leave the view on page 0.
    QVERIFY(view_test::wait_for_page_data(host.res(), 0));
    const QPoint press(200, 125);
    QTest::mousePress(host.window(), Qt::LeftButton, Qt::NoModifier, press);
    if (move) {
        QTest::mouseMove(host.window(), press + QPoint(move, 0));
    }
    QTest::mouseRelease(host.window(), Qt::LeftButton, Qt::NoModifier, press + QPoint(move, 0));
    QCOMPARE(host.layout()->get_page(), expected);
    // The release hands the selection, empty here, to the primary selection.
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QString());
}

void TestCanvas::selection_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("expected");
    QTest::newRow("drag") << "drag"
                          << "hello world";
    QTest::newRow("double click") << "double"
                                  << "world";
    QTest::newRow("triple click") << "triple"
                                  << "hello world";
}

void TestCanvas::selection() {
    QFETCH(QString, gesture);
    QFETCH(QString, expected);
    QVector<PdfBuilder::Word> words;
    CanvasHost host(text_fixture(&words), QSize(600, 800));
    QVERIFY(host.exposed);
    QVERIFY(view_test::wait_for_page_data(host.res(), 0));
    // Scale 1: pixels are page points.
    const QRectF hello = words[0].box;
    const QRectF world = words[1].box;
    // Both ends lie two pixels inside the outer edges of the words, so that rounding to whole
    // pixels cannot put them beside the text.
    const QPoint start(hello.left() + 2, hello.center().y());
    const QPoint end(world.right() - 2, world.center().y());
    const QPoint on_world = world.center().toPoint();
    if (gesture == "drag") {
        QTest::mousePress(host.window(), Qt::LeftButton, Qt::NoModifier, start);
        // A stop halfway makes the drag arrive as several moves, so the selection has to grow from
        // the press point and not from the previous move.
        QTest::mouseMove(host.window(), (start + end) / 2);
        QTest::mouseMove(host.window(), end);
        QTest::mouseRelease(host.window(), Qt::LeftButton, Qt::NoModifier, end);
    } else {
        QTest::mouseDClick(host.window(), Qt::LeftButton, Qt::NoModifier, on_world);
        // The third click builds on the double click just sent, which had selected "world"; the
        // extra press widens that to the whole line.
        if (gesture == "triple") {
            // Straight to the widget: through the window, the toolkit would
            // turn a quick third press into another double click.
            send_mouse(host.canvas.get(), QEvent::MouseButtonPress, on_world, Qt::LeftButton,
                       Qt::LeftButton);
            send_mouse(host.canvas.get(), QEvent::MouseButtonRelease, on_world, Qt::LeftButton,
                       Qt::NoButton);
        }
    }
    // The selection reaches the clipboard on release, so every gesture above has to end with one.
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), expected);
}

// The expected page is 5 - delta / factor, held within the document. With factor 120, a delta of
// 240 gives 5 - 2 = 3, and 960 would give -3 and stops at 0. A delta of 60 is less than a whole
// step and turns no page. With factor -120 the same 240 gives 5 + 2 = 7.
void TestCanvas::wheel_data() {
    QTest::addColumn<int>("factor");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("expected");
    const Qt::KeyboardModifiers none;
    // From page 5 of 12.
    QTest::newRow("two notches away") << 120 << QPoint(0, 240) << none << 3;
    QTest::newRow("one notch toward") << 120 << QPoint(0, -120) << none << 6;
    QTest::newRow("half a step") << 120 << QPoint(0, 60) << none << 5;
    QTest::newRow("beyond the start") << 120 << QPoint(0, 960) << none << 0;
    QTest::newRow("horizontal") << 120 << QPoint(240, 0) << none << 5;
    // Page 5 is expected because the turn must not page when control is held; the zoom itself is
    // not checked here.
    QTest::newRow("control zooms")
        << 120 << QPoint(0, 240) << Qt::KeyboardModifiers(Qt::ControlModifier) << 5;
    QTest::newRow("shift") << 120 << QPoint(0, 240) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                           << 5;
    QTest::newRow("factor 0 switches paging off") << 0 << QPoint(0, 240) << none << 5;
    QTest::newRow("negative factor turns round") << -120 << QPoint(0, 240) << none << 7;
}

// The modifiers come from the application's state, not from the event.
void TestCanvas::wheel() {
    QFETCH(int, factor);
    QFETCH(QPoint, delta);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, expected);
    // In place before the canvas exists, so the factor holds whether it is read at construction or
    // at the wheel event. The guard removes the setting when the test ends.
    view_test::ScopedSetting setting("Settings/mouse_wheel_factor", factor);
    CanvasHost host(numbered_fixture(), QSize(600, 800));
    QVERIFY(host.exposed);
    host.layout()->scroll_page(5, false);
    const QPoint pos(300, 400);
    // A key through the window sets the application's modifier state.
    const Qt::Key key = modifiers == Qt::ControlModifier ? Qt::Key_Control : Qt::Key_Shift;
    if (modifiers != Qt::NoModifier) {
        QTest::keyPress(host.window(), key, modifiers);
    }
    // Makes sure the key press really changed the application's state; otherwise the control and
    // shift rows would test a plain wheel turn.
    QCOMPARE(QGuiApplication::keyboardModifiers(), modifiers);
    // The event itself carries no modifier in any row, so a canvas that looked at the event
    // instead of the application would turn pages in the control and shift rows and fail.
    QWheelEvent event(pos, host.canvas->mapToGlobal(pos), QPoint(), delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(host.canvas.get(), &event);
    if (modifiers != Qt::NoModifier) {
        // Released before the comparison below, because a failing QCOMPARE leaves the function at
        // once and the modifier would stay set for later tests.
        QTest::keyRelease(host.window(), key, Qt::NoModifier);
    }
    QCOMPARE(host.layout()->get_page(), expected);
}

// Follows the page number field through one use: opened by key, filled with the current page,
// accepted with Return, then opened again with a number out of range. The window has to be active
// first, or the focus checks cannot hold.
void TestCanvas::page_number_field() {
    CanvasHost host(numbered_fixture(), QSize(600, 800));
    QVERIFY(host.exposed);
    host.canvas->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.canvas.get()));
    GotoLine *field = host.canvas->findChild<GotoLine *>();
    QVERIFY(field);
    QVERIFY(field->isHidden());
    host.layout()->scroll_page(2, false);

    QTest::keyClick(host.canvas.get(), Qt::Key_G, Qt::ControlModifier);
    QVERIFY(field->isVisible());
    QVERIFY(field->hasFocus());
    QCOMPARE(field->text(), QString("3"));
    QCOMPARE(field->selectedText(), QString("3"));
    QCOMPARE(field->geometry().bottomLeft(), host.canvas->rect().bottomLeft());
    // The old number is selected, so typing replaces it: the field reads "7", not "37", and Return
    // goes to page index 6.
    QTest::keyClicks(field, "7");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(host.layout()->get_page(), 6);
    QVERIFY(field->isHidden());
    QVERIFY(host.canvas->hasFocus());
    // A jump: going back returns to the page the field was opened on.
    QCOMPARE(host.res()->jump_back(host.layout()->get_page()), 2);

    // Numbers beyond the document are not accepted as typed.
    QTest::keyClick(host.canvas.get(), Qt::Key_G, Qt::ControlModifier);
    QTest::keyClicks(field, "13");
    // The document has 12 pages, so 13 is the first number too large.
    QVERIFY(!field->hasAcceptableInput());
    // Leaving the field hides it.
    host.canvas->setFocus(Qt::OtherFocusReason);
    QVERIFY(field->isHidden());
}

void TestCanvas::page_overlay() {
    CanvasHost host(numbered_fixture(), QSize(600, 800));
    QVERIFY(host.exposed);
    host.canvas->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.canvas.get()));
    QLabel *overlay = host.canvas->findChild<QLabel *>();
    QVERIFY(overlay);
    host.layout()->scroll_page(2, false);
    // The host answers a layout move with a repaint only, so the test asks for the new overlay
    // text itself.
    host.canvas->update_page_overlay();
    QCOMPARE(overlay->text(), QString("Page 3/12"));
    QCOMPARE(overlay->geometry().bottomRight(), host.canvas->rect().bottomRight());

    // The text is read again on every refresh.
    view_test::ScopedSetting text("Settings/page_overlay_text", "%1 of %2");
    host.canvas->update_page_overlay();
    QCOMPARE(overlay->text(), QString("3 of 12"));
    // The new text has a different width, so the label must be resized and moved to stay in the
    // corner.
    QCOMPARE(overlay->geometry().bottomRight(), host.canvas->rect().bottomRight());

    QVERIFY(overlay->isVisible());
    QTest::keyClick(host.canvas.get(), Qt::Key_T);
    QVERIFY(overlay->isHidden());
    QTest::keyClick(host.canvas.get(), Qt::Key_T);
    QVERIFY(overlay->isVisible());
}

// Checks the cursor in both button arrangements: at rest, hidden, after a move and while a button
// is held. The steps depend on each other, since every move must differ from the last position and
// the swap by key V lasts to the end.
void TestCanvas::pointer_shapes() {
    CanvasHost host(numbered_fixture(), QSize(600, 800));
    QVERIFY(host.exposed);
    host.canvas->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.canvas.get()));
    Canvas *canvas = host.canvas.get();
    const QPoint pos(300, 400);
    // Default roles: the right button drags, so the pointer is a text beam.
    QCOMPARE(canvas->cursor().shape(), Qt::IBeamCursor);
    // Called by name through the meta-object, so the pointer is hidden at once. The call returns
    // false if no such slot exists, which QVERIFY turns into a failure.
    QVERIFY(QMetaObject::invokeMethod(canvas, "hide_mouse_pointer"));
    QCOMPARE(canvas->cursor().shape(), Qt::BlankCursor);
    // The toolkit drops a move that does not change the position.
    QTest::mouseMove(host.window(), pos + QPoint(3, 7));
    QCOMPARE(canvas->cursor().shape(), Qt::IBeamCursor);

    QTest::mousePress(host.window(), Qt::RightButton, Qt::NoModifier, pos);
    QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(host.window(), Qt::RightButton, Qt::NoModifier, pos);
    QCOMPARE(canvas->cursor().shape(), Qt::IBeamCursor);

    // Swapped: the left button drags and the right one selects.
    QTest::keyClick(canvas, Qt::Key_V);
    QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
    QVERIFY(QMetaObject::invokeMethod(canvas, "hide_mouse_pointer"));
    QTest::mouseMove(host.window(), pos + QPoint(1, 0));
    // After hiding, the pointer must return to the shape of the current arrangement, not to the
    // text beam it had before the swap.
    QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
    QTest::mousePress(host.window(), Qt::LeftButton, Qt::NoModifier, pos);
    QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(host.window(), Qt::LeftButton, Qt::NoModifier, pos);
    QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
    QTest::mousePress(host.window(), Qt::RightButton, Qt::NoModifier, pos);
    QCOMPARE(canvas->cursor().shape(), Qt::IBeamCursor);
    QTest::mouseRelease(host.window(), Qt::RightButton, Qt::NoModifier, pos);
}

// A pointer that reaches an edge is put one pixel inside the opposite one. The columns run from 0
// to 599, so 0 leads to 598 and 599 leads to 1. Landing on the outermost pixel itself would meet
// the wrapping condition again and send the pointer straight back.
void TestCanvas::drag_wraps_pointer_data() {
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPoint>("wrapped");
    // In a view of 600 by 800 pixels.
    QTest::newRow("left edge") << QPoint(0, 400) << QPoint(598, 400);
    QTest::newRow("right edge") << QPoint(599, 400) << QPoint(1, 400);
    QTest::newRow("top edge") << QPoint(300, 0) << QPoint(300, 798);
    QTest::newRow("bottom edge") << QPoint(300, 799) << QPoint(300, 1);
}

void TestCanvas::drag_wraps_pointer() {
    QFETCH(QPoint, to);
    QFETCH(QPoint, wrapped);
    CanvasHost host(numbered_fixture(), QSize(600, 800));
    QVERIFY(host.exposed);
    const QPoint start(300, 400);
    // The real pointer is placed as well, since the result is read from QCursor and not from the
    // events sent.
    QCursor::setPos(host.canvas->mapToGlobal(start));
    QTest::mousePress(host.window(), Qt::RightButton, Qt::NoModifier, start);
    QTest::mouseMove(host.window(), to);
    // Polled, because the window system may report the new pointer position with a delay.
    QTRY_COMPARE(QCursor::pos(), host.canvas->mapToGlobal(wrapped));
    QTest::mouseRelease(host.window(), Qt::RightButton, Qt::NoModifier, wrapped);
}

void TestCanvas::repaint_on_page_rendered() {
    CanvasHost host(numbered_fixture(), QSize(600, 800));
    QVERIFY(host.exposed);
    host.layout()->scroll_page(4, false);
    // The pages the view asks for arrive first; their arrival paints.
    QTRY_VERIFY(ResourceManagerProbe::idle(*host.res()));
    // Flushes repaints that are already scheduled, so that the counter installed next starts from
    // a quiet canvas.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    PaintCounter counter;
    host.canvas->installEventFilter(&counter);

    // None of these is on screen: 3 and 5 are the neighbours of page 4, 11 is far away and -1 is
    // no page at all.
    for (int page : {3, 5, 11, -1}) {
        QVERIFY(QMetaObject::invokeMethod(host.canvas.get(), "page_rendered", Q_ARG(int, page)));
    }
    // A repaint asked for with update() is only a posted event. Without this flush the count would
    // be 0 even if the canvas had scheduled one.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);

    QVERIFY(QMetaObject::invokeMethod(host.canvas.get(), "page_rendered", Q_ARG(int, 4)));
    QTRY_VERIFY(counter.paints > 0);
}

// Built for the first frame, a canvas asks for the pages it shows and no
// others, and has neither the page number field nor the overlay; complete()
// adds them, and the next paint asks for the pages around.
void TestCanvas::first_frame_holds_back_the_rest() {
    ResourceManager res(numbered_fixture());
    // With no worker to take them, requests stay in the queue and can be read after each paint.
    ResourceManagerProbe::stop_worker(res);
    Canvas canvas(&res, nullptr, Canvas::Build::first_frame);
    // Laid out as the window lays it out before it is shown.
    canvas.resize(600, 800);
    // A widget that is not shown gets its resize event only later, so the layout is told the size
    // directly.
    canvas.get_layout()->resize(600, 800);
    canvas.get_layout()->scroll_page(4, false);
    // Paints the layout into an image instead of showing the canvas; rendering is what makes the
    // layout ask for pages.
    auto paint = [&] {
        QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        canvas.get_layout()->render(&painter);
    };
    // Lists the page number of every waiting request, in queue order and with repeats, so a page
    // asked for twice would show up.
    auto queued = [&] {
        std::vector<int> pages;
        for (const auto &request : ResourceManagerProbe::requests(res)) {
            pages.push_back(request.first);
        }
        return pages;
    };
    QLabel *overlay = canvas.findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(overlay);

    paint();
    QCOMPARE(queued(), std::vector<int>{4});
    QVERIFY(!canvas.findChild<GotoLine *>());
    QVERIFY(overlay->isHidden());
    QVERIFY(overlay->text().isEmpty());

    canvas.complete();
    paint();
    const std::vector<int> pages = queued();
    // Page 5 follows the shown page 4. It must be queued exactly once, next to at least one other
    // request.
    QVERIFY2(pages.size() > 1 && std::count(pages.begin(), pages.end(), 5) == 1,
             "no page around the view was asked for");
    QVERIFY(canvas.findChild<GotoLine *>());
    QVERIFY(!overlay->isHidden());
    QCOMPARE(overlay->text(), QString("Page 5/12"));
}

// The window completes itself after a paint that shows the pages, not after
// one that drew a page still without an image.
void TestCanvas::paint_tells_a_blank_page() {
    CanvasHost host(numbered_fixture(), QSize(600, 800));
    QVERIFY(host.exposed);
    QTRY_VERIFY(ResourceManagerProbe::idle(*host.res()));
    // repaint() paints before it returns, unlike update(), so the flag read next belongs to this
    // very paint.
    host.canvas->repaint();
    QVERIFY(!host.canvas->last_paint_drew_blank());

    // Stopped before the jump, so that no image of page 9 can arrive between the scroll and the
    // paint.
    ResourceManagerProbe::stop_worker(*host.res());
    host.layout()->scroll_page(9, false);
    host.canvas->repaint();
    QVERIFY(host.canvas->last_paint_drew_blank());
}

void TestCanvas::background_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("opaque") << "0xFF102030" << QByteArray();
    QTest::newRow("unparsable") << "dark grey" << QByteArray("failed to parse background_color\n");
}

// Builds a canvas under each colour setting and compares all of standard error, so the valid row
// also proves that nothing is printed. The canvas is created inside the capture because the
// message comes from its constructor.
void TestCanvas::background() {
    QFETCH(QString, value);
    QFETCH(QByteArray, message);
    view_test::ScopedSetting setting("Settings/background_color", value);
    ResourceManager res(numbered_fixture());
    std::unique_ptr<Canvas> canvas;
    const QByteArray err =
        view_test::capture_stderr([&] { canvas.reset(new Canvas(&res, nullptr)); });
    QCOMPARE(err, message);
    canvas->resize(600, 400);
    if (message.isEmpty()) {
        // Beside the page, which is centred 283 pixels wide.
        QCOMPARE(canvas->grab().toImage().pixel(50, 200), qRgb(0x10, 0x20, 0x30));
    }
}

void TestCanvas::reload_clamps_and_limits_field() {
    CanvasHost host(numbered_fixture(), QSize(600, 800));
    QVERIFY(host.exposed);
    host.layout()->scroll_page(10, false);
    const QString five = view_test::write_pdf(PdfBuilder::numbered(5), "canvas-five.pdf");
    // The core has to hold the new document before the canvas reloads, because the canvas takes
    // the page count from it. Page 10 does not exist among five pages, so the view falls back to
    // the last one, index 4.
    host.res()->set_file(five);
    host.res()->load(five, QByteArray());
    host.canvas->reload(true);
    QCOMPARE(host.layout()->get_page(), 4);
    // The field's own member hides QLineEdit::validator().
    const QLineEdit *field = host.canvas->findChild<GotoLine *>();
    auto validator = qobject_cast<const QIntValidator *>(field->validator());
    QVERIFY(validator);
    // The field takes page numbers as the reader sees them, 1 to 5, while the layout's page index
    // runs from 0 to 4.
    QCOMPARE(validator->top(), 5);
    QCOMPARE(validator->bottom(), 1);

    host.canvas->set_search_visible(true);
    QVERIFY(host.layout()->get_search_visible());
    host.canvas->set_search_visible(false);
    QVERIFY(!host.layout()->get_search_visible());
}

// The page appears once the render thread has delivered it: page_rendered
// reaches the canvas.
void TestCanvas::rendered_page_reaches_the_canvas() {
    PdfBuilder pdf;
    // Blackens the upper left quarter of the page and leaves the rest white, so one point in each
    // area tells a drawn page from an empty one.
    pdf.page(600, 800).rect(QRectF(0, 0, 300, 400), Qt::black);
    CanvasHost host(view_test::write_pdf(pdf, "canvas-quarter.pdf"), QSize(500, 480));
    QVERIFY(host.exposed);
    Canvas *canvas = host.canvas.get();
    Layout *layout = canvas->get_layout();
    // The affine map from pixels to page fractions, inverted.
    const PageLocation origin = layout->get_location_at(0, 0);
    const PageLocation far = layout->get_location_at(100, 100);
    // Turns a fraction of the page into a pixel, using two samples 100 pixels apart. For a page
    // fitted 360 wide with a margin of 70, x = 0 is the fraction -70/360 and x = 100 is 30/360, so
    // 0.25 comes out as 70 + 90 = 160.
    auto pixel = [&](double fx, double fy) {
        return QPoint(qRound((fx - origin.x) * 100 / (far.x - origin.x)),
                      qRound((fy - origin.y) * 100 / (far.y - origin.y)));
    };
    const QPoint dark = pixel(0.25, 0.25);
    const QPoint light = pixel(0.75, 0.75);
    QVERIFY(canvas->rect().contains(dark));
    QVERIFY(canvas->rect().contains(light));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Grabbed anew on every poll, since the macro evaluates the whole lambda again until
            // it holds or 20 seconds pass. The wide grey limits leave room for smoothing when the
            // page is scaled.
            const QImage image = canvas->grab().toImage();
            return qGray(image.pixel(dark)) < 64 && qGray(image.pixel(light)) > 192;
        }(),
        20000);
}

// Adds the class to the registry during static initialization, before main runs. The class name is
// also the argument that selects it on the command line.
MORVALEN_TEST(TestCanvas)
#include "test_canvas.moc"
