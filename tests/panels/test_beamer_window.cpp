#include "PdfBuilder.h"
#include "test_main.h"

#include "document/ResourceManager.h"
#include "panels/BeamerWindow.h"
#include "view/SingleLayout.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

using test_support::ScopedSetting;

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Page 0 links its top left quarter to page 3; four pages 600 by 800.
QString link_fixture() {
    PdfBuilder pdf;
    pdf.page(600, 800).link_goto(QRectF(0, 0, 300, 400), 3, 0, 0);
    for (int i = 0; i < 3; i++) {
        pdf.page(600, 800);
    }
    return pdf.write(test_support::scratch_dir() + "/beamer-link.pdf");
}

// A presentation window of 800 by 400 pixels over a document core of its
// own, wired as the main window wires it to the render thread. The page is
// drawn 300 by 400 at (250, 0).
struct BeamerHost {
    explicit BeamerHost(const QString &file, bool wired = true)
        : res(new ResourceManager(file)), beamer(new BeamerWindow(res.get())) {
        if (wired) {
            QObject::connect(res.get(), &ResourceManager::page_rendered, beamer.get(),
                             &BeamerWindow::page_rendered);
        }
        beamer->resize(800, 400);
    }
    bool show() { return test_support::show_active(beamer.get()); }
    // The render thread installs a page's links after its first image.
    bool wait_for_links(int page) {
        if (res->get_page(page, 100, main_view_slot) == nullptr) {
            return false;
        }
        res->unlock_page(page);
        return QTest::qWaitFor([&] { return res->get_links(page) != nullptr; }, 20000);
    }

    std::unique_ptr<ResourceManager> res;
    std::unique_ptr<BeamerWindow> beamer;
};

}  // namespace

class TestBeamerWindow : public QObject {
    Q_OBJECT

private slots:
    void page_on_black();
    void repaints_only_for_its_page();
    void wheel_data();
    void wheel();
    void link_click_data();
    void link_click();
    void toggle_fullscreen();
    void closing_only_hides();
    void frozen();
};

// The page appears fitted and centred once the render thread has delivered
// it; around it the window is black whatever the canvas's colours are.
void TestBeamerWindow::page_on_black() {
    ScopedSetting background("Settings/background_color", "0xFF00FF00");
    ScopedSetting fullscreen("Settings/background_color_fullscreen", "0xFF00FF00");
    PdfBuilder pdf;
    pdf.page(600, 800).rect(QRectF(0, 0, 300, 400), Qt::black);
    BeamerHost host(pdf.write(test_support::scratch_dir() + "/beamer-quarter.pdf"));
    QVERIFY(host.show());
    QVERIFY(host.beamer->isWindow());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage image = host.beamer->grab().toImage();
            // Dark top left quarter, light bottom right, black beside.
            return qGray(image.pixel(300, 100)) < 64 && qGray(image.pixel(500, 300)) > 192 &&
                   image.pixel(100, 200) == qRgb(0, 0, 0) && image.pixel(700, 200) == qRgb(0, 0, 0);
        }(),
        20000);
    // A click maps onto the drawn page.
    const PageLocation loc = host.beamer->get_layout()->get_location_at(250, 0);
    QCOMPARE(loc.page, 0);
    QCOMPARE(loc.x, 0.0);
    QCOMPARE(loc.y, 0.0);
}

void TestBeamerWindow::repaints_only_for_its_page() {
    // Only the calls below announce a page.
    BeamerHost host(PdfBuilder::numbered(6).write(test_support::scratch_dir() + "/beamer-six.pdf"),
                    false);
    QVERIFY(host.show());
    host.beamer->get_layout()->scroll_page(2, false);
    QCoreApplication::processEvents();
    PaintCounter counter;
    host.beamer->installEventFilter(&counter);
    for (int page : {1, 3, -1}) {
        host.beamer->page_rendered(page);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);
    host.beamer->page_rendered(2);
    QTRY_VERIFY(counter.paints > 0);
}

void TestBeamerWindow::wheel_data() {
    QTest::addColumn<int>("factor");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("pages");  // 0: the main view is not asked to move
    const Qt::KeyboardModifiers none;
    QTest::newRow("a notch away: one page back") << 120 << QPoint(0, 120) << none << -1;
    QTest::newRow("two notches toward") << 120 << QPoint(0, -240) << none << 2;
    QTest::newRow("half a notch") << 120 << QPoint(0, 60) << none << 0;
    QTest::newRow("horizontal") << 120 << QPoint(120, 0) << none << 0;
    QTest::newRow("shift") << 120 << QPoint(0, 120) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                           << 0;
    QTest::newRow("control") << 120 << QPoint(0, 120) << Qt::KeyboardModifiers(Qt::ControlModifier)
                             << 0;
    // As on the canvas: 0 switches wheel paging off, a negative factor
    // turns it round.
    QTest::newRow("factor 0") << 0 << QPoint(0, 120) << none << 0;
    QTest::newRow("negative factor") << -120 << QPoint(0, 120) << none << 1;
}

