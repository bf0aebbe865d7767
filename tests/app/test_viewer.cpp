#include "app/Splitter.h"
#include "app/SplitterHandle.h"
#include "app/Viewer.h"
#include "config/Config.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "FifoGuard.h"
#include "PdfBuilder.h"
#include "ViewerProbe.h"
#include "test_main.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::capture_stderr;
using test_support::show_active;
using TmpValue = test_support::ScopedTmpValue;

const char user_password[] = "dace42";

QByteArray read_all(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

ino_t inode_of(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QString title_for(const QString &name) {
    return name + QString::fromUtf8(" \u2014 morvalen");
}

// Answers the next modal file dialog: `answer` is called with it once it is
// the active modal widget. The command that opens it blocks in the dialog's
// own loop, so the answer has to come from a timer. A modal widget that stays
// up for long (the dialog refusing the answer, a message box) is rejected and
// marks the answer stuck, so that a failure cannot hang the test.
class DialogAnswer : public QObject {
public:
    explicit DialogAnswer(std::function<void(QFileDialog *)> answer) : answer(std::move(answer)) {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    QString title;
    QStringList filters;
    bool stuck = false;

private:
    void poll() {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!answered && dialog && dialog->isVisible()) {
            answered = true;
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            answer(dialog);
        } else if (answered && !modal) {
            timer.stop();
        } else if (modal && ++ticks > 500) {
            stuck = true;
            qWarning("stuck on %s '%s'", modal->metaObject()->className(),
                     qPrintable(modal->windowTitle()));
            if (auto *any = qobject_cast<QDialog *>(modal)) {
                any->reject();
            } else {
                modal->close();
            }
        }
    }

    std::function<void(QFileDialog *)> answer;
    QTimer timer;
    bool answered = false;
    int ticks = 0;
};

// Types the path into the dialog's file name field and accepts it.
// selectFile() would not do: it leaves the field alone once the field has the
// focus, which depends on how fast the dialog came up.
void choose_file(QFileDialog *dialog, const QString &path) {
    auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
    if (name) {
        name->setText(path);
    }
    static_cast<QDialog *>(dialog)->accept();
}

class EventCounter : public QObject {
public:
    EventCounter(QObject *target, QEvent::Type type) : type(type) {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override {
        count += event->type() == type ? 1 : 0;
        return false;
    }
    QEvent::Type type;
    int count = 0;
};

// Whether the canvas's first paint finds the shown page's image ready at the
// width it is drawn at. Asking for the record queues nothing the paint would
// not queue itself.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(Viewer *viewer) : viewer(viewer) {
        viewer->get_canvas()->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::Paint || seen) {
            return false;
        }
        seen = true;
        const Canvas *canvas = viewer->get_canvas();
        ResourceManager *res = viewer->get_res();
        const int page = canvas->get_layout()->get_page();
        const float aspect = res->get_page_aspect(page, true);
        const int w = canvas->width();
        const int h = canvas->height();
        const int width = float(w) / float(h) > aspect ? int(aspect * h) : w;
        if (PageData *data = res->get_page(page, width, main_view_slot)) {
            fresh = !data->img[0].isNull() && data->img_width[0] == width;
            res->unlock_page(page);
        }
        return false;
    }
    Viewer *viewer;
    bool seen = false;
    bool fresh = false;
};

// Records every widget that is shown as a top-level window.
class WindowShowSpy : public QObject {
public:
    WindowShowSpy() { qApp->installEventFilter(this); }
    ~WindowShowSpy() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget *>(object)->isWindow()) {
            shown << object->metaObject()->className();
        }
        return false;
    }

    QStringList shown;
};

}  // namespace

class TestViewer : public QObject {
    Q_OBJECT

    QString ten;     // ten numbered pages
    QString locked;  // the same, needing user_password

