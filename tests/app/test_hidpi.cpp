#include "app/Viewer.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "panels/BeamerWindow.h"
#include "view/Canvas.h"
#include "view/Layout.h"
#include "view/SingleLayout.h"

#include "../document/ResourceManagerProbe.h"
#include "PdfBuilder.h"
#include "test_main.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

const char reference_variable[] = "MORVALEN_HIDPI_REFERENCE";
const char document_variable[] = "MORVALEN_HIDPI_DOCUMENT";

// A page of 600 by 800 points full of small text, shown 300 by 400 view
// pixels: on a screen of ratio 2 that is 600 by 800 device pixels, the
// same as a ratio-1 view of twice the size. The proportions are exact, so
// both place the page at the same device pixels.
QString text_page() {
    PdfBuilder pdf;
    pdf.page(600, 800);
    for (int i = 0; i < 40; i++) {
        pdf.text(20, 30 + 19 * i, 9, "The quick brown fox jumps over the lazy dog 0123456789",
                 i % 2 ? PdfFont::TimesRoman : PdfFont::Helvetica);
    }
    pdf.page(600, 800).rect(QRectF(0, 0, 600, 800), Qt::black);
    pdf.page(600, 800);
    return pdf.write(test_support::scratch_dir() + "/hidpi-text.pdf");
}

// A canvas alone in a window, as in the view tests, without its overlay.
struct CanvasWindow {
    CanvasWindow(const QString &file, QSize size)
        : res(new ResourceManager(file)), canvas(new Canvas(res.get(), nullptr)) {
        QObject::connect(res.get(), &ResourceManager::page_rendered, canvas.get(),
                         &Canvas::page_rendered);
        QObject::connect(canvas.get(), &Canvas::layout_updated, canvas.get(),
                         [this](int, bool) { canvas->update(); });
        canvas->findChild<QLabel *>()->hide();
        canvas->resize(size);
        canvas->show();
        exposed = QTest::qWaitForWindowExposed(canvas.get());
    }
    std::unique_ptr<ResourceManager> res;
    std::unique_ptr<Canvas> canvas;
    bool exposed = false;
};

// Waits until the record of `page` holds an image `width` pixels wide in
// `slot`, as the windows asked for it: looked at without asking for
// anything.
bool wait_for_image(ResourceManager *res, int page, int width, int slot) {
    return QTest::qWaitFor(
        [&] {
            return ResourceManagerProbe::with_record(
                *res, page, [&](PageData &record) { return record.img[slot].width() == width; });
        },
        20000);
}

// Mean absolute difference of the grey levels of two images of one size.
double difference(const QImage &a, const QImage &b) {
    double sum = 0;
    for (int y = 0; y < a.height(); y++) {
        for (int x = 0; x < a.width(); x++) {
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
        }
    }
    return sum / (double(a.width()) * a.height());
}

QImage device_pixels(const QImage &image) {
    QImage plain = image.convertToFormat(QImage::Format_RGB32);
    plain.setDevicePixelRatio(1);
    return plain;
}

}  // namespace

// Starts this program again with QT_SCALE_FACTOR=2 to run TestHiDpiScreen,
// which needs the whole process at that ratio, and hands it a grab made
// here at ratio 1 and twice the size.
class TestHiDpi : public QObject {
    Q_OBJECT

private slots:
    void ratio_two() {
        if (qApp->devicePixelRatio() != 1) {
            QSKIP("runs the ratio-2 test from a process of ratio 1");
        }
        const QString document = text_page();
        CanvasWindow reference(document, QSize(600, 800));
        QVERIFY(reference.exposed);
        QVERIFY(wait_for_image(reference.res.get(), 0, 600, 0));
        QImage grab;
        QVERIFY(QTest::qWaitFor(
            [&] {
                grab = reference.canvas->grab().toImage();
                // Drawn once the image is there; the placeholder is grey.
                return qGray(grab.pixel(5, 5)) > 240;
            },
            20000));
        const QString path = test_support::scratch_dir() + "/hidpi-reference.png";
        QVERIFY(grab.save(path));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", "2");
        env.insert(reference_variable, path);
        env.insert(document_variable, document);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"TestHiDpiScreen"});
        QVERIFY(child.waitForFinished(300000));
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out.constData());
        QVERIFY2(!out.contains("SKIP") && out.contains("PASS   : TestHiDpiScreen::sharp()"),
                 out.constData());
    }
};

// Only meaningful in a process started with QT_SCALE_FACTOR=2 (by TestHiDpi).
class TestHiDpiScreen : public QObject {
    Q_OBJECT

