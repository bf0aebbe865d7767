#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "search/SearchBar.h"
#include "view/Canvas.h"
#include "view/HitStore.h"
#include "view/Layout.h"

#include "PdfBuilder.h"
#include "test_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

using test_support::show_active;

const char user_password[] = "dace42";

void press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window, key, modifiers);
}

// Where the single layout draws a 600 x 800 page in the canvas.
struct PageOnScreen {
    explicit PageOnScreen(const Canvas *canvas) {
        const double w = canvas->width();
        const double h = canvas->height();
        const double aspect = 600.0 / 800.0;
        if (w / h > aspect) {
            scale = int(aspect * h) / 600.0;
            x0 = int(w - int(aspect * h)) / 2;
            y0 = 0;
        } else {
            scale = w / 600.0;
            x0 = 0;
            y0 = int(h - int(w / aspect + 0.5)) / 2;
        }
    }
    // A point inside the hit's box above the letters (none of "maze" rises
    // above the x-height), so that only the highlight tints it.
    QPoint above_letters(const QRectF &hit) const {
        return QPoint(int(x0 + hit.center().x() * scale),
                      int(y0 + (hit.top() + 0.2 * hit.height()) * scale));
    }
    double scale, x0, y0;
};

// The tint a pixel of the white page shows: red and green highlights are a
// quarter opaque.
QString tint(const QImage &image, QPoint at) {
    const QColor c = image.pixelColor(at);
    if (c.red() > 240 && c.green() > 240 && c.blue() > 240) {
        return "none";
    }
    if (c.red() > 240 && c.green() < 220 && c.blue() < 220) {
        return "red";
    }
    if (c.green() > 240 && c.red() < 220 && c.blue() < 220) {
        return "green";
    }
    return c.name();
}

}  // namespace

// Searching through the real widgets of a shown main window: the keys, the
// line, the label and the highlights as they appear on the canvas.
class TestViewerSearch : public QObject {
    Q_OBJECT

    QString maze;    // "maze" twice on page 0, once on page 2
    QString locked;  // the same, needing user_password

    static QLineEdit *line_of(Viewer *viewer) {
        return viewer->get_search_bar()->findChild<QLineEdit *>();
    }
    static QString label_of(Viewer *viewer) {
        return viewer->get_search_bar()->findChild<QLabel *>()->text();
    }
    static int page_of(Viewer *viewer) { return viewer->get_canvas()->get_layout()->get_page(); }
    static QRectF hit(Viewer *viewer, int page, int index) {
        return viewer->get_search_bar()->get_hits()->get(page)->at(index);
    }
    // The tints of the hits of the shown page, in order, as painted now.
    static QString tints(Viewer *viewer, int page, int count) {
        const QImage image = viewer->get_canvas()->grab().toImage();
        const PageOnScreen screen(viewer->get_canvas());
        QStringList seen;
        for (int i = 0; i < count; ++i) {
            seen << tint(image, screen.above_letters(hit(viewer, page, i)));
        }
        return seen.join(' ');
    }
    // Types the term into the opened bar and presses Return.
    static void enter(Viewer *viewer, const QString &term) {
        QLineEdit *line = line_of(viewer);
        QTRY_VERIFY(line->hasFocus());
        line->clear();
        QTest::keyClicks(line, term);
        QTest::keyClick(line, Qt::Key_Return);
    }

private slots:
    void initTestCase() {
        PdfBuilder pdf;
        pdf.page(600, 800)
            .text(100, 200, 40, "maze", PdfFont::Courier)
            .text(100, 500, 40, "a maze", PdfFont::Courier);
        pdf.page(600, 800).text(100, 200, 40, "none here", PdfFont::Courier);
        pdf.page(600, 800).text(300, 300, 40, "maze", PdfFont::Courier);
        const QString dir = test_support::scratch_dir();
        maze = pdf.write(dir + "/search_maze.pdf");
        QVERIFY(!maze.isEmpty());
        locked = PdfBuilder::make_locked_copy(maze, dir + "/search_maze_locked.pdf", user_password,
                                              "owner-secret");
        QVERIFY(!locked.isEmpty());
    }

