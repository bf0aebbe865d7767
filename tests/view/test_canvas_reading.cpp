#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/GotoLine.h"
#include "view/GridLayout.h"
#include "view/Layout.h"
#include "view/WheelSteps.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSignalSpy>
#include <QTextLayout>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

using view_test::ScopedSetting;

// The canvas host whose page overlay follows the page, as the main window's
// does.
struct ReadingHost : view_test::CanvasHost {
    ReadingHost(const QString &file, QSize size) : CanvasHost(file, size) {
        QObject::connect(canvas.get(), &Canvas::layout_updated, canvas.get(),
                         [this](int, bool page_changed) {
                             if (page_changed) {
                                 canvas->update_page_overlay();
                             }
                         });
    }
    QLabel *overlay() const { return canvas->findChild<QLabel *>(); }
    GotoLine *field() const { return canvas->findChild<GotoLine *>(); }
    bool activate() const {
        canvas->activateWindow();
        return QTest::qWaitForWindowActive(canvas.get());
    }
    // The application's modifier state follows the last input event, which
    // may have come from an earlier test.
    bool release_modifiers() const {
        QTest::keyRelease(window(), Qt::Key_Control, Qt::NoModifier);
        return QGuiApplication::keyboardModifiers() == Qt::NoModifier;
    }
    // A wheel event as the platform delivers it; the modifiers the canvas
    // reads are the application's.
    void wheel(QPoint angle, QPoint pixels = QPoint()) const {
        const QPoint pos(300, 400);
        QWheelEvent event(pos, canvas->mapToGlobal(pos), pixels, angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.get(), &event);
    }
};

QString twelve_pages() {
    return view_test::write_pdf(PdfBuilder::numbered(12), "reading-twelve.pdf");
}

// Ten pages 600 by 800: i to iv, then 1 to 4, then "A-" twice.
QString labelled_pages() {
    PdfBuilder pdf;
    for (int i = 0; i < 10; i++) {
        pdf.page(600, 800);
    }
    pdf.page_labels(0, 'r').page_labels(4, 'D').page_labels(8, 0, "A-");
    return view_test::write_pdf(pdf, "reading-labels.pdf");
}

// Page 0, shown at scale 1 in a view of 600 by 800: a web link, a link to
// page 3 of another file, a link into the document and a link to a named
// place in another file, one above the other.
QString link_pages() {
    PdfBuilder pdf;
    pdf.page(600, 800)
        .link_uri(QRectF(100, 100, 200, 50), "https://example.org/paper")
        .link_action(QRectF(100, 250, 200, 50), "<< /S /GoToR /F (other.pdf) /D [2 /Fit] >>")
        .link_goto(QRectF(100, 400, 200, 50), 1, 0, 0)
        .link_action(QRectF(100, 550, 200, 50), "<< /S /GoToR /F (sub/named.pdf) /D (intro) >>");
    pdf.page(600, 800);
    return view_test::write_pdf(pdf, "reading-links.pdf");
}

}  // namespace

Q_DECLARE_METATYPE(QList<int>)

// The arithmetic of partial notches on its own.
class TestWheelSteps : public QObject {
    Q_OBJECT

private slots:
    void add_data() {
        QTest::addColumn<int>("factor");
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QList<int>>("steps");
        QTest::newRow("a notch") << 120 << QList<int>{120} << QList<int>{1};
        QTest::newRow("quarters") << 120 << QList<int>{30, 30, 30, 30} << QList<int>{0, 0, 0, 1};
        QTest::newRow("quarters down")
            << 120 << QList<int>{-30, -30, -30, -30} << QList<int>{0, 0, 0, -1};
        QTest::newRow("rest kept") << 120 << QList<int>{150, 90} << QList<int>{1, 1};
        QTest::newRow("turned back")
            << 120 << QList<int>{90, -30, 90, 30} << QList<int>{0, 0, 0, 1};
        QTest::newRow("several at once") << 120 << QList<int>{-400} << QList<int>{-3};
        QTest::newRow("negative factor")
            << -120 << QList<int>{60, 60, -120} << QList<int>{0, -1, 1};
        QTest::newRow("factor 0") << 0 << QList<int>{120, 240} << QList<int>{0, 0};
        QTest::newRow("small factor") << 1 << QList<int>{-3, 2} << QList<int>{-3, 2};
    }

    void add() {
        QFETCH(int, factor);
        QFETCH(QList<int>, deltas);
        QFETCH(QList<int>, steps);
        WheelSteps wheel;
        QList<int> got;
        for (int delta : deltas) {
            got << wheel.add(delta, factor);
        }
        QCOMPARE(got, steps);
    }

