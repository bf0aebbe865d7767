#include "app/PositionStore.h"
#include "app/Viewer.h"
#include "app/linked_document.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/GridLayout.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "StateObstacle.h"
#include "ViewerProbe.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QWindow>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

using test_support::capture_stderr;
using TmpValue = test_support::ScopedTmpValue;

const char user_password[] = "reading7";

QString scratch(const QString &name) {
    return test_support::scratch_dir() + "/" + name;
}

// A document of its own per test, so that no place one test leaves is found
// by another.
QString numbered(const QString &name, int pages) {
    return PdfBuilder::numbered(pages).write(scratch(name));
}

int page_of(Viewer &viewer) {
    return viewer.get_canvas()->get_layout()->get_page();
}

struct Started {
    QString program;
    QStringList arguments;
};

}  // namespace

// The Viewer's side of the last place read and of links to other documents.
class TestViewerReading : public QObject {
    Q_OBJECT

    static void capture_starts(Viewer &viewer, std::vector<Started> *started) {
        ViewerProbe::start_process(viewer) = [started](const QString &program,
                                                       const QStringList &arguments) {
            started->push_back({program, arguments});
            return true;
        };
    }
    static QLineEdit &password_entry(Viewer &viewer) { return ViewerProbe::password_entry(viewer); }

private slots:
    void place_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<int>("start_page");  // -1: no -p
        QTest::addColumn<int>("expected");
        QTest::newRow("back on its page") << "reading-back.pdf" << true << -1 << 6;
        QTest::newRow("-p wins") << "reading-p.pdf" << true << 1 << 1;
        QTest::newRow("-p 1 wins too") << "reading-p1.pdf" << true << 0 << 0;
        QTest::newRow("switched off") << "reading-off.pdf" << false << -1 << 0;
    }

    void place() {
        QFETCH(QString, name);
        QFETCH(bool, remember);
        QFETCH(int, start_page);
        QFETCH(int, expected);
        const QString file = numbered(name, 10);
        TmpValue memory("Settings/remember_position", remember);
        {
            Viewer viewer(file);
            viewer.get_canvas()->get_layout()->scroll_page(6, false);
        }
        StartOptions options;
        if (start_page >= 0) {
            options.start_page = start_page;
            options.start_page_given = true;
        }
        Viewer viewer(file, options);
        QCOMPARE(page_of(viewer), expected);
        // Switched off, the place is not written either.
        QCOMPARE(bool(PositionStore().find(QFileInfo(file).absoluteFilePath())), remember);
    }

    void hostile_state_file_data() {
        StateObstacle::add_rows();
    }

    // Whatever sits where the file of last places belongs, the window opens
    // on the first page and closes, and nothing outside the program's own
    // file is read or written.
    void hostile_state_file() {
        QFETCH(StateObstacle::Kind, kind);
        StateObstacle obstacle(kind);
        if (!obstacle.valid() && kind == StateObstacle::link_to_device) {
            QSKIP("making a device node needs CAP_MKNOD");
        }
        QVERIFY(obstacle.valid());
        const QString file = numbered("reading-hostile.pdf", 4);
        TmpValue memory("Settings/remember_position", true);
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(obstacle.state_home()));
        const QByteArray err = capture_stderr([&] {
            auto viewer = std::make_unique<Viewer>(file);
            QCOMPARE(page_of(*viewer), 0);
            viewer->get_canvas()->get_layout()->scroll_page(2, false);
            viewer.reset();
        });
        qputenv("XDG_STATE_HOME", saved);
        QVERIFY(obstacle.untouched());
        QCOMPARE(err.count("ignoring "), kind == StateObstacle::huge_file ? 0 : 1);
        if (kind == StateObstacle::huge_file) {
            const std::optional<PositionStore::Place> place =
                PositionStore(obstacle.file()).find(QFileInfo(file).absoluteFilePath());
            QVERIFY(place && place->page == 2);
            QVERIFY(QFileInfo(obstacle.file()).size() < PositionStore::max_read_size);
        }
    }

    // The grid's columns and offset come back with the page, whichever
    // layout is shown; a document that has become shorter opens on its last
    // page.
    void grid_and_shorter_document() {
        const QString file = numbered("reading-grid.pdf", 12);
        TmpValue memory("Settings/remember_position", true);
        int left = -1;
        {
            Viewer viewer(file);
            QVERIFY(QMetaObject::invokeMethod(viewer.get_canvas(), "set_grid_layout"));
            Layout *grid = viewer.get_canvas()->get_layout();
            grid->set_columns(3, false);
            grid->set_offset(1, false);
            grid->goto_page_exact(7, false);
            // The grid's page is the one in its top left cell.
            left = page_of(viewer);
            QVERIFY(left > 0);
        }
        {
            Viewer viewer(file);
            QCOMPARE(page_of(viewer), left);
            const GridLayout *grid = viewer.get_canvas()->get_grid_layout();
            QCOMPARE(grid->get_columns(), 3);
            QCOMPARE(grid->get_offset(), 1);
        }
        QVERIFY(!numbered("reading-grid.pdf", 5).isEmpty());
        Viewer viewer(file);
        QCOMPARE(page_of(viewer), 4);
    }

    // Opening another file leaves the first one's place behind and takes
    // up the other's.
    void open_another() {
        const QString first = numbered("reading-first.pdf", 10);
        const QString second = numbered("reading-second.pdf", 10);
        TmpValue memory("Settings/remember_position", true);
        Viewer viewer(first);
        viewer.get_canvas()->get_layout()->scroll_page(3, false);
        // A file without a place keeps the page number, as a reload does.
        viewer.open(second);
        QVERIFY(ViewerProbe::settled(viewer));
        QCOMPARE(page_of(viewer), 3);
        viewer.get_canvas()->get_layout()->scroll_page(8, false);
        viewer.open(first);
        QVERIFY(ViewerProbe::settled(viewer));
        QCOMPARE(page_of(viewer), 3);
        viewer.open(second);
        QVERIFY(ViewerProbe::settled(viewer));
        QCOMPARE(page_of(viewer), 8);
    }

    // A locked document has no pages until its password is typed; then it
    // goes to its place.
    void locked_document() {
        const QString plain = numbered("reading-unlocked.pdf", 10);
        const QString locked = PdfBuilder::make_locked_copy(plain, scratch("reading-locked.pdf"),
                                                            user_password, "owner-secret");
        QVERIFY(!locked.isEmpty());
        TmpValue memory("Settings/remember_position", true);
        for (int round = 0; round < 2; round++) {
            Viewer viewer(locked);
            QVERIFY(viewer.get_res()->is_locked());
            password_entry(viewer).setText(user_password);
            QVERIFY(ViewerProbe::reload(viewer));
            QVERIFY(!viewer.get_res()->is_locked());
            QCOMPARE(page_of(viewer), round == 0 ? 0 : 5);
            viewer.get_canvas()->get_layout()->scroll_page(5, false);
        }
        // Never unlocked: nothing to remember, the old place stays.
        { Viewer viewer(locked); }
        QVERIFY(PositionStore().find(QFileInfo(locked).absoluteFilePath())->page == 5);
    }

    void linked_document_data() {
        QTest::addColumn<QString>("target");  // as the link names it
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("arguments");  // empty: nothing started
        QTest::addColumn<QByteArray>("message");
        const QString other = QFileInfo(numbered("reading-other.pdf", 4)).absoluteFilePath();
        QDir().mkpath(scratch("reading-sub"));
        const QString deeper = QFileInfo(numbered("reading-sub/deeper.pdf", 2)).absoluteFilePath();
        QTest::newRow("beside it")
            << "reading-other.pdf" << 3 << QStringList{"-p", "3", "--", other} << QByteArray();
        QTest::newRow("no page") << "reading-other.pdf" << 0 << QStringList{"--", other}
                                 << QByteArray();
        QTest::newRow("in a folder") << "reading-sub/../reading-sub/deeper.pdf" << 2
                                     << QStringList{"-p", "2", "--", deeper} << QByteArray();
        QTest::newRow("absolute") << other << 1 << QStringList{"-p", "1", "--", other}
                                  << QByteArray();
        QTest::newRow("missing") << "missing.pdf" << 1 << QStringList()
                                 << QByteArray("refusing to open link missing.pdf\n");
        QTest::newRow("a directory") << "reading-sub" << 1 << QStringList()
                                     << QByteArray("refusing to open link reading-sub\n");
        QTest::newRow("a device") << "/dev/zero" << 1 << QStringList()
                                  << QByteArray("refusing to open link /dev/zero\n");
        QTest::newRow("an option")
            << "-f" << 1 << QStringList() << QByteArray("refusing to open link -f\n");
        QTest::newRow("a URL") << "https://example.org/x.pdf" << 1 << QStringList()
                               << QByteArray("refusing to open link https://example.org/x.pdf\n");
    }

    // Another process of the program, on the file and the page, with no
    // shell in between; anything that is no local file is refused.
    void linked_document() {
        QFETCH(QString, target);
        QFETCH(int, page);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        Viewer viewer(numbered("reading-linking.pdf", 4));
        std::vector<Started> started;
        capture_starts(viewer, &started);
        const QByteArray err = capture_stderr([&] { viewer.open_linked_document(target, page); });
        QCOMPARE(err, message);
        if (arguments.isEmpty()) {
            QCOMPARE(started.size(), size_t(0));
        } else {
            QCOMPARE(started.size(), size_t(1));
            QCOMPARE(started[0].program, QCoreApplication::applicationFilePath());
            QCOMPARE(started[0].arguments, arguments);
        }
        QCOMPARE(page_of(viewer), 0);
    }

    // A link that names the document itself turns the page here.
    void linked_document_is_this_one() {
        const QString file = numbered("reading-self.pdf", 6);
        Viewer viewer(file);
        std::vector<Started> started;
        capture_starts(viewer, &started);
        viewer.open_linked_document(QFileInfo(file).fileName(), 5);
        QCOMPARE(page_of(viewer), 4);
        QCOMPARE(started.size(), size_t(0));
        QCOMPARE(viewer.get_res()->jump_back(4), 0);
    }

    // From a click on the page, through the canvas, to the process.
    void linked_document_clicked() {
        const QString target = QFileInfo(numbered("reading-clicked.pdf", 3)).absoluteFilePath();
        PdfBuilder pdf;
        pdf.page(600, 800).link_action(QRectF(0, 0, 600, 800),
                                       "<< /S /GoToR /F (reading-clicked.pdf) /D [1 /Fit] >>");
        Viewer viewer(pdf.write(scratch("reading-clicking.pdf")));
        std::vector<Started> started;
        capture_starts(viewer, &started);
        QVERIFY(test_support::show_active(&viewer));
        ResourceManager *res = viewer.get_res();
        QVERIFY(QTest::qWaitFor([&] { return res->get_links(0) != nullptr; }, 20000));
        Canvas *canvas = viewer.get_canvas();
        QTest::mouseClick(viewer.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          canvas->mapTo(&viewer, canvas->rect().center()));
        QCOMPARE(started.size(), size_t(1));
        QCOMPARE(started[0].arguments, (QStringList{"-p", "2", "--", target}));
    }
};

MORVALEN_TEST(TestViewerReading)
#include "test_viewer_reading.moc"