    // "/", a term and Return: hits red, the current one green; N and Shift+N
    // step; Esc hides the highlights and keeps the hits; "/" and Return with
    // the same term bring them back and jump to the first hit from the page
    // shown; "?" does the same backward.
    void search_and_step() {
        Viewer viewer(maze);
        QVERIFY(show_active(&viewer));
        SearchBar *bar = viewer.get_search_bar();
        QVERIFY(bar->isHidden());

        // Esc while typing closes the bar too.
        press(&viewer, Qt::Key_Slash);
        QVERIFY(bar->isVisible());
        QTRY_VERIFY(line_of(&viewer)->hasFocus());
        QTest::keyClick(line_of(&viewer), Qt::Key_Escape);
        QVERIFY(bar->isHidden());

        press(&viewer, Qt::Key_Slash);
        QVERIFY(bar->isVisible());
        enter(&viewer, "maze");
        QTRY_COMPARE(label_of(&viewer), QString("[no case] done, 3 hits"));
        QTRY_VERIFY(viewer.get_canvas()->hasFocus());
        QCOMPARE(page_of(&viewer), 0);
        QTRY_COMPARE(tints(&viewer, 0, 2), QString("green red"));

        press(&viewer, Qt::Key_N);
        QCOMPARE(tints(&viewer, 0, 2), QString("red green"));
        press(&viewer, Qt::Key_N);
        QCOMPARE(page_of(&viewer), 2);
        QTRY_COMPARE(tints(&viewer, 2, 1), QString("green"));
        press(&viewer, Qt::Key_N, Qt::ShiftModifier);
        QCOMPARE(page_of(&viewer), 0);
        QTRY_COMPARE(tints(&viewer, 0, 2), QString("red green"));

        press(&viewer, Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QVERIFY(viewer.get_canvas()->hasFocus());
        QCOMPARE(tints(&viewer, 0, 2), QString("none none"));
        QCOMPARE(int(bar->get_hits()->get_hits().size()), 2);
        // The hit keys do nothing while the bar is closed.
        press(&viewer, Qt::Key_N);
        press(&viewer, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(page_of(&viewer), 0);

        press(&viewer, Qt::Key_PageDown);
        QCOMPARE(page_of(&viewer), 1);
        press(&viewer, Qt::Key_Slash);
        QTRY_VERIFY(line_of(&viewer)->hasFocus());
        QCOMPARE(line_of(&viewer)->selectedText(), QString("maze"));
        QTest::keyClick(line_of(&viewer), Qt::Key_Return);
        QCOMPARE(page_of(&viewer), 2);
        QTRY_COMPARE(tints(&viewer, 2, 1), QString("green"));
        QCOMPARE(label_of(&viewer), QString("[no case] done, 3 hits"));

        press(&viewer, Qt::Key_PageUp);
        press(&viewer, Qt::Key_Question);
        QTRY_VERIFY(line_of(&viewer)->hasFocus());
        QTest::keyClick(line_of(&viewer), Qt::Key_Return);
        QCOMPARE(page_of(&viewer), 0);
        QTRY_COMPARE(tints(&viewer, 0, 2), QString("red green"));
        // Now "next" follows the backward direction.
        press(&viewer, Qt::Key_N);
        QCOMPARE(tints(&viewer, 0, 2), QString("green red"));
    }

    // A reload forgets the search: hits, term and label go, the bar closes.
    void reload_resets_the_search() {
        Viewer viewer(maze);
        QVERIFY(show_active(&viewer));
        press(&viewer, Qt::Key_Slash);
        enter(&viewer, "maze");
        QTRY_COMPARE(label_of(&viewer), QString("[no case] done, 3 hits"));

        press(&viewer, Qt::Key_R);
        SearchBar *bar = viewer.get_search_bar();
        // The file is opened again in the background.
        QTRY_VERIFY_WITH_TIMEOUT(bar->isHidden(), 20000);
        QVERIFY(bar->get_hits()->empty());
        QCOMPARE(label_of(&viewer), QString("done."));
        QVERIFY(bar->is_valid());
        press(&viewer, Qt::Key_Slash);
        QCOMPARE(line_of(&viewer)->text(), QString());
        enter(&viewer, "maze");
        QTRY_COMPARE(label_of(&viewer), QString("[no case] done, 3 hits"));
    }

    // A document opened without its password cannot be searched until the
    // reload with the right one.
    void locked_document() {
        Viewer viewer(locked);
        QVERIFY(viewer.is_valid());
        QVERIFY(show_active(&viewer));
        QVERIFY(!viewer.get_search_bar()->is_valid());

        QLineEdit *entry = nullptr;
        for (QLineEdit *candidate : viewer.findChildren<QLineEdit *>()) {
            if (candidate->echoMode() == QLineEdit::Password) {
                entry = candidate;
            }
        }
        QVERIFY(entry);
        QTRY_VERIFY(entry->hasFocus());
        QTest::keyClicks(entry, user_password);
        QTest::keyClick(entry, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.get_search_bar()->is_valid(), 20000);

        press(&viewer, Qt::Key_Slash);
        enter(&viewer, "maze");
        QTRY_COMPARE(label_of(&viewer), QString("[no case] done, 3 hits"));
        QCOMPARE(int(viewer.get_search_bar()->get_hits()->get_hits().size()), 2);
    }
};

MORVALEN_TEST(TestViewerSearch)
#include "test_viewer_search.moc"
