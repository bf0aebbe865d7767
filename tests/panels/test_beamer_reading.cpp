/*
 * Drives a presentation window over a small PDF with synthetic wheel and mouse events and checks
 * what it signals to its host. Wheel steps are summed into whole-page requests for the main view,
 * and a click on a link into another file is reported instead of moving the window. Each test
 * builds its own Host, so no leftover wheel travel passes between rows.
 */
#include "PdfBuilder.h"
#include "test_main.h"

#include "document/ResourceManager.h"
#include "panels/BeamerWindow.h"
#include "view/SingleLayout.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

// Page 0 (drawn 300 by 400 at (250, 0) in a window of 800 by 400) links its
// top left quarter to page 2 of another file; three pages.
QString fixture() {
    PdfBuilder pdf;
    pdf.page(600, 800).link_action(QRectF(0, 0, 300, 400),
                                   "<< /S /GoToR /F (slides.pdf) /D [1 /Fit] >>");
    pdf.page(600, 800).page(600, 800);
    return pdf.write(test_support::scratch_dir() + "/beamer-reading.pdf");
}

struct Host {
    Host() : res(new ResourceManager(fixture())), beamer(new BeamerWindow(res.get())) {
        beamer->resize(800, 400);
    }
    bool wait_for_links() {
        // A page that was obtained stays locked until unlock_page(), so only the null path may
        // return without unlocking.
        if (res->get_page(0, 100, main_view_slot) == nullptr) {
            return false;
        }
        res->unlock_page(0);
        return QTest::qWaitFor([&] { return res->get_links(0) != nullptr; }, 20000);
    }

    // The window holds a raw pointer to the core, so the core is declared first and destroyed
    // last.
    std::unique_ptr<ResourceManager> res;
    std::unique_ptr<BeamerWindow> beamer;
};

}  // namespace

Q_DECLARE_METATYPE(QList<int>)

// What the presentation window adds for touchpads and links.
class TestBeamerReading : public QObject {
    Q_OBJECT

private slots:
    void wheel_parts_data() {
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QList<int>>("pages");  // what the main view is asked to move
        QTest::newRow("four quarters") << QList<int>{-30, -30, -30, -30} << QList<int>{1};
        QTest::newRow("three quarters") << QList<int>{30, 30, 30} << QList<int>{};
        // Turning round drops the 90 units gathered so far: a plain sum would end at 90 - 120 =
        // -30 and ask for nothing, while a fresh start reaches -120, one page forward.
        QTest::newRow("turned back") << QList<int>{30, 30, 30, -30, -30, -30, -30} << QList<int>{1};
        // 150 asks for one page back and leaves 30; 30 + 90 = 120 asks for the second.
        QTest::newRow("rest kept") << QList<int>{150, 90} << QList<int>{-1, -1};
    }

    void wheel_parts() {
        QFETCH(QList<int>, deltas);
        QFETCH(QList<int>, pages);
        Host host;
        QSignalSpy spy(host.beamer.get(), &BeamerWindow::scroll_main_view);
        const QPoint pos(400, 200);
        for (int d : deltas) {
            QWheelEvent event(pos, host.beamer->mapToGlobal(pos), QPoint(), QPoint(0, d),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(host.beamer.get(), &event);
        }
        QList<int> asked;
        for (const QList<QVariant> &call : spy) {
            asked << call.at(0).toInt();
        }
        QCOMPARE(asked, pages);
    }

    void link_pointer_and_other_file() {
        Host host;
        QVERIFY(test_support::show_active(host.beamer.get()));
        QVERIFY(host.wait_for_links());
        // The native window handle exists only once the widget has been shown.
        QWindow *window = host.beamer->windowHandle();
        // At scale 0.5 the link covers (250, 0) to (400, 200); the later point (500, 300) is still
        // on the page but outside the link.
        QTest::mouseMove(window, QPoint(300, 100));
        QCOMPARE(host.beamer->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(window, QPoint(500, 300));
        QCOMPARE(host.beamer->cursor().shape(), Qt::ArrowCursor);
        // No tool tips for the audience.
        QCOMPARE(host.beamer->toolTip(), QString());

        QSignalSpy spy(host.beamer.get(), &BeamerWindow::open_linked_document);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(300, 100));
        QCOMPARE(spy.count(), 1);
        // The file's destination counts pages from 0, the signal from 1: [1 /Fit] arrives as 2.
        QCOMPARE(spy[0], (QList<QVariant>{"slides.pdf", 2}));
        QCOMPARE(host.beamer->get_layout()->get_page(), 0);
    }
};

MORVALEN_TEST(TestBeamerReading)
#include "test_beamer_reading.moc"
