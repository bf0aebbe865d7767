#include "app/StartOptions.h"
#include "app/Viewer.h"
#include "app/start_up.h"
#include "document/OpenedDocument.h"
#include "document/PageData.h"
#include "document/PendingRenders.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "ViewerProbe.h"
#include "test_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace {

using test_support::show_active;

constexpr int wait_ms = 120000;

// Two pages of 600 × 800 points, each filled with a colour of its own.
QString two_colours() {
    PdfBuilder pdf;
    pdf.page(600, 800).rect(QRectF(0, 0, 600, 800), QColor(30, 140, 60));
    pdf.page(600, 800).rect(QRectF(0, 0, 600, 800), QColor(200, 60, 40));
    return pdf.write(test_support::scratch_dir() + "/start_page.pdf");
}

bool near(const QColor &a, const QColor &b) {
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
           qAbs(a.blue() - b.blue()) <= 3;
}

// The width the single layout shows page `page` at in the canvas.
int shown_width(Viewer &viewer, int page) {
    const Canvas *canvas = viewer.get_canvas();
    const float aspect = viewer.get_res()->get_page_aspect(page, true);
    const int w = canvas->width();
    const int h = canvas->height();
    return float(w) / float(h) > aspect ? int(aspect * h) : w;
}

struct Shown {
    qint64 key = 0;
    int width = 0;
    QColor centre;
};

// The main view's image of `page` as the record holds it.
Shown shown_image(Viewer &viewer, int page) {
    Shown shown;
    ResourceManager *res = viewer.get_res();
    PageData *record = res->get_page(page, shown_width(viewer, page), main_view_slot);
    if (record) {
        const QImage &image = record->shown_image(main_view_slot);
        shown.key = image.cacheKey();
        shown.width = image.isNull() ? 0 : record->img_width[main_view_slot];
        if (!image.isNull()) {
            shown.centre = image.pixelColor(image.width() / 2, image.height() / 2);
        }
        res->unlock_page(page);
    }
    return shown;
}

}  // namespace

// The start page rendered while the window is built: at the width the
// first view asks for, from the size known before the window exists, and
// taken over by the window's first paint.
class TestStartPage : public QObject {
    Q_OBJECT

private slots:
    void width_from_the_window_data() {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<int>("width");
        const QSizeF a4(595, 842);
        const QSize none(-1, -1);
        // The single layout: the page fills the height of a wider view
        // (truncated), else the width.
        QTest::newRow("-geometry, page fills the height")
            << QSize(1000, 1000) << false << QSize() << a4 << 706;
        QTest::newRow("-geometry, page fills the width")
            << QSize(500, 1000) << false << QSize() << a4 << 500;
        QTest::newRow("landscape page")
            << QSize(1000, 1000) << false << QSize() << QSizeF(842, 595) << 1000;
        QTest::newRow("default window") << none << false << QSize() << a4 << 353;
        QTest::newRow("width alone, default height")
            << QSize(900, -1) << false << QSize() << a4 << 353;
        QTest::newRow("below the minimum window") << QSize(10, 10) << false << QSize() << a4 << 35;
        QTest::newRow("full screen: the screen's size")
            << QSize(600, 600) << true << QSize(1280, 1024) << a4 << 723;
        QTest::newRow("full screen without a screen") << none << true << QSize() << a4 << 0;
    }

    void width_from_the_window() {
        QFETCH(QSize, requested);
        QFETCH(bool, fullscreen);
        QFETCH(QSize, screen);
        QFETCH(QSizeF, page);
        QFETCH(int, width);
        std::promise<QSize> screen_size;
        const FirstRenders renders =
            start_page_renders(requested, fullscreen, screen_size.get_future().share());
        screen_size.set_value(screen);
        QCOMPARE(renders.pages.size(), size_t(1));
        QCOMPARE(renders.pages.front().page, -1);
        QCOMPARE(renders.pages.front().slot, main_view_slot);
        QCOMPARE(renders.pages.front().width(float(page.width()), float(page.height())), width);
    }

    void window_takes_the_start_page_data() {
        QTest::addColumn<QSize>("rendered_for");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("start_page");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the window's size") << QSize(600, 800) << QSize(600, 800) << 0 << true;
        QTest::newRow("the window's size, page 2")
            << QSize(450, 700) << QSize(450, 700) << 1 << true;
        // The canvas asks for another width: the image is only drawn until
        // that one is rendered.
        QTest::newRow("another size") << QSize(1000, 1000) << QSize(600, 800) << 0 << false;
    }

