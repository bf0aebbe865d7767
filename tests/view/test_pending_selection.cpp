#include "../document/ResourceManagerProbe.h"
#include "ViewFixture.h"
#include "document/ResourceManager.h"
#include "view/SingleLayout.h"

#include "PdfBuilder.h"
#include "test_main.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using view_test::LayoutHost;

namespace {

// A selection step on page 0: which word, where along its width, and the
// mode select_at takes.
struct Step {
    int word;
    double along;
    int mode;
};

}  // namespace

Q_DECLARE_METATYPE(QVector<Step>)

// A press, a drag or a click on a page whose text model and links are not
// built yet takes effect once the model reader has built them, without
// waiting for the render thread.
class TestPendingSelection : public QObject {
    Q_OBJECT

    PdfBuilder pdf;
    QString file;

    void select(LayoutHost &host, const Step &step) {
        // Scale 1: pixels are points.
        const QRectF box = pdf.words(0)[step.word].box;
        host.layout->select_at(int(box.left() + step.along * box.width()), int(box.center().y()),
                               step.mode);
    }

private slots:
    void initTestCase() {
        pdf.page(600, 800)
            .text(100, 100, 20, "alpha beta gamma", PdfFont::Courier)
            .text(100, 200, 20, "delta", PdfFont::Courier)
            .link_goto(QRectF(100, 400, 200, 40), 2, 0, 0);
        pdf.page(600, 800).page(600, 800);
        file = view_test::write_pdf(pdf, "pending_selection.pdf");
        QVERIFY(!file.isEmpty());
    }

    void selects_once_the_model_arrives_data() {
        QTest::addColumn<QVector<Step>>("steps");
        QTest::addColumn<QString>("selected");
        QTest::newRow("press and drag")
            << QVector<Step>{{0, 0.1, 0}, {1, 0.5, 3}, {2, 0.9, 3}} << "alpha beta gamma";
        // Only the drag's latest point counts, wherever it went before.
        QTest::newRow("drag back")
            << QVector<Step>{{1, 0.1, 0}, {3, 0.9, 3}, {1, 0.9, 3}} << "beta";
        QTest::newRow("double click") << QVector<Step>{{1, 0.5, 1}} << "beta";
        QTest::newRow("triple click") << QVector<Step>{{2, 0.5, 2}} << "alpha beta gamma";
        // A second press starts anew.
        QTest::newRow("press, drag, press again")
            << QVector<Step>{{0, 0.1, 0}, {2, 0.9, 3}, {3, 0.1, 0}, {3, 0.9, 3}} << "delta";
    }

    void selects_once_the_model_arrives() {
        QFETCH(QVector<Step>, steps);
        QFETCH(QString, selected);
        LayoutHost host(file);
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear(QClipboard::Clipboard);
        clipboard->clear(QClipboard::Selection);
        // Nothing has rendered, so nothing has built the page's text; and
        // what the model reader builds arrives only through the event loop.
        QVERIFY(!host.res()->get_text(0));
        for (const Step &step : steps) {
            select(host, step);
        }
        // Asked for before the model is there: both copies wait for it.
        host.layout->copy_selection(QClipboard::Selection);
        host.layout->copy_selection(QClipboard::Clipboard);
        QVERIFY(clipboard->text(QClipboard::Clipboard).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(QClipboard::Clipboard), selected, 20000);
        QCOMPARE(clipboard->text(QClipboard::Selection), selected);
    }

    // The render thread holds its document for as long as a rendering
    // takes; a click must not wait for it. Another thread holds the render
    // thread's document lock until the click has taken effect (or a minute
    // has passed, which only a waiting click would need).
    void does_not_wait_for_the_render_thread() {
        LayoutHost host(file);
        std::mutex &doc_mutex = ResourceManagerProbe::doc_mutex(*host.res());
        std::atomic<bool> locked{false};
        std::atomic<bool> done{false};
        std::atomic<bool> gave_up{false};
        std::thread holder([&] {
            std::lock_guard<std::mutex> lock(doc_mutex);
            locked = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!done && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            gave_up = !done;
        });
        while (!locked) {
            std::this_thread::yield();
        }
        select(host, {1, 0.5, 1});
        host.layout->activate_link_at(0, 200.0f / 600, 420.0f / 800);
        host.layout->copy_selection(QClipboard::Clipboard);
        const bool moved = QTest::qWaitFor([&] { return host.layout->get_page() == 2; }, 20000);
        const QString copied = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
        done = true;
        holder.join();
        QVERIFY(!gave_up);
        QVERIFY(moved);
        QCOMPARE(copied, QString("beta"));
    }
};

MORVALEN_TEST(TestPendingSelection)
#include "test_pending_selection.moc"