    void extremes() {
        WheelSteps wheel;
        QCOMPARE(wheel.add(INT_MIN, 1), INT_MIN);
        QCOMPARE(wheel.add(INT_MAX, -1), -INT_MAX);
        wheel.add(100, 120);
        wheel.reset();
        QCOMPARE(wheel.add(30, 120), 0);
    }
};

// Wheels that report a notch in parts (touchpads, high-resolution wheels)
// and touchpads that report pixels.
class TestCanvasWheel : public QObject {
    Q_OBJECT

private slots:
    void page_steps_data() {
        QTest::addColumn<int>("factor");
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<int>("expected");
        // From page 5 of 12; a negative delta turns toward the end.
        QTest::newRow("three quarters") << 120 << QList<int>{-30, -30, -30} << 5;
        QTest::newRow("four quarters") << 120 << QList<int>{-30, -30, -30, -30} << 6;
        QTest::newRow("four quarters back") << 120 << QList<int>{30, 30, 30, 30} << 4;
        QTest::newRow("eight quarters") << 120 << QVector<int>(8, -30).toList() << 7;
        QTest::newRow("turned back between")
            << 120 << QList<int>{-30, -30, -30, 30, -30, -30, -30} << 5;
        QTest::newRow("rest of a large turn") << 120 << QList<int>{-150, -90} << 7;
        QTest::newRow("negative factor") << -120 << QList<int>{-30, -30, -30, -30} << 4;
        QTest::newRow("factor 0") << 0 << QVector<int>(8, -30).toList() << 5;
    }

