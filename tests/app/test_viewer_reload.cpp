#include "../document/fixtures.h"
#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "panels/Toc.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "ViewerProbe.h"
#include "test_main.h"

#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <memory>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using test_support::show_active;

constexpr int wait_ms = 120000;

bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the page view shows at its centre.
QColor centre_of(Canvas *canvas) {
    const QImage image = canvas->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool near(const QColor &a, const QColor &b) {
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
           qAbs(a.blue() - b.blue()) <= 3;
}

int count_of(const QString &text, const QString &line) {
    return text.count(line);
}

// Bytes waiting in the read end of a window's signal bridge.
int queued(int fd) {
    int n = -1;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

}  // namespace

// Reloading the shown document: through SIGUSR1, with a typed password, with
// the table of contents, and without the page view flashing.
class TestViewerReload : public QObject {
    Q_OBJECT

    static QString strip_text(Viewer *viewer) { return ViewerProbe::strip_text(*viewer); }
    static bool strip_shown(Viewer *viewer) { return ViewerProbe::strip_shown(*viewer); }

private slots:
    // A test before may have left a sequence of several strokes half typed;
    // the application's shortcut map would then eat the next key.
    void init() {
        QWidget target;
        QTest::keyClick(&target, Qt::Key_F35);
    }

    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(ResourceManager::render_threads_left(), 0, wait_ms);
    }

    // Each signal writes one byte and each byte asks for a reload, also when
    // all of them arrive before the event loop gets to the first.
    void every_signal_reloads() {
        // Page 5 is counted but missing, so that every load says so once (its
        // size is among those the first view reads).
        const QString file =
            fixtures::with_missing_pages(PdfBuilder::numbered(5), "signal_counted.pdf", 1);
        QVERIFY(!file.isEmpty());
        Viewer viewer(file);
        QVERIFY(viewer.is_valid());
        fixtures::StderrCapture capture;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(::raise(SIGUSR1), 0);
        }
        QCOMPARE(queued(ViewerProbe::bridge_read_end(viewer)), 3);
        QTRY_COMPARE_WITH_TIMEOUT(queued(ViewerProbe::bridge_read_end(viewer)), 0, wait_ms);
        QVERIFY(ViewerProbe::settled(viewer));
        // Signals that come while the file is being opened are merged into
        // the next load; none is lost, none loads twice.
        const int loads = count_of(capture.text(), "failed to load page 5\n");
        QVERIFY2(loads >= 1 && loads <= 3, qPrintable(QString::number(loads)));
    }

    void signal_without_document() {
        Viewer viewer(QString{});
        QVERIFY(show_active(&viewer));
        QCOMPARE(strip_text(&viewer), QString("No file opened."));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(::raise(SIGUSR1), 0);
        }
        // Served when the bridge is empty.
        QCOMPARE(queued(ViewerProbe::bridge_read_end(viewer)), 3);
        QTRY_COMPARE_WITH_TIMEOUT(queued(ViewerProbe::bridge_read_end(viewer)), 0, wait_ms);
        QVERIFY(strip_shown(&viewer));
        QCOMPARE(strip_text(&viewer), QString("No file opened."));
        QCOMPARE(viewer.get_res()->get_page_count(), 0);
    }

    // More signals than the socket holds before the window reads it: the
    // handler never blocks (it may run on the thread that reads), it drops
    // the signal and says why.
    void full_socket_drops_the_signal() {
        Viewer viewer(QString{});
        QVERIFY(viewer.is_valid());
        fixtures::StderrCapture capture;
        bool dropped = false;
        for (int i = 0; i < 1000000 && !dropped; ++i) {
            const int before = queued(ViewerProbe::bridge_read_end(viewer));
            ::raise(SIGUSR1);
            dropped = queued(ViewerProbe::bridge_read_end(viewer)) == before;
        }
        const QString text = capture.text();
        QVERIFY(dropped);
        const QString expected = QString("write: ") + std::strerror(EAGAIN) + "\n";
        QVERIFY2(text.startsWith(expected), qPrintable(text.left(200)));
    }

    void socketpair_failure_is_reported() {
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        std::unique_ptr<Viewer> viewer;
        const QByteArray message = test_support::capture_stderr([&] {
            // One descriptor left, not two for the pair. (The render thread
            // that the window starts first may need one for its event
            // dispatcher.)
            const int lowest = ::dup(0);
            ::close(lowest);
            rlimit limit = saved;
            limit.rlim_cur = rlim_t(lowest + 1);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            viewer = std::make_unique<Viewer>(QString{});
            ::setrlimit(RLIMIT_NOFILE, &saved);
        });
        QVERIFY(!viewer->is_valid());
        QCOMPARE(message, QByteArray("socketpair: ") + QByteArray(std::strerror(EMFILE)) + "\n");
    }

    // The reader sees the page the whole time: the old image until the new
    // rendering of the rebuilt file arrives, on the same page.
    void same_size_reload_shows_the_old_image() {
        const QString file = test_support::scratch_dir() + "/reload_same_size.pdf";
        PdfBuilder before = PdfBuilder::numbered(3);
        before.page(595, 842).rect(QRectF(0, 0, 595, 842), QColor(30, 140, 60));
        QVERIFY(write_bytes(file, before.build()));
        Viewer viewer(file);
        QVERIFY(show_active(&viewer));
        Canvas *canvas = viewer.get_canvas();
        canvas->get_layout()->scroll_page(3, false);
        QTRY_VERIFY_WITH_TIMEOUT(near(centre_of(canvas), QColor(30, 140, 60)), wait_ms);
        const QImage old_view = canvas->grab().toImage();

        // The rebuilt page 4 takes Poppler seconds; its many small squares
        // stay away from the centre.
        PdfBuilder after = PdfBuilder::numbered(3);
        after.page(595, 842).rect(QRectF(0, 0, 595, 842), QColor(200, 60, 40));
        for (int i = 0; i < 100000; ++i) {
            after.rect(QRectF((i * 37) % 560, 800 + (i * 7) % 30, 8, 8), Qt::black);
        }
        QVERIFY(write_bytes(file, after.build()));
        QVERIFY(ViewerProbe::reload(viewer));
        QCOMPARE(canvas->get_layout()->get_page(), 3);
        QCOMPARE(canvas->grab().toImage(), old_view);

        QTRY_VERIFY_WITH_TIMEOUT(near(centre_of(canvas), QColor(200, 60, 40)), wait_ms);
        QCOMPARE(canvas->get_layout()->get_page(), 3);
    }

    void typed_password_bytes_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("ASCII") << "dace42";
        QTest::newRow("non-ASCII") << QString::fromUtf8("p\u00e4ssw\u00f6rd");
    }

    void typed_password_bytes() {
        QFETCH(QString, password);
        const QString plain =
            PdfBuilder::numbered(4).write(test_support::scratch_dir() + "/password_plain.pdf");
        const QString locked = PdfBuilder::make_locked_copy(
            plain, test_support::scratch_dir() + "/password_" + QTest::currentDataTag() + ".pdf",
            password, "owner");
        QVERIFY(!locked.isEmpty());
        Viewer viewer(locked);
        QVERIFY(show_active(&viewer));
        QTRY_VERIFY(ViewerProbe::password_entry(viewer).hasFocus());
        // QTest::keyClicks knows ASCII only; the entry takes the text.
        for (const QChar c : password) {
            QTest::sendKeyEvent(QTest::Click, &ViewerProbe::password_entry(viewer), Qt::Key_unknown,
                                QString(c), Qt::NoModifier);
        }
        QCOMPARE(ViewerProbe::password_entry(viewer).text(), password);
        QTest::keyClick(&ViewerProbe::password_entry(viewer), Qt::Key_Return);
        QVERIFY(ViewerProbe::settled(viewer));
        QVERIFY(!viewer.get_res()->is_locked());
        QCOMPARE(viewer.get_res()->get_page_count(), 4);
        QVERIFY(!strip_shown(&viewer));
        const bool ascii = password.toLatin1() == password.toUtf8();
        QCOMPARE(viewer.get_res()->get_password(), ascii ? password.toLatin1() : password.toUtf8());

        // The entry keeps it: a signal reloads with it (the byte read is the
        // reload done).
        QCOMPARE(::raise(SIGUSR1), 0);
        QCOMPARE(queued(ViewerProbe::bridge_read_end(viewer)), 1);
        QTRY_COMPARE_WITH_TIMEOUT(queued(ViewerProbe::bridge_read_end(viewer)), 0, wait_ms);
        QVERIFY(!viewer.get_res()->is_locked());
        QCOMPARE(viewer.get_res()->get_page_count(), 4);
    }

    void reload_rebuilds_the_table_of_contents() {
        const QString file = test_support::scratch_dir() + "/reload_outline.pdf";
        PdfBuilder first = PdfBuilder::numbered(3);
        first.outline("First", 1, 0, 0);
        QVERIFY(write_bytes(file, first.build()));
        Viewer viewer(file);
        // The outline is read on a thread of its own.
        QTRY_COMPARE_WITH_TIMEOUT(ViewerProbe::toc(viewer)->topLevelItem(0)->text(0),
                                  QString("First"), wait_ms);

        PdfBuilder second = PdfBuilder::numbered(3);
        second.outline("Second", 2, 0, 0).outline("Third", 0, 0, 0);
        QVERIFY(write_bytes(file, second.build()));
        QVERIFY(ViewerProbe::reload(viewer));
        QTRY_COMPARE_WITH_TIMEOUT(ViewerProbe::toc(viewer)->topLevelItem(0)->text(1), QString("3"),
                                  wait_ms);
        QCOMPARE(ViewerProbe::toc(viewer)->topLevelItemCount(), 2);
        QCOMPARE(ViewerProbe::toc(viewer)->topLevelItem(0)->text(0), QString("Second"));
    }

    // A writer's build reloads a book with an outline again and again
    // while the window goes on answering its event loop: no reload may hang
    // it or lose the document, and the last one's outline is the one shown.
    void reloads_of_a_book_while_the_window_answers() {
        const QString file = test_support::scratch_dir() + "/reload_book.pdf";
        constexpr int pages = 300;
        constexpr int entries = 400;
        QVERIFY(write_bytes(file, PdfBuilder::book(pages, entries).build()));
        Viewer viewer(file);
        QVERIFY(show_active(&viewer));
        viewer.get_canvas()->get_layout()->scroll_page(120, false);
        int ticks = 0;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&ticks] { ++ticks; });
        poll.start();
        for (int i = 0; i < 8; ++i) {
            const int before = ticks;
            viewer.reload();
            // The loop is polled while the file opens: a reload that held
            // the GUI thread until the end would still pass here, but one
            // that never gave it back would not.
            QVERIFY(QTest::qWaitFor([&] { return ticks > before; }, wait_ms));
            QTest::qWait(50);
        }
        QVERIFY(ViewerProbe::settled(viewer));
        QCOMPARE(viewer.get_res()->get_page_count(), pages);
        QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), 120);
        Toc *toc = ViewerProbe::toc(viewer);
        QTRY_VERIFY_WITH_TIMEOUT(
            toc->topLevelItemCount() > 0 && Toc::entry_of(toc->topLevelItem(0)) >= 0, wait_ms);
        QCOMPARE(toc->topLevelItem(0)->text(0), QString("Chapter 1"));
    }

    // F9 shows the table of contents with the focus; the bound arrows move in
    // it, Page Down still pages; F9 again hides it and the pages have the
    // focus back.
    void toggle_toc() {
        const QString file = test_support::scratch_dir() + "/toggle_outline.pdf";
        PdfBuilder pdf = PdfBuilder::numbered(5);
        pdf.outline("One", 0, 0, 0).outline("Two", 1, 0, 0).outline("Four", 3, 0, 0);
        QVERIFY(write_bytes(file, pdf.build()));
        Viewer viewer(file);
        QVERIFY(show_active(&viewer));
        Toc *toc = ViewerProbe::toc(viewer);
        QVERIFY(toc->isHidden());

        QTest::keyClick(&viewer, Qt::Key_F9);
        QVERIFY(toc->isVisible());
        QTRY_VERIFY(toc->hasFocus());
        toc->setCurrentItem(toc->topLevelItem(0));
        QTest::keyClick(toc, Qt::Key_Down);
        QTest::keyClick(toc, Qt::Key_End);
        QCOMPARE(toc->currentItem()->text(0), QString("Four"));
        QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), 0);
        QTest::keyClick(toc, Qt::Key_PageDown);
        QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), 1);
        QTest::keyClick(toc, Qt::Key_Return);
        QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), 3);
        QTRY_VERIFY(viewer.get_canvas()->hasFocus());

        QTest::keyClick(&viewer, Qt::Key_F9);
        QVERIFY(toc->isHidden());
        QTRY_VERIFY(viewer.get_canvas()->hasFocus());
    }
};

MORVALEN_TEST(TestViewerReload)

#include "test_viewer_reload.moc"