    QString document;

private slots:
    void initTestCase() {
        if (qApp->devicePixelRatio() != 2 || qEnvironmentVariableIsEmpty(reference_variable)) {
            QSKIP("started by TestHiDpi with QT_SCALE_FACTOR=2");
        }
        document = qEnvironmentVariable(document_variable);
    }

    // The page is rendered at the device's pixels and drawn pixel for
    // pixel: what the screen shows is what a ratio-1 screen shows at twice
    // the size. A page rendered at view pixels and scaled up, as before,
    // differs from that many times more.
    void sharp() {
        const QImage reference = device_pixels(QImage(qEnvironmentVariable(reference_variable)));
        QCOMPARE(reference.size(), QSize(600, 800));
        CanvasWindow window(document, QSize(300, 400));
        QVERIFY(window.exposed);
        QCOMPARE(window.canvas->get_layout()->get_device_pixel_ratio(), 2.0);
        QVERIFY(wait_for_image(window.res.get(), 0, 600, 0));
        QImage shown;
        QVERIFY(QTest::qWaitFor(
            [&] {
                shown = window.canvas->grab().toImage();
                return qGray(shown.pixel(5, 5)) > 240;
            },
            20000));
        QCOMPARE(shown.devicePixelRatio(), 2.0);
        shown = device_pixels(shown);
        QCOMPARE(shown.size(), QSize(600, 800));

        const QImage coarse =
            reference.scaled(300, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double blurred = std::min(
            difference(coarse.scaled(600, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                       reference),
            difference(coarse.scaled(600, 800), reference));
        const double measured = difference(shown, reference);
        QVERIFY2(measured < 0.5 && measured * 8 < blurred,
                 qPrintable(QString("difference %1, scaled up %2").arg(measured).arg(blurred)));
    }

    // Every layout of the main window, and the presentation window's, works
    // at the screen's ratio from its first paint: the single layout asks for
    // its page at twice its width in view pixels before the window is even
    // shown.
    void every_window() {
        Viewer viewer(document);
        Canvas *canvas = viewer.get_canvas();
        ResourceManager *res = viewer.get_res();
        QCOMPARE(canvas->get_layout()->get_device_pixel_ratio(), 2.0);
        // Page 0 fitted into the canvas, in view pixels, as the single
        // layout fits it.
        auto fitted_width = [](QSize view) {
            return float(view.width()) / view.height() > 0.75f ? int(0.75f * view.height())
                                                               : view.width();
        };
        QVERIFY(wait_for_image(res, 0, 2 * fitted_width(canvas->size()), 0));
        QVERIFY(test_support::show_active(&viewer));
        QVERIFY(wait_for_image(res, 0, 2 * fitted_width(canvas->size()), 0));

        for (const char *layout : {"set_grid_layout", "set_presenter_layout"}) {
            QVERIFY(QMetaObject::invokeMethod(canvas, layout));
            QCOMPARE(canvas->get_layout()->get_device_pixel_ratio(), 2.0);
        }
        BeamerWindow *beamer = viewer.get_beamer();
        QVERIFY(QTest::qWaitForWindowExposed(beamer));
        beamer->resize(400, 300);
        QVERIFY(QTest::qWaitFor([&] { return beamer->size() == QSize(400, 300); }, 20000));
        beamer->repaint();
        QCOMPARE(beamer->get_layout()->get_device_pixel_ratio(), 2.0);
        // Fitted 225 by 300 into 400 by 300: 450 device pixels.
        QVERIFY(wait_for_image(res, 0, 450, 0));
    }

    // Until its image comes, a page shows its thumbnail over all of its
    // device pixels (page 1 is black).
    void thumbnail_fills_the_page() {
        CanvasWindow window(document, QSize(300, 400));
        QVERIFY(window.exposed);
        window.canvas->get_layout()->scroll_page(1, false);
        window.canvas->repaint();
        QVERIFY(wait_for_image(window.res.get(), 1, 600, 0));
        window.res->collapse(-1, -1, main_view_slot);
        window.canvas->get_layout()->set_device_pixel_ratio(2);
        QImage image(600, 800, QImage::Format_RGB32);
        image.setDevicePixelRatio(2);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            window.canvas->get_layout()->render(&painter);
        }
        image = device_pixels(image);
        for (QPoint p : {QPoint(2, 2), QPoint(597, 797), QPoint(300, 400)}) {
            QVERIFY2(qGray(image.pixel(p)) < 40,
                     qPrintable(QString("(%1, %2)").arg(p.x()).arg(p.y())));
        }
    }
};

MORVALEN_TEST(TestHiDpi)
MORVALEN_TEST(TestHiDpiScreen)
#include "test_hidpi.moc"