    void page_steps() {
        QFETCH(int, factor);
        QFETCH(QList<int>, deltas);
        QFETCH(int, expected);
        ScopedSetting setting("Settings/mouse_wheel_factor", factor);
        ReadingHost host(twelve_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        host.layout()->scroll_page(5, false);
        QVERIFY(host.release_modifiers());
        for (int d : deltas) {
            host.wheel(QPoint(0, d));
        }
        QCOMPARE(host.layout()->get_page(), expected);
    }

    // Pixels are for the layout that scrolls by pixels; the single layout
    // still counts the angle.
    void pixels_do_not_turn_pages() {
        ReadingHost host(twelve_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        QVERIFY(host.release_modifiers());
        for (int i = 0; i < 4; i++) {
            host.wheel(QPoint(0, -30), QPoint(0, -400));
        }
        QCOMPARE(host.layout()->get_page(), 1);
    }

    void zoom_steps() {
        ReadingHost host(twelve_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        QVERIFY(host.activate());
        QVERIFY(QMetaObject::invokeMethod(host.canvas.get(), "set_grid_layout"));
        auto *grid = dynamic_cast<GridLayout *>(host.layout());
        QVERIFY(grid);
        QTest::keyPress(host.window(), Qt::Key_Control, Qt::ControlModifier);
        // A level of zoom makes the page 0.05 of the 600 pixels wider.
        const double fitting = view_test::page_width_at(*grid, 300, 10);
        QVERIFY2(std::abs(fitting - 600) <= 1, qPrintable(QString::number(fitting)));
        for (int i = 0; i < 3; i++) {
            host.wheel(QPoint(0, 40));
        }
        QVERIFY(std::abs(view_test::page_width_at(*grid, 300, 10) - 630) <= 1);
        host.wheel(QPoint(0, 40));
        QVERIFY(std::abs(view_test::page_width_at(*grid, 300, 10) - 630) <= 1);
        QTest::keyRelease(host.window(), Qt::Key_Control, Qt::NoModifier);
    }

    void grid_scrolls_by_pixels_data() {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<QPoint>("moved");  // the content, in pixels
        QTest::newRow("pixels win") << QPoint(0, -120) << QPoint(0, -57) << QPoint(0, -57);
        QTest::newRow("both axes") << QPoint(0, -120) << QPoint(-23, -57) << QPoint(-23, -57);
        QTest::newRow("no pixels") << QPoint(0, -120) << QPoint() << QPoint(0, -120);
        QTest::newRow("sideways turn") << QPoint(-40, 0) << QPoint() << QPoint(-40, 0);
    }

    // Zoomed in, so that the grid is wider and taller than the view.
    void grid_scrolls_by_pixels() {
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixels);
        QFETCH(QPoint, moved);
        ReadingHost host(twelve_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        QVERIFY(QMetaObject::invokeMethod(host.canvas.get(), "set_grid_layout"));
        auto *grid = dynamic_cast<GridLayout *>(host.layout());
        QVERIFY(grid);
        grid->set_zoom(10, false);
        grid->scroll_smooth(-100, -300);
        QVERIFY(host.release_modifiers());
        const PageLocation before = grid->get_location_at(300, 400);
        host.wheel(angle, pixels);
        QVERIFY(!view_test::same_location(grid->get_location_at(300, 400), before));
        // Scrolling back by as much puts the same point under the centre.
        grid->scroll_smooth(-moved.x(), -moved.y());
        QVERIFY(view_test::same_location(grid->get_location_at(300, 400), before));
    }
};

// The pointer and tool tip over links, and links to other documents.
class TestCanvasLinks : public QObject {
    Q_OBJECT

private slots:
    void hover_data() {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<Qt::CursorShape>("shape");
        QTest::addColumn<QString>("tip");
        QTest::newRow("web link") << QPoint(200, 125) << Qt::PointingHandCursor
                                  << "https://example.org/paper";
        QTest::newRow("other file") << QPoint(200, 275) << Qt::PointingHandCursor << "other.pdf";
        QTest::newRow("inside the document")
            << QPoint(200, 425) << Qt::PointingHandCursor << QString();
        QTest::newRow("no link") << QPoint(200, 200) << Qt::IBeamCursor << QString();
        QTest::newRow("right of the link") << QPoint(590, 125) << Qt::IBeamCursor << QString();
    }

    void hover() {
        QFETCH(QPoint, pos);
        QFETCH(Qt::CursorShape, shape);
        QFETCH(QString, tip);
        ReadingHost host(link_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        QVERIFY(view_test::wait_for_page_data(host.res(), 0));
        // From a link elsewhere, so that leaving one is seen too.
        QTest::mouseMove(host.window(), QPoint(200, 125));
        QTest::mouseMove(host.window(), pos);
        QCOMPARE(host.canvas->cursor().shape(), shape);
        QCOMPARE(host.canvas->toolTip(), tip);
        // The toolkit shows the tip when the pointer rests.
        QHelpEvent rest(QEvent::ToolTip, pos, host.canvas->mapToGlobal(pos));
        QApplication::sendEvent(host.canvas.get(), &rest);
        QCOMPARE(QToolTip::isVisible(), !tip.isEmpty());
        if (!tip.isEmpty()) {
            QCOMPARE(QToolTip::text(), tip);
        }
        QToolTip::hideText();
    }

    // A press resets the pointer to its role; the next move asks again.
    void hover_after_a_click() {
        ReadingHost host(link_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        QVERIFY(view_test::wait_for_page_data(host.res(), 0));
        QTest::mouseMove(host.window(), QPoint(200, 125));
        QTest::mousePress(host.window(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 125));
        QTest::mouseMove(host.window(), QPoint(200, 200));
        QTest::mouseRelease(host.window(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
        QTest::mouseMove(host.window(), QPoint(201, 200));
        QCOMPARE(host.canvas->cursor().shape(), Qt::IBeamCursor);
        QCOMPARE(host.canvas->toolTip(), QString());
        QTest::mouseMove(host.window(), QPoint(200, 125));
        QCOMPARE(host.canvas->cursor().shape(), Qt::PointingHandCursor);
    }

    void other_document_data() {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("page");
        QTest::newRow("explicit page") << QPoint(200, 275) << "other.pdf" << 3;
        // A name in another file is that file's to resolve.
        QTest::newRow("named place") << QPoint(200, 575) << "sub/named.pdf" << 0;
    }

    // Reported to the host as the link names it; the view stays.
    void other_document() {
        QFETCH(QPoint, pos);
        QFETCH(QString, file);
        QFETCH(int, page);
        ReadingHost host(link_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        QVERIFY(view_test::wait_for_page_data(host.res(), 0));
        QSignalSpy spy(host.canvas.get(), &Canvas::open_linked_document);
        QTest::mouseClick(host.window(), Qt::LeftButton, Qt::NoModifier, pos);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0], (QList<QVariant>{file, page}));
        QCOMPARE(host.layout()->get_page(), 0);
    }

    // A layout whose owner opens no other documents refuses them.
    void other_document_without_owner() {
        view_test::LayoutHost host(link_pages(), 600, 800);
        QVERIFY(view_test::wait_for_page_data(host.res(), 0));
        const QByteArray err = view_test::capture_stderr(
            [&] { host.layout->activate_link_at(0, 200 / 600.0f, 275 / 800.0f); });
        QCOMPARE(err, QByteArray("refusing to open link other.pdf\n"));
        QCOMPARE(host.layout->get_page(), 0);
    }
};

// Page labels in the overlay and the page-number field.
class TestCanvasLabels : public QObject {
    Q_OBJECT

private slots:
    void overlay_data() {
        QTest::addColumn<bool>("labelled");
        QTest::addColumn<int>("page");
        QTest::addColumn<QVariant>("label_text");  // invalid: the default
        QTest::addColumn<QString>("expected");
        const QVariant standard;
        QTest::newRow("roman") << true << 3 << standard << "Page iv (4/10)";
        QTest::newRow("decimal label") << true << 4 << standard << "Page 1 (5/10)";
        QTest::newRow("prefix") << true << 9 << standard << "Page A- (10/10)";
        QTest::newRow("no labels") << false << 1 << standard << "Page 2/12";
        QTest::newRow("label text off") << true << 3 << QVariant("") << "Page 4/10";
        QTest::newRow("by number, some left out")
            << true << 3 << QVariant("%3 of %2") << "iv of 10";
    }

    void overlay() {
        QFETCH(bool, labelled);
        QFETCH(int, page);
        QFETCH(QVariant, label_text);
        QFETCH(QString, expected);
        std::unique_ptr<ScopedSetting> setting;
        if (label_text.isValid()) {
            setting.reset(new ScopedSetting("Settings/page_overlay_label_text", label_text));
        }
        ReadingHost host(labelled ? labelled_pages() : twelve_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        host.layout()->scroll_page(page, false);
        // While the render thread is busy the label may come with the page's
        // image only.
        QTRY_COMPARE_WITH_TIMEOUT(host.overlay()->text(), expected, 20000);
    }

    // Whatever a label holds, the overlay stays one short line whose own
    // numbers read left to right.
    void hostile_label_data() {
        QTest::addColumn<char>("style");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("start");
        QTest::newRow("right-to-left override") << 'D' << QString(QChar(0x202E)) + "x" << 1;
        QTest::newRow("Hebrew") << 'D' << QString::fromUtf8("\u05d0\u05d1 ") << 1;
        QTest::newRow("Arabic and its digits") << 'D' << QString::fromUtf8("\u0628 \u0663") << 1;
        QTest::newRow("control characters") << 'D' << QString("a\nb\x01") << 1;
        QTest::newRow("a megabyte prefix") << 'D' << QString(1 << 20, 'W') << 1;
        // Letters repeat once for every 26: "AAAA...".
        QTest::newRow("letters, a huge number") << 'A' << QString() << 200000;
    }

    void hostile_label() {
        QFETCH(char, style);
        QFETCH(QString, prefix);
        QFETCH(int, start);
        PdfBuilder pdf;
        pdf.page(600, 800).page(600, 800).page_labels(0, style, prefix, start);
        ReadingHost host(view_test::write_pdf(pdf, "reading-hostile-label.pdf"), QSize(600, 800));
        QVERIFY(host.exposed);
        QLabel *overlay = host.overlay();
        QTRY_VERIFY_WITH_TIMEOUT(overlay->text().endsWith("(1/2)"), 20000);
        const QString text = overlay->text();
        QVERIFY2(text.startsWith("Page "), qPrintable(text));
        QVERIFY2(overlay->width() <= host.canvas->width() * 2 / 3, qPrintable(text.left(200)));
        QCOMPARE(overlay->height(), overlay->sizeHint().height());
        QVERIFY(!text.contains('\n') && !text.contains(QChar(0x01)));

        // Laid out as the label paints it: "(", "1", "/", "2", ")" from left
        // to right.
        QTextLayout layout(text, overlay->font());
        QTextOption option;
        option.setTextDirection(overlay->layoutDirection());
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        const int numbers = text.lastIndexOf("(1/2)");
        for (int i = numbers; i < numbers + 4; ++i) {
            QVERIFY2(line.cursorToX(i) < line.cursorToX(i + 1), qPrintable(text));
        }
    }

    // A label the document holds with a % is shown as it is.
    void label_with_placeholder() {
        PdfBuilder pdf;
        pdf.page(600, 800).page(600, 800).page_labels(0, 'D', "%2-");
        ReadingHost host(view_test::write_pdf(pdf, "reading-percent.pdf"), QSize(600, 800));
        QVERIFY(host.exposed);
        host.layout()->scroll_page(1, false);
        const QString expected("Page %2-2 (2/2)");
        QTRY_COMPARE_WITH_TIMEOUT(host.overlay()->text(), expected, 20000);
    }

    // A label that could not be read yet comes with the page's image: the
    // overlay is made again when the current page has rendered, and only
    // then.
    void refreshed_when_the_page_renders() {
        ReadingHost host(labelled_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        host.layout()->scroll_page(2, false);
        const QString first("Page iii (3/10)");
        QTRY_COMPARE_WITH_TIMEOUT(host.overlay()->text(), first, 20000);
        ScopedSetting setting("Settings/page_overlay_label_text", "%3!");
        host.canvas->page_rendered(3);
        QCOMPARE(host.overlay()->text(), QString("Page iii (3/10)"));
        host.canvas->page_rendered(2);
        QCOMPARE(host.overlay()->text(), QString("iii!"));
    }

    void field_data() {
        QTest::addColumn<bool>("labelled");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("expected");  // -1: the field stays open
        QTest::newRow("roman") << true << "iv" << 3;
        QTest::newRow("upper case") << true << "IV" << 3;
        QTest::newRow("space after it") << true << "ii " << 1;
        // Digits are the page number, although page 8 is labelled "4".
        QTest::newRow("a number") << true << "4" << 3;
        QTest::newRow("no such label") << true << "xx" << -1;
        QTest::newRow("no labels at all") << false << "ii" << -1;
    }

    void field() {
        QFETCH(bool, labelled);
        QFETCH(QString, typed);
        QFETCH(int, expected);
        ReadingHost host(labelled ? labelled_pages() : twelve_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        QVERIFY(host.activate());
        host.layout()->scroll_page(6, false);
        GotoLine *field = host.field();
        QTest::keyClick(host.canvas.get(), Qt::Key_G, Qt::ControlModifier);
        QVERIFY(field->hasFocus());
        // The field opens on the page number, as before.
        QCOMPARE(field->text(), QString("7"));
        QTest::keyClicks(field, typed);
        QCOMPARE(field->text(), typed);
        QVERIFY(field->hasAcceptableInput());
        QTest::keyClick(field, Qt::Key_Return);
        // A label is looked up off the GUI thread.
        if (expected < 0) {
            QTRY_COMPARE_WITH_TIMEOUT(field->selectedText(), typed, 20000);
            QVERIFY(field->isVisible());
            QCOMPARE(host.layout()->get_page(), 6);
            host.canvas->setFocus(Qt::OtherFocusReason);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(field->isHidden(), 20000);
            QCOMPARE(host.layout()->get_page(), expected);
            QCOMPARE(host.res()->jump_back(host.layout()->get_page()), 6);
        }
        QVERIFY(field->isHidden());
    }

    // Numbers are still bounded by the page count as typed.
    void numbers_still_bounded() {
        ReadingHost host(labelled_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        GotoLine *field = host.field();
        field->setText("11");
        QVERIFY(!field->hasAcceptableInput());
        field->setText("10");
        QVERIFY(field->hasAcceptableInput());
    }
};

// A selection made in the viewer goes to the primary selection and a plain
// click takes it out again. (That a click leaves another program's text
// alone needs a second X client: see the integration tests.)
class TestCanvasPrimarySelection : public QObject {
    Q_OBJECT

private slots:
    void cleared_by_a_click_while_ours() {
        PdfBuilder pdf;
        pdf.page(600, 800).text(100, 300, 20, "hello world", PdfFont::Courier);
        const QRectF world = pdf.words(0)[1].box;
        ReadingHost host(view_test::write_pdf(pdf, "reading-selection.pdf"), QSize(600, 800));
        QVERIFY(host.exposed);
        QVERIFY(view_test::wait_for_page_data(host.res(), 0));
        QClipboard *clipboard = QGuiApplication::clipboard();
        QTest::mouseDClick(host.window(), Qt::LeftButton, Qt::NoModifier, world.center().toPoint());
        QCOMPARE(clipboard->text(QClipboard::Selection), QString("world"));
        QVERIFY(clipboard->ownsSelection());
        // A fresh click, not the third of a triple click.
        QVERIFY(QMetaObject::invokeMethod(host.canvas.get(), "disable_triple_click"));
        QTest::mouseClick(host.window(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 600));
        QCOMPARE(clipboard->text(QClipboard::Selection), QString());
    }

    void cleared_with_the_selection_while_ours() {
        ReadingHost host(twelve_pages(), QSize(600, 800));
        QVERIFY(host.exposed);
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText("ours", QClipboard::Selection);
        QVERIFY(clipboard->ownsSelection());
        host.layout()->clear_selection();
        QCOMPARE(clipboard->text(QClipboard::Selection), QString());
    }
};

MORVALEN_TEST(TestWheelSteps)
MORVALEN_TEST(TestCanvasWheel)
MORVALEN_TEST(TestCanvasLinks)
MORVALEN_TEST(TestCanvasLabels)
MORVALEN_TEST(TestCanvasPrimarySelection)
#include "test_canvas_reading.moc"
