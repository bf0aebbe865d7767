#include "../document/ResourceManagerProbe.h"
#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// A canvas of 1600 by 900 pixels over a document of twelve pages 800 by 600
// points, without a main window and with the render thread stopped, so that
// the page images are exactly the ones a test stores.
struct PresenterCanvas {
    PresenterCanvas()
        : resources(new ResourceManager(view_test::write_pdf(fixture(), "canvas-slides.pdf"))),
          canvas(new Canvas(resources.get(), nullptr)) {
        ResourceManagerProbe::stop_worker(*resources);
        canvas->resize(1600, 900);
        canvas->show();
        exposed = QTest::qWaitForWindowExposed(canvas.get());
    }
    static PdfBuilder fixture() {
        PdfBuilder pdf;
        for (int i = 0; i < 12; i++) {
            pdf.page(800, 600);
        }
        return pdf;
    }
    ResourceManager &res() const { return *resources; }
    Layout *layout() const { return canvas->get_layout(); }
    void paint() const { canvas->grab(); }
    void invoke(const char *slot) const { QVERIFY(QMetaObject::invokeMethod(canvas.get(), slot)); }
    // Images of pages 3 … 7 in every slot, as if rendered.
    void store_images() const {
        for (int page = 3; page <= 7; page++) {
            for (int slot = 0; slot < 3; slot++) {
                QImage image(40, 30, QImage::Format_ARGB32);
                image.fill(Qt::white);
                ResourceManagerProbe::store(*resources, page, slot, image, 40);
            }
        }
    }
    // Whether any request still waits for the slot.
    bool queued_in(int slot) const {
        for (const auto &entry : ResourceManagerProbe::requests(*resources)) {
            if (entry.second.width[slot] != -1) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<ResourceManager> resources;
    std::unique_ptr<Canvas> canvas;
    bool exposed = false;
};

}  // namespace

// The canvas's side of a presentation: switching layouts tells the host to
// show or hide the presentation window and the progress bar, and the images
// nobody draws any more are released.
class TestCanvasPresenter : public QObject {
    Q_OBJECT

private slots:
    void default_layout_data();
    void default_layout();
    void switching_tells_the_host();
    void leaving_the_presenter_releases_its_slots();
    void hidden_presentation_window_releases_slot_0();
    void frozen_overlay_data();
    void frozen_overlay();
    void control_click_beyond_the_last_page();
};

void TestCanvasPresenter::default_layout_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("presenter");
    QTest::newRow("presenter") << "presenter" << true;
    QTest::newRow("capital P") << "Presenter" << false;
    QTest::newRow("single") << "single" << false;
}

// The host learns what the layout chosen at start wants once it has
// connected the signals.
void TestCanvasPresenter::default_layout() {
    QFETCH(QString, value);
    QFETCH(bool, presenter);
    view_test::ScopedSetting setting("Settings/default_layout", value);
    PresenterCanvas host;
    QVERIFY(host.exposed);
    QSignalSpy shown(host.canvas.get(), &Canvas::show_presentation);
    QSignalSpy hidden(host.canvas.get(), &Canvas::hide_presentation);
    QSignalSpy progress(host.canvas.get(), &Canvas::show_progress);
    host.canvas->announce_presentation();
    QCOMPARE(shown.count(), presenter ? 1 : 0);
    QCOMPARE(hidden.count(), presenter ? 0 : 1);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress[0][0].toBool(), presenter);
    // The presenter shows the next page beside the current one.
    QCOMPARE(host.layout()->page_visible(1), presenter);
}

void TestCanvasPresenter::switching_tells_the_host() {
    PresenterCanvas host;
    QVERIFY(host.exposed);
    host.layout()->scroll_page(4, false);
    QSignalSpy shown(host.canvas.get(), &Canvas::show_presentation);
    QSignalSpy hidden(host.canvas.get(), &Canvas::hide_presentation);
    QSignalSpy progress(host.canvas.get(), &Canvas::show_progress);

    host.invoke("set_presenter_layout");
    QCOMPARE(host.layout()->get_page(), 4);
    QVERIFY(host.layout()->page_visible(5));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown[0][0].toInt(), 4);
    QCOMPARE(progress.takeLast()[0].toBool(), true);
    // The size came along: the slide of page 4 fills the left of the view.
    QCOMPARE(host.layout()->get_location_at(10, 450).page, 4);
    QCOMPARE(host.layout()->get_location_at(1100, 100).page, 5);

    host.layout()->scroll_page(7, false);
    host.invoke("set_single_layout");
    QCOMPARE(host.layout()->get_page(), 7);
    QVERIFY(!host.layout()->page_visible(8));
    QCOMPARE(hidden.count(), 1);
    QCOMPARE(progress.takeLast()[0].toBool(), false);
}