    static QString strip_text(Viewer *viewer) { return ViewerProbe::strip_text(*viewer); }
    static bool strip_shown(Viewer *viewer) { return ViewerProbe::strip_shown(*viewer); }
    static QLineEdit &password_entry(Viewer *viewer) {
        return ViewerProbe::password_entry(*viewer);
    }
    static int page_of(Viewer *viewer) { return viewer->get_canvas()->get_layout()->get_page(); }

private slots:
    void initTestCase() {
        const QString dir = test_support::scratch_dir();
        ten = PdfBuilder::numbered(10).write(dir + "/viewer_ten.pdf");
        QVERIFY(!ten.isEmpty());
        locked = PdfBuilder::make_locked_copy(ten, dir + "/viewer_locked.pdf", user_password,
                                              "owner-secret");
        QVERIFY(!locked.isEmpty());
    }

    void message_strip_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon_name");
        QTest::addColumn<int>("icon_fallback");
        QTest::addColumn<bool>("entry_shown");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("progress_maximum");

        QTest::newRow("no file") << QString() << "No file opened."
                                 << "dialog-information" << int(QStyle::SP_MessageBoxInformation)
                                 << false << title_for("") << 0;
        const QString missing = test_support::scratch_dir() + "/no such dir/missing.pdf";
        QTest::newRow("missing file") << missing << "Failed to open file '" + missing + "'."
                                      << "dialog-error" << int(QStyle::SP_MessageBoxCritical)
                                      << false << title_for("missing.pdf") << 0;
        QTest::newRow("locked file") << QStringLiteral("locked") << "password:"
                                     << "dialog-password" << int(QStyle::SP_MessageBoxQuestion)
                                     << true << title_for("viewer_locked.pdf") << 0;
    }

    void message_strip() {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(QString, icon_name);
        QFETCH(int, icon_fallback);
        QFETCH(bool, entry_shown);
        QFETCH(QString, title);
        QFETCH(int, progress_maximum);
        if (file == "locked") {
            file = locked;
        }

        WindowShowSpy spy;
        Viewer viewer(file);
        QVERIFY(viewer.is_valid());
        // No part of the window may open as a window of its own while it is
        // being built.
        QCOMPARE(spy.shown, QStringList());
        QVERIFY(show_active(&viewer));
        QVERIFY(strip_shown(&viewer));
        QCOMPARE(strip_text(&viewer), text);
        QCOMPARE(viewer.windowTitle(), title);
        QCOMPARE(ViewerProbe::progress_bar(viewer).maximum(), progress_maximum);

        // On a bare desktop the theme has nothing and the style's icon shows.
        const QImage expected =
            QIcon::fromTheme(icon_name,
                             viewer.style()->standardIcon(QStyle::StandardPixmap(icon_fallback)))
                .pixmap(32, 32)
                .toImage();
        const QImage shown =
            ViewerProbe::strip(viewer).icon_label().pixmap(Qt::ReturnByValue).toImage();
        QVERIFY(!shown.isNull());
        QCOMPARE(shown, expected);

        // The window is translucent; the strip is not.
        const QPoint strip_corner = ViewerProbe::strip(viewer).mapTo(&viewer, QPoint(1, 1));
        QCOMPARE(viewer.grab().toImage().pixelColor(strip_corner).alpha(), 255);

        QCOMPARE(!password_entry(&viewer).isHidden(), entry_shown);
        QCOMPARE(password_entry(&viewer).echoMode(), QLineEdit::Password);
        if (entry_shown) {
            QTRY_VERIFY(password_entry(&viewer).hasFocus());
        }
    }

    void open_document_hides_strip() {
        Viewer viewer(ten);
        QVERIFY(viewer.is_valid());
        QVERIFY(!strip_shown(&viewer));
        QCOMPARE(viewer.windowTitle(), title_for("viewer_ten.pdf"));
        QCOMPARE(ViewerProbe::progress_bar(viewer).minimum(), 1);
        QCOMPARE(ViewerProbe::progress_bar(viewer).maximum(), 10);
        QCOMPARE(ViewerProbe::progress_bar(viewer).value(), 1);
        QVERIFY(ViewerProbe::progress_bar(viewer).isHidden());
    }

    void window_is_raster_and_translucent() {
        Viewer viewer(ten);
        QVERIFY(show_active(&viewer));
        QWindow *window = viewer.windowHandle();
        QVERIFY(window);
        // No OpenGL-capable window, whose creation searches GLX visuals...
        QCOMPARE(window->surfaceType(), QSurface::RasterSurface);
        // ...and still one with an alpha channel, for the translucent
        // background colour.
        QCOMPARE(window->format().alphaBufferSize(), 8);
    }

    void quit_on_init_fail_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("quit");
        QTest::addColumn<bool>("valid");
        QTest::newRow("missing, quit on") << "/nonexistent/x.pdf"
                                          << "true" << false;
        QTest::newRow("missing, quit off") << "/nonexistent/x.pdf"
                                           << "false" << true;
        QTest::newRow("good file, quit on") << QStringLiteral("ten") << "true" << true;
        // The search side refuses a locked document.
        QTest::newRow("locked, quit on") << QStringLiteral("locked") << "true" << false;
        QTest::newRow("locked, quit off") << QStringLiteral("locked") << "false" << true;
    }

    void quit_on_init_fail() {
        QFETCH(QString, file);
        QFETCH(QString, quit);
        QFETCH(bool, valid);
        TmpValue override("Settings/quit_on_init_fail", quit);
        Viewer viewer(file == "ten" ? ten : file == "locked" ? locked : file);
        QCOMPARE(viewer.is_valid(), valid);
    }

    void password_flow() {
        Viewer viewer(locked);
        QVERIFY(show_active(&viewer));
        QLineEdit &entry = password_entry(&viewer);
        QTRY_VERIFY(entry.hasFocus());

        // Letters without bindings, so that nothing but the entry can react.
        QTest::keyClicks(&entry, "bad");
        QTest::keyClick(&entry, Qt::Key_Return);
        QVERIFY(viewer.get_res()->is_locked());
        QVERIFY(strip_shown(&viewer));
        QCOMPARE(strip_text(&viewer), QString("password:"));
        QCOMPARE(entry.text(), QString());

        QTest::keyClicks(&entry, user_password);
        QTest::keyClick(&entry, Qt::Key_Return);
        QVERIFY(!viewer.get_res()->is_locked());
        QCOMPARE(viewer.get_res()->get_page_count(), 10);
        QVERIFY(!strip_shown(&viewer));
        QCOMPARE(ViewerProbe::progress_bar(viewer).maximum(), 10);

        // The entry keeps the password, so the reload key opens the file again.
        QTest::keyClick(&viewer, Qt::Key_R);
        QVERIFY(!viewer.get_res()->is_locked());
        QCOMPARE(viewer.get_res()->get_page_count(), 10);
        QVERIFY(!strip_shown(&viewer));
    }

    void reload_keeps_page_and_clamps() {
        const QString file = test_support::scratch_dir() + "/viewer_shrinks.pdf";
        QVERIFY(QFile::copy(ten, file));
        Viewer viewer(file);
        viewer.get_canvas()->get_layout()->scroll_page(8, false);
        QCOMPARE(page_of(&viewer), 8);

        viewer.reload();
        QCOMPARE(page_of(&viewer), 8);

        QVERIFY(QFile::remove(file));
        QVERIFY(!PdfBuilder::numbered(4).write(file).isEmpty());
        viewer.reload();
        QCOMPARE(viewer.get_res()->get_page_count(), 4);
        QCOMPARE(page_of(&viewer), 3);
        QCOMPARE(ViewerProbe::progress_bar(viewer).maximum(), 4);
    }

    // A build tool rewriting the file may be caught in the middle; the next
    // good reload must come back to the page the reader was on.
    void reload_keeps_the_place_across_a_broken_file() {
        const QString file = test_support::scratch_dir() + "/viewer_rebuilt.pdf";
        QFile::remove(file);
        QVERIFY(QFile::copy(ten, file));
        Viewer viewer(file);
        viewer.get_canvas()->get_layout()->scroll_page(7, false);

        // Truncated for rewriting, nothing written yet.
        QVERIFY(write_file(file, QByteArray()));
        viewer.reload();
        QCOMPARE(viewer.get_res()->get_page_count(), 0);
        QVERIFY(strip_shown(&viewer));

        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(ten, file));
        viewer.reload();
        QCOMPARE(viewer.get_res()->get_page_count(), 10);
        QVERIFY(!strip_shown(&viewer));
        QCOMPARE(page_of(&viewer), 7);
    }

    void open_missing_file() {
        Viewer viewer(ten);
        Layout *layout = viewer.get_canvas()->get_layout();
        layout->scroll_page(5, false);
        viewer.get_res()->store_jump(2);

        const QString missing = test_support::scratch_dir() + "/gone.pdf";
        viewer.open(missing);
        QCOMPARE(viewer.windowTitle(), title_for("gone.pdf"));
        QVERIFY(strip_shown(&viewer));
        QCOMPARE(strip_text(&viewer), "Failed to open file '" + missing + "'.");
        QCOMPARE(viewer.get_res()->get_page_count(), 0);
        QCOMPARE(ViewerProbe::progress_bar(viewer).maximum(), 0);
        // Page 2 was in the list before; an emptied list has nowhere to go.
        QCOMPARE(viewer.get_res()->jump_back(viewer.get_canvas()->get_layout()->get_page()), -1);

        viewer.open(ten);
        QVERIFY(!strip_shown(&viewer));
        QCOMPARE(viewer.windowTitle(), title_for("viewer_ten.pdf"));
        QCOMPARE(viewer.get_res()->get_page_count(), 10);
    }

    void start_page_data() {
        QTest::addColumn<int>("start_page");
        QTest::addColumn<int>("page");
        QTest::newRow("option -p 0") << -1 << 0;
        QTest::newRow("first") << 0 << 0;
        QTest::newRow("fifth") << 4 << 4;
        QTest::newRow("beyond the end") << 99 << 9;
    }

    void start_page() {
        QFETCH(int, start_page);
        QFETCH(int, page);
        StartOptions options;
        options.start_page = start_page;
        Viewer viewer(ten, options);
        QCOMPARE(page_of(&viewer), page);
        QCOMPARE(ViewerProbe::progress_bar(viewer).value(), page + 1);
    }

    // The sizes of a long document are read after the first view: the page
    // asked for is shown at once and kept when the rest arrive.
    void start_page_in_a_long_document() {
        const QString file =
            PdfBuilder::numbered(2000).write(test_support::scratch_dir() + "/viewer_2000.pdf");
        QVERIFY(!file.isEmpty());
        StartOptions options;
        options.start_page = 1499;
        Viewer viewer(file, options);
        ResourceManager *res = viewer.get_res();
        QCOMPARE(res->get_page_count(), 2000);
        QCOMPARE(page_of(&viewer), 1499);
        QVERIFY(res->is_page_size_known(1499));
        QVERIFY(!res->is_page_size_known(1000));
        QVERIFY(show_active(&viewer));
        QTRY_VERIFY_WITH_TIMEOUT(res->is_page_size_known(1000) && res->is_page_size_known(0) &&
                                     res->is_page_size_known(1999),
                                 20000);
        QCOMPARE(page_of(&viewer), 1499);
    }

    void start_page_without_document() {
        StartOptions options;
        options.start_page = 4;
        Viewer viewer(QString{}, options);
        QVERIFY(viewer.is_valid());
        QCOMPARE(page_of(&viewer), 0);
    }

    void save_data() {
        QTest::addColumn<QString>("target");  // relative to the shown file's directory
        QTest::addColumn<bool>("existing");   // the target exists with other bytes
        QTest::addColumn<bool>("size_limit");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("after");  // "copy", "old", "absent", "untouched"

        QTest::newRow("onto the shown file")
            << "shown.pdf" << false << false << true << "untouched";
        QTest::newRow("onto the shown file, other spelling")
            << "./sub/../shown.pdf" << false << false << true << "untouched";
        QTest::newRow("onto another existing file")
            << "other.pdf" << true << false << true << "copy";
        QTest::newRow("new file") << "new.pdf" << false << false << true << "copy";
        QTest::newRow("parent is a regular file")
            << "plain/new.pdf" << false << false << false << "absent";
        // Root ignores permissions, but not a file size limit: the copy fails
        // half-way, after the target would have been deleted.
        QTest::newRow("write fails half-way") << "other.pdf" << true << true << false << "old";
    }

    void save() {
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QFETCH(bool, size_limit);
        QFETCH(bool, ok);
        QFETCH(QString, after);

        const QString dir = test_support::scratch_dir() + "/save_" + QTest::currentDataTag();
        QVERIFY(QDir().mkpath(dir + "/sub"));
        const QString shown = dir + "/shown.pdf";
        QVERIFY(QFile::copy(ten, shown));
        QVERIFY(write_file(dir + "/plain", "a regular file"));
        const QByteArray source = read_all(shown);
        const QByteArray old = "old bytes that must survive a failed save";
        QVERIFY(source.size() > 4096);
        const QString path = dir + "/" + target;
        if (existing) {
            QVERIFY(write_file(path, old));
        }
        const ino_t shown_inode = inode_of(shown);
        const QStringList entries_before = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden);

        Viewer viewer(shown);
        bool result = !ok;
        const QByteArray message = capture_stderr([&] {
            if (!size_limit) {
                result = ViewerProbe::save_to(viewer, path);
                return;
            }
            rlimit saved{};
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limit = saved;
            limit.rlim_cur = 2048;
            auto *previous = std::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            result = ViewerProbe::save_to(viewer, path);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previous);
        });

        QCOMPARE(result, ok);
        if (ok) {
            QCOMPARE(message, QByteArray());
            QVERIFY(!strip_shown(&viewer));
        } else {
            const QByteArray prefix = "failed to save " + QFile::encodeName(path) + ": ";
            QVERIFY2(message.startsWith(prefix), message.constData());
            QVERIFY2(message.endsWith('\n') && message.size() > prefix.size() + 1,
                     message.constData());
            // The window says so too, with the same reason.
            const QString reason = QString::fromLocal8Bit(message.mid(prefix.size()).chopped(1));
            QVERIFY(strip_shown(&viewer));
            QCOMPARE(strip_text(&viewer), "Failed to save file '" + path + "': " + reason + ".");
            QVERIFY(password_entry(&viewer).isHidden());
            // A good copy afterwards takes the message away.
            QVERIFY(ViewerProbe::save_to(viewer, dir + "/afterwards.pdf"));
            QVERIFY(!strip_shown(&viewer));
            QVERIFY(QFile::remove(dir + "/afterwards.pdf"));
        }

        if (after == "copy") {
            QCOMPARE(read_all(path), source);
        } else if (after == "old") {
            QCOMPARE(read_all(path), old);
        } else if (after == "absent") {
            QVERIFY(!QFileInfo::exists(path));
        } else {
            QCOMPARE(inode_of(shown), shown_inode);
        }
        QCOMPARE(read_all(shown), source);
        // No temporary file is left behind beside the target.
        QStringList entries_after = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden);
        if (after == "copy" && !existing) {
            entries_after.removeOne(QFileInfo(path).fileName());
        }
        QCOMPARE(entries_after, entries_before);
    }

    void open_and_save_dialogs() {
        const QString dir = test_support::scratch_dir() + "/dialogs";
        QVERIFY(QDir().mkpath(dir));
        const QString first = dir + "/first.pdf";
        const QString second = dir + "/second.pdf";
        QVERIFY(QFile::copy(ten, first));
        QVERIFY(!PdfBuilder::numbered(3).write(second).isEmpty());

        // Without a window manager nobody gives the focus back to the window
        // when a dialog closes, so each command starts by activating it.
        Viewer viewer(first);

        {
            DialogAnswer cancel([](QFileDialog *dialog) { dialog->reject(); });
            QVERIFY(show_active(&viewer));
            QTest::keyClick(&viewer, Qt::Key_O);
            QVERIFY(!cancel.stuck);
            QCOMPARE(cancel.title, QString("Open File"));
            QCOMPARE(cancel.filters, QStringList{"PDF Files (*.pdf)"});
            QCOMPARE(viewer.windowTitle(), title_for("first.pdf"));
        }
        {
            DialogAnswer choose([&](QFileDialog *dialog) { choose_file(dialog, second); });
            QVERIFY(show_active(&viewer));
            QTest::keyClick(&viewer, Qt::Key_O);
            QVERIFY(!choose.stuck);
            QCOMPARE(viewer.windowTitle(), title_for("second.pdf"));
            QCOMPARE(viewer.get_res()->get_file(), second);
            QCOMPARE(viewer.get_res()->get_page_count(), 3);
        }

        const QString copy = dir + "/copy.pdf";
        {
            DialogAnswer cancel([](QFileDialog *dialog) { dialog->reject(); });
            QVERIFY(show_active(&viewer));
            QTest::keyClick(&viewer, Qt::Key_S);
            QVERIFY(!cancel.stuck);
            QCOMPARE(cancel.title, QString("Save File"));
            QCOMPARE(cancel.filters, QStringList{"PDF Files (*.pdf)"});
            QVERIFY(!QFileInfo::exists(copy));
        }
        {
            DialogAnswer choose([&](QFileDialog *dialog) { choose_file(dialog, copy); });
            QVERIFY(show_active(&viewer));
            QTest::keyClick(&viewer, Qt::Key_S);
            QVERIFY(!choose.stuck);
            QCOMPARE(read_all(copy), read_all(second));
        }
    }

    void first_page_renders_while_the_window_is_created_data() {
        QTest::addColumn<QSize>("window_size");
        QTest::addColumn<bool>("fullscreen");
        QTest::newRow("default size") << QSize() << false;
        // What -geometry asks for, larger and smaller than the default.
        QTest::newRow("geometry 1000x900") << QSize(1000, 900) << false;
        QTest::newRow("geometry 300x400") << QSize(300, 400) << false;
        QTest::newRow("geometry width only") << QSize(700, -1) << false;
        QTest::newRow("full screen") << QSize() << true;
    }

    void first_page_renders_while_the_window_is_created() {
        QFETCH(QSize, window_size);
        QFETCH(bool, fullscreen);
        StartOptions options;
        if (window_size != QSize()) {
            options.window_size = window_size;
        }
        options.fullscreen = fullscreen;
        Viewer viewer(ten, options);
        // The pages were queued before the search bar and the table of
        // contents joined the window; neither may have taken room from the
        // canvas since (the single layout shows no progress bar).
        QCOMPARE(viewer.get_canvas()->size(), viewer.size());
        // The render thread's page_rendered reaches the GUI thread through
        // the document core, queued. Nothing has painted yet, so only the
        // construction can have queued the page.
        EventCounter rendered(viewer.get_res(), QEvent::MetaCall);
        QTRY_VERIFY(rendered.count > 0);

        FirstPaint paint(&viewer);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QTRY_VERIFY(paint.seen);
        QVERIFY2(paint.fresh, "the first paint had no image of the first page at its width");
        if (window_size.width() > 0) {
            QCOMPARE(viewer.width(), window_size.width());
        }
        if (window_size.height() > 0) {
            QCOMPARE(viewer.height(), window_size.height());
        }
        if (fullscreen) {
            QCOMPARE(viewer.size(), viewer.screen()->geometry().size());
        }
    }

    void save_without_document_asks_nothing() {
        Viewer viewer(QString{});
        QVERIFY(show_active(&viewer));
        DialogAnswer answer([](QFileDialog *dialog) { dialog->reject(); });
        QTest::keyClick(&viewer, Qt::Key_S);
        QCOMPARE(answer.title, QString());
    }

    void splitter_handle_is_opaque() {
        // The handle sits in a translucent window between two widgets that
        // paint nothing, so whatever is opaque in its place is its own doing.
        QWidget window;
        window.setAttribute(Qt::WA_TranslucentBackground);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *splitter = new Splitter(&window);
        layout->addWidget(splitter);
        splitter->addWidget(new QWidget);
        splitter->addWidget(new QWidget);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QSplitterHandle *handle = splitter->handle(1);
        QVERIFY(qobject_cast<SplitterHandle *>(handle));
        QVERIFY(handle->width() > 0);
        const QImage image = window.grab().toImage();
        const QColor expected = QApplication::palette().color(QPalette::Window);
        const QPoint corner = handle->mapTo(&window, QPoint(0, 0));
        QCOMPARE(image.pixelColor(corner), expected);
        QCOMPARE(image.pixelColor(corner + QPoint(handle->width() - 1, handle->height() - 1)),
                 expected);
        // Beside the handle the window stays see-through.
        QCOMPARE(image.pixelColor(corner - QPoint(5, 0)).alpha(), 0);
    }

    // A FIFO in place of the document, at start or at a reload, must show
    // the failed-open strip without ever being opened.
    void fifo_as_document() {
        const QString path = test_support::scratch_dir() + "/viewer_fifo.pdf";
        QFile::remove(path);
        QVERIFY(QFile::copy(ten, path));
        Viewer viewer(path);
        QVERIFY(!strip_shown(&viewer));

        QVERIFY(QFile::remove(path));
        test_support::FifoGuard guard(path);
        QVERIFY(guard.valid());
        viewer.reload();
        QVERIFY(strip_shown(&viewer));
        QCOMPARE(strip_text(&viewer), "Failed to open file '" + path + "'.");
        QCOMPARE(viewer.get_res()->get_page_count(), 0);

        Viewer started(path);
        QVERIFY(started.is_valid());
        QCOMPARE(strip_text(&started), "Failed to open file '" + path + "'.");

        // Saving copies the file on disk, which is now the FIFO.
        const QString target = test_support::scratch_dir() + "/viewer_fifo_copy.pdf";
        QByteArray message;
        message = capture_stderr([&] { QVERIFY(!ViewerProbe::save_to(viewer, target)); });
        QCOMPARE(message, "failed to save " + QFile::encodeName(target) + ": not a regular file\n");
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY2(!guard.opened(), "the FIFO was opened for reading");
    }

    // "café.pdf" in Latin-1 bytes: opened, saved and named by those bytes,
    // and shown with a replacement character.
    void latin1_file_name() {
        const QByteArray dir = QFile::encodeName(test_support::scratch_dir());
        const QString name = QFile::decodeName(dir + "/caf\xe9.pdf");
        QFile::remove(name);
        QVERIFY(QFile::copy(ten, name));
        Viewer viewer(name);
        QVERIFY(!strip_shown(&viewer));
        QCOMPARE(viewer.get_res()->get_page_count(), 10);
        QCOMPARE(viewer.windowTitle(), title_for(QString::fromUtf8("caf\xef\xbf\xbd.pdf")));

        const QByteArray copy = dir + "/copie \xe0 c\xf4t\xe9.pdf";
        QVERIFY(ViewerProbe::save_to(viewer, QFile::decodeName(copy)));
        QFile saved;
        QVERIFY(saved.open(::fopen(copy.constData(), "rb"), QIODevice::ReadOnly,
                           QFileDevice::AutoCloseHandle));
        QCOMPARE(saved.readAll(), read_all(ten));

        viewer.open(QFile::decodeName(dir + "/gone \xe9.pdf"));
        QCOMPARE(strip_text(&viewer), QString::fromUtf8("Failed to open file '") +
                                          QString::fromLocal8Bit(dir) +
                                          QString::fromUtf8("/gone \xef\xbf\xbd.pdf'."));
    }

    // Poppler 22.12 crashes on an AES-256 password of 180 bytes or more.
    void long_password_in_the_prompt() {
        Viewer viewer(locked);
        QVERIFY(show_active(&viewer));
        QLineEdit &entry = password_entry(&viewer);
        QTRY_VERIFY(entry.hasFocus());
        entry.setText(QString(2000, 'x'));
        QTest::keyClick(&entry, Qt::Key_Return);
        QVERIFY(viewer.get_res()->is_locked());
        QCOMPARE(strip_text(&viewer), QString("password:"));
        QCOMPARE(entry.text(), QString());

        // Only the first 127 bytes count: the password followed by 200 more
        // bytes is a wrong password, answered with the prompt, not a crash.
        entry.setText(user_password + QString(200, 'x'));
        QTest::keyClick(&entry, Qt::Key_Return);
        QVERIFY(viewer.get_res()->is_locked());
        QTest::keyClicks(&entry, user_password);
        QTest::keyClick(&entry, Qt::Key_Return);
        QVERIFY(!viewer.get_res()->is_locked());
    }

    void destruction_with_renders_pending() {
        // Paint once so that the worker has a queue, then go away at once.
        auto viewer = std::make_unique<Viewer>(ten);
        QVERIFY(show_active(viewer.get()));
        viewer->get_canvas()->repaint();
        viewer.reset();
    }
};

MORVALEN_TEST(TestViewer)

#include "test_viewer.moc"