    void window_takes_the_start_page() {
        QFETCH(QSize, rendered_for);
        QFETCH(QSize, window);
        QFETCH(int, start_page);
        QFETCH(bool, taken);
        const QString file = two_colours();
        const FirstRenders renders = start_page_renders(rendered_for, false, {});
        OpenedDocument opened;
        // As the start does it; the pages are rendered once the document is
        // handed over, before this returns.
        open_and_render(file, {QByteArray()}, start_page, renders, [&](OpenedDocument &&handed) {
            opened = std::move(handed);
            return true;
        });
        QVERIFY(opened.pending);
        QVERIFY(opened.pending_reads_document);
        std::optional<std::vector<OpenedDocument::Rendered>> pages =
            opened.pending->take_if_ready();
        QVERIFY(pages && pages->size() == 1);
        QCOMPARE(pages->front().page, start_page);
        const qint64 ahead = pages->front().plain.cacheKey();
        const QColor colour = start_page == 0 ? QColor(30, 140, 60) : QColor(200, 60, 40);
        QVERIFY(near(pages->front().plain.pixelColor(10, 10), colour));
        // Delivered again, as the rendering thread would have.
        auto pending = std::make_shared<PendingRenders>();
        pending->deliver(std::move(*pages));
        pending->finish();
        opened.pending = pending;

        StartOptions options;
        options.window_size = window;
        options.start_page = start_page;
        options.start_page_given = true;
        options.remember_position = false;
        Viewer viewer(file, options, &opened);
        QVERIFY(show_active(&viewer));
        QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), start_page);
        QTRY_VERIFY_WITH_TIMEOUT(
            shown_image(viewer, start_page).width == shown_width(viewer, start_page), wait_ms);
        const Shown shown = shown_image(viewer, start_page);
        QVERIFY(near(shown.centre, colour));
        QCOMPARE(shown.key == ahead, taken);
    }

    // A window told to complete after its first paint holds back every part
    // that lays out text, then becomes whole: after its first paint, or
    // after a while when it is never shown. A locked document is whole at
    // once, since its strip asks for the password.
    void whole_after_the_first_frame_data() {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("locked");
        QTest::newRow("painted") << true << false;
        QTest::newRow("never shown") << false << false;
        QTest::newRow("locked") << true << true;
    }

    void whole_after_the_first_frame() {
        QFETCH(bool, shown);
        QFETCH(bool, locked);
        QString file = two_colours();
        if (locked) {
            file = PdfBuilder::make_locked_copy(
                file, test_support::scratch_dir() + "/start_locked.pdf", "user", "owner");
            QVERIFY(!file.isEmpty());
        }
        Viewer viewer(file, first_frame_options());
        QVERIFY(viewer.is_valid());
        QSignalSpy completed(&viewer, &Viewer::completed);
        if (locked) {
            QVERIFY(viewer.is_complete());
            QVERIFY(viewer.get_search_bar());
            QVERIFY(shown_active_with_password_entry(viewer));
            return;
        }
        QVERIFY(!viewer.is_complete());
        QVERIFY(!viewer.get_search_bar());
        QVERIFY(!ViewerProbe::toc(viewer));
        QVERIFY(viewer.findChildren<QLineEdit *>().isEmpty());
        QVERIFY(overlay(viewer)->isHidden());
        if (shown) {
            QVERIFY(show_active(&viewer));
        }
        const QSize canvas_size = viewer.get_canvas()->size();
        QTRY_VERIFY_WITH_TIMEOUT(viewer.is_complete(), wait_ms);
        // The parts that came need no room from the pages.
        QCoreApplication::processEvents();
        QCOMPARE(viewer.get_canvas()->size(), canvas_size);
        QCOMPARE(completed.count(), 1);
        QVERIFY(viewer.get_search_bar());
        QVERIFY(ViewerProbe::toc(viewer));
        QVERIFY(!overlay(viewer)->isHidden());
        QCOMPARE(overlay(viewer)->text(), QString("Page 1/2"));
        if (shown) {
            QTest::keyClick(&viewer, Qt::Key_PageDown);
            QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), 1);
        }
    }

    // The first key can come before the first paint: it completes the window
    // and is the command it is bound to.
    void key_before_the_first_paint() {
        Viewer viewer(two_colours(), first_frame_options());
        viewer.show();
        QApplication::setActiveWindow(&viewer);
        QVERIFY(!viewer.is_complete());
        QTest::keyClick(&viewer, Qt::Key_PageDown);
        QVERIFY(viewer.is_complete());
        QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), 1);
    }

private:
    static StartOptions first_frame_options() {
        StartOptions options;
        options.window_size = QSize(600, 800);
        options.remember_position = false;
        options.complete_after_first_paint = true;
        return options;
    }

    static QLabel *overlay(Viewer &viewer) {
        return viewer.get_canvas()->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    }

    static bool shown_active_with_password_entry(Viewer &viewer) {
        return show_active(&viewer) && ViewerProbe::strip_shown(viewer) &&
               !ViewerProbe::password_entry(viewer).isHidden();
    }
};

MORVALEN_TEST(TestStartPage)
#include "test_start_page.moc"