// The presenter collapses slots 1 and 2 only while it paints: leaving it
// drops their images and requests, and slot 0 stays for the single layout.
void TestCanvasPresenter::leaving_the_presenter_releases_its_slots() {
    PresenterCanvas host;
    QVERIFY(host.exposed);
    host.layout()->scroll_page(5, false);
    host.invoke("set_presenter_layout");
    host.paint();
    host.store_images();
    QVERIFY(host.queued_in(1));
    QVERIFY(host.queued_in(2));

    host.invoke("set_single_layout");
    QVERIFY(ResourceManagerProbe::rendered(host.res(), 1).empty());
    QVERIFY(ResourceManagerProbe::rendered(host.res(), 2).empty());
    QVERIFY(!host.queued_in(1));
    QVERIFY(!host.queued_in(2));
    QCOMPARE(ResourceManagerProbe::rendered(host.res(), 0), (std::set<int>{3, 4, 5, 6, 7}));

    // Switching among the other layouts releases nothing.
    host.store_images();
    host.invoke("set_single_layout");
    QCOMPARE(ResourceManagerProbe::rendered(host.res(), 1), (std::set<int>{3, 4, 5, 6, 7}));
}

// Slot 0 is the presentation window's while the presenter is active, and the
// single and grid layouts' otherwise: only in the first case does the window
// going away release it.
void TestCanvasPresenter::hidden_presentation_window_releases_slot_0() {
    PresenterCanvas host;
    QVERIFY(host.exposed);
    host.layout()->scroll_page(5, false);
    host.paint();
    host.store_images();
    host.canvas->presentation_hidden();
    QCOMPARE(ResourceManagerProbe::rendered(host.res(), 0), (std::set<int>{3, 4, 5, 6, 7}));
    QVERIFY(host.queued_in(0));

    host.invoke("set_presenter_layout");
    host.canvas->presentation_hidden();
    QVERIFY(ResourceManagerProbe::rendered(host.res(), 0).empty());
    QVERIFY(!host.queued_in(0));
    // The presenter's own slots stay, and the render thread still serves the
    // slide's page first.
    QCOMPARE(ResourceManagerProbe::rendered(host.res(), 1), (std::set<int>{3, 4, 5, 6, 7}));
    QCOMPARE(ResourceManagerProbe::center_page(host.res()), 5);
}

void TestCanvasPresenter::frozen_overlay_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("frozen");
    QTest::addColumn<QString>("expected");
    QTest::newRow("frozen") << "Page %1/%2" << 0 << "Frozen: 1, Page 3/12";
    QTest::newRow("following") << "Page %1/%2" << -1 << "Page 3/12";
    QTest::newRow("own format") << "%2: %1" << 9 << "Frozen: 10, 12: 3";
}

void TestCanvasPresenter::frozen_overlay() {
    QFETCH(QString, format);
    QFETCH(int, frozen);
    QFETCH(QString, expected);
    view_test::ScopedSetting text("Settings/page_overlay_text", format);
    PresenterCanvas host;
    QVERIFY(host.exposed);
    host.layout()->scroll_page(2, false);
    host.canvas->set_frozen_page_callback([frozen] { return frozen; });
    host.canvas->update_page_overlay();
    QLabel *overlay = host.canvas->findChild<QLabel *>();
    QVERIFY(overlay);
    QCOMPARE(overlay->text(), expected);
    QCOMPARE(overlay->geometry().bottomRight(), host.canvas->rect().bottomRight());
}

// On the last slide the preview area holds no page: an editor has nothing
// to show there.
void TestCanvasPresenter::control_click_beyond_the_last_page() {
    PresenterCanvas host;
    QVERIFY(host.exposed);
    host.invoke("set_presenter_layout");
    host.layout()->scroll_page(11, false);
    QSignalSpy spy(host.canvas.get(), &Canvas::synchronize_editor);
    const QPoint beyond(1200, 100);
    QCOMPARE(host.layout()->get_location_at(beyond.x(), beyond.y()).page, 12);
    QTest::mouseClick(host.canvas.get(), Qt::LeftButton, Qt::ControlModifier, beyond);
    QCOMPARE(spy.count(), 0);
    // The slide still answers.
    QTest::mouseClick(host.canvas.get(), Qt::LeftButton, Qt::ControlModifier, QPoint(536, 450));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].toInt(), 11);
}

MORVALEN_TEST(TestCanvasPresenter)
#include "test_canvas_presenter.moc"