// The wheel moves the main view, not this window; the modifiers are the
// application's, not the event's.
void TestBeamerWindow::wheel() {
    QFETCH(int, factor);
    QFETCH(QPoint, delta);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, pages);
    ScopedSetting setting("Settings/mouse_wheel_factor", factor);
    BeamerHost host(PdfBuilder::numbered(6).write(test_support::scratch_dir() + "/beamer-six.pdf"));
    QVERIFY(host.show());
    host.beamer->get_layout()->scroll_page(3, false);
    QSignalSpy spy(host.beamer.get(), &BeamerWindow::scroll_main_view);
    const Qt::Key key = modifiers == Qt::ControlModifier ? Qt::Key_Control : Qt::Key_Shift;
    QWindow *window = host.beamer->windowHandle();
    if (modifiers != Qt::NoModifier) {
        QTest::keyPress(window, key, modifiers);
    }
    QCOMPARE(QGuiApplication::keyboardModifiers(), modifiers);
    const QPoint pos(400, 200);
    QWheelEvent event(pos, host.beamer->mapToGlobal(pos), QPoint(), delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(host.beamer.get(), &event);
    if (modifiers != Qt::NoModifier) {
        QTest::keyRelease(window, key, Qt::NoModifier);
    }
    if (pages == 0) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toInt(), pages);
    }
    QCOMPARE(host.beamer->get_layout()->get_page(), 3);
}

void TestBeamerWindow::link_click_data() {
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("button_value");
    QTest::addColumn<int>("move");
    QTest::addColumn<bool>("followed");
    QTest::newRow("left, still") << 1 << int(Qt::LeftButton) << 0 << true;
    QTest::newRow("left, one pixel") << 1 << int(Qt::LeftButton) << 1 << false;
    QTest::newRow("middle") << 3 << int(Qt::MiddleButton) << 0 << true;
    QTest::newRow("middle set, left clicked") << 3 << int(Qt::LeftButton) << 0 << false;
    QTest::newRow("0 switches it off") << 0 << int(Qt::LeftButton) << 0 << false;
    QTest::newRow("6 switches it off") << 6 << int(Qt::LeftButton) << 0 << false;
}

// A press and release of the link button at one pixel follows the link, and
// the host hears of the move so that the main view follows.
void TestBeamerWindow::link_click() {
    QFETCH(int, setting);
    QFETCH(int, button_value);
    const auto button = Qt::MouseButton(button_value);
    QFETCH(int, move);
    QFETCH(bool, followed);
    ScopedSetting link_button("Settings/click_link_button", setting);
    BeamerHost host(link_fixture());
    QVERIFY(host.show());
    QVERIFY(host.wait_for_links(0));
    QSignalSpy spy(host.beamer.get(), &BeamerWindow::layout_updated);
    QWindow *window = host.beamer->windowHandle();
    // On the link: the page's top left quarter is (250, 0) to (400, 200).
    const QPoint press(300, 100);
    QTest::mousePress(window, button, Qt::NoModifier, press);
    if (move) {
        QTest::mouseMove(window, press + QPoint(move, 0));
    }
    QTest::mouseRelease(window, button, Qt::NoModifier, press + QPoint(move, 0));
    QCOMPARE(host.beamer->get_layout()->get_page(), followed ? 3 : 0);
    QCOMPARE(spy.count(), followed ? 1 : 0);
    if (followed) {
        QCOMPARE(spy[0], (QList<QVariant>{3, true}));
    }
}

void TestBeamerWindow::toggle_fullscreen() {
    BeamerHost host(link_fixture());
    host.beamer->setWindowState(Qt::WindowMaximized);
    QVERIFY(host.show());
    host.beamer->toggle_fullscreen();
    QCOMPARE(host.beamer->windowState(), Qt::WindowMaximized | Qt::WindowFullScreen);
    host.beamer->toggle_fullscreen();
    QCOMPARE(host.beamer->windowState(), Qt::WindowStates(Qt::WindowMaximized));
}

// Closed as the window manager closes it: hidden, not destroyed, reported,
// and never the end of the program.
void TestBeamerWindow::closing_only_hides() {
    BeamerHost host(link_fixture());
    QVERIFY(host.show());
    QSignalSpy hidden(host.beamer.get(), &BeamerWindow::hidden);
    QSignalSpy last(qApp, &QGuiApplication::lastWindowClosed);
    QPointer<BeamerWindow> alive(host.beamer.get());
    // The toolkit speaks of the last window only inside the application's
    // own loop, so close it from there, as the window manager's event would.
    bool closed = false;
    QTimer::singleShot(0, host.beamer.get(), [&] {
        closed = host.beamer->windowHandle()->close();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    QVERIFY(closed);
    QVERIFY(alive);
    QVERIFY(host.beamer->isHidden());
    QCOMPARE(hidden.count(), 1);
    QCOMPARE(last.count(), 0);
    // It comes back when shown again, on the same page.
    QVERIFY(host.show());
    QCOMPARE(host.beamer->get_layout()->get_page(), 0);
}

void TestBeamerWindow::frozen() {
    BeamerHost host(link_fixture());
    QSignalSpy spy(host.beamer.get(), &BeamerWindow::frozen_changed);
    QVERIFY(!host.beamer->is_frozen());
    host.beamer->set_frozen(true);
    QVERIFY(host.beamer->is_frozen());
    host.beamer->set_frozen(false);
    QVERIFY(!host.beamer->is_frozen());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy[0][0].toBool(), true);
    QCOMPARE(spy[1][0].toBool(), false);
}

MORVALEN_TEST(TestBeamerWindow)
#include "test_beamer_window.moc"
