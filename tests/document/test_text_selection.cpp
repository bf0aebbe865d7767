/*
 * Drives a TextSelection with presses, clicks and drags on generated PDFs and checks the copied
 * text, highlight rectangles and cursors. initTestCase writes a four-page fixture and builds its
 * page texts, which the tests share; the data functions also take points from it through at(), so
 * it has to run first. A point goes in through update() with a mode: 0 for a press, 1 for a double
 * click, 2 for a triple click, 3 for a drag, which extends from the anchor set before it. Later
 * tests withhold, replace or randomly vary the page texts between those calls.
 */
#include "PdfBuilder.h"
#include "test_main.h"

#include "document/TextLine.h"
#include "document/TextSegment.h"
#include "document/TextSelection.h"

#include <poppler-qt5.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// Page texts of a fixture document, built the way the render thread builds them.
struct PageTexts {
    std::unique_ptr<Poppler::Document> doc;
    QVector<QList<TextLine *> *> texts;

    // A document that fails to load leaves texts empty, which the size check in initTestCase
    // catches. The page object is dropped after its text is built, while the list stays until the
    // destructor.
    explicit PageTexts(const QString &file) : doc(Poppler::Document::load(file)) {
        for (int i = 0; doc && i < doc->numPages(); ++i) {
            std::unique_ptr<Poppler::Page> page(doc->page(i));
            texts.append(build_page_text(page.get()));
        }
    }
    // The destructor body runs before the members are destroyed, so the lists go while the
    // document is still open. The unique_ptr member rules out copies, so a list cannot be deleted
    // twice.
    ~PageTexts() {
        for (QList<TextLine *> *text : texts) {
            delete_page_text(text);
        }
    }
    // QVector::value gives a null pointer for an index out of range, so a missing page looks like
    // one whose text is not built.
    const QList<TextLine *> *operator[](int page) const { return texts.value(page); }
};

// A page text the fixture keeps owning, in the form the selection reads.
PageText borrowed(const QList<TextLine *> *text) {
    // The empty first argument is the owner, so the result shares ownership with nothing and
    // dropping it frees nothing. The list has to outlive the pointer.
    return PageText(PageText(), text);
}

// The words on a page in reading order: lines, their segments, their chains.
QString reading_order(const QList<TextLine *> *text) {
    // Adds no separators, so copied text can be looked up in it once its spaces, tabs and newlines
    // are removed. A null text gives an empty string.
    QString out;
    for (int i = 0; text && i < text->size(); ++i) {
        for (TextSegment *segment : (*text)[i]->segments) {
            for (Poppler::TextBox *w = segment->first_word; w; w = w->nextWord()) {
                out += w->text();
            }
        }
    }
    return out;
}

}  // namespace

// Courier at 20 pt: every character is 12 pt wide and every word 15.72 pt
// tall, lines 40 pt apart, so the fixture's character boxes are known.
class TestTextSelection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void character_drag_data();
    void character_drag();
    void swap_converts_anchor();
    void word_mode_data();
    void word_mode();
    void line_mode_data();
    void line_mode();
    void far_from_lines_data();
    void far_from_lines();
    void gap_between_lines_data();
    void gap_between_lines();
    void press_without_text_data();
    void press_without_text();
    void copy_across_pages_data();
    void copy_across_pages();
    void highlight_rects();
    void text_built_later_data();
    void text_built_later();
    void reload_during_drag_data();
    void reload_during_drag();
    void stale_indexes_on_other_page();
    void random_sequences_data();
    void random_sequences();

private:
    PdfBuilder::Word word(int page, const QString &text) const;
    // The centre of a character's box, nudged right by dx.
    QPointF at(int page, const QString &text, int character, double dx = 0) const;
    void update(TextSelection &selection, int page, QPointF point, int mode) const {
        selection.update((*texts)[page], page, point.x(), point.y(), mode);
    }
    // The selection asks for page texts by number through the callback, so a copy can span pages
    // that the last update() did not pass in.
    QString copied(const TextSelection &selection) const {
        return selection.selected_text([this](int page) { return borrowed((*texts)[page]); });
    }
    QRectF line_rect(int page, int line) const { return (*texts)[page]->at(line)->rect; }

    // Kept after writing: it is the source of the word and character boxes, and reload_during_drag
    // writes it out a second time.
    PdfBuilder pdf;
    std::unique_ptr<PageTexts> texts;
};

void TestTextSelection::initTestCase() {
    const PdfFont c = PdfFont::Courier;
    pdf.page(600, 800)
        .text(100, 100, 20, "hello world again", c)
        .text(100, 140, 20, "alpha beta", c)
        .text(400, 140, 20, "gamma", c)
        .text(100, 180, 20, "selection test", c)
        .text(100, 220, 20, "last line", c);
    pdf.page(600, 800).text(100, 100, 20, "next page", c).text(100, 140, 20, "more text", c);
    // A page without text between two that have some, used for presses that find nothing and for
    // selections that pass over it.
    pdf.page(600, 800);
    pdf.page(600, 800).text(100, 100, 20, "final words", c);
    QString file = pdf.write(test_support::scratch_dir() + "/selection.pdf");
    QVERIFY(!file.isEmpty());
    texts.reset(new PageTexts(file));
    QCOMPARE(texts->texts.size(), 4);
    // The fixture's shape, which every test below relies on.
    QCOMPARE((*texts)[0]->size(), 4);
    QCOMPARE((*texts)[0]->at(1)->segments.size(), 2);
    QCOMPARE((*texts)[1]->size(), 2);
    QVERIFY((*texts)[2]->isEmpty());
    // "hello" starts at x = 100, so its third character begins at 100 + 2 * 12 = 124. The numeric
    // coordinates in the tests below rest on this box.
    QCOMPARE(word(0, "hello").chars[2], QRectF(124, 87.42, 12, 15.72));
}

void TestTextSelection::cleanupTestCase() {
    texts.reset();
}

// Finds the first exact match, so a word used by a test should occur once on its page. A missing
// word aborts the run through qFatal, which is why no value is returned after the loop.
PdfBuilder::Word TestTextSelection::word(int page, const QString &text) const {
    for (const PdfBuilder::Word &w : pdf.words(page)) {
        if (w.text == text) {
            return w;
        }
    }
    qFatal("no word %s on page %d", qPrintable(text), page);
}

// For character 2 of "hello" this is x = 130, the middle of 124..136. The index is not checked
// against the word's length.
QPointF TestTextSelection::at(int page, const QString &text, int character, double dx) const {
    return word(page, text).chars[character].center() + QPointF(dx, 0);
}

void TestTextSelection::character_drag_data() {
    QTest::addColumn<QString>("press_word");
    QTest::addColumn<int>("press_char");
    QTest::addColumn<QString>("drag_word");
    QTest::addColumn<int>("drag_char");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("swapped");

    QTest::newRow("third to fifth letter") << "hello" << 2 << "hello" << 4 << "llo" << false;
    // The letter under the drag is included in both directions, but the pressed letter only when
    // the drag goes forward. Going from the third letter to the fifth gives "llo", going back to
    // the second gives just "e".
    QTest::newRow("third to second letter") << "hello" << 2 << "hello" << 1 << "e" << true;
    QTest::newRow("within the pressed letter") << "hello" << 2 << "hello" << 2 << "l" << false;
    QTest::newRow("into the next word") << "hello" << 2 << "world" << 0 << "llo w" << false;
    QTest::newRow("into the next line")
        << "hello" << 2 << "alpha" << 1 << "llo world again\nal" << false;
    QTest::newRow("back into the line above")
        << "selection" << 5 << "beta" << 2 << "ta\tgamma\nselec" << true;
    // Segments of one line are joined by a tab, lines by a newline and words within a segment by a
    // space.
    QTest::newRow("across far-apart segments")
        << "alpha" << 0 << "gamma" << 2 << "alpha beta\tgam" << false;
    QTest::newRow("from a far segment back") << "gamma" << 1 << "beta" << 1 << "eta\tg" << true;
}

void TestTextSelection::character_drag() {
    QFETCH(QString, press_word);
    QFETCH(int, press_char);
    QFETCH(QString, drag_word);
    QFETCH(int, drag_char);
    QFETCH(QString, expected);
    QFETCH(bool, swapped);

    TextSelection selection;
    QPointF press = at(0, press_word, press_char);
    // Right of the centre, so that even a drag within the pressed letter ends
    // after the anchor's caret.
    QPointF drag = at(0, drag_word, drag_char, 2);
    // A press only sets the anchor: nothing is active or copied until a drag follows.
    update(selection, 0, press, 0);
    QVERIFY(!selection.is_active());
    QCOMPARE(copied(selection), QString());
    update(selection, 0, drag, 3);
    QVERIFY(selection.is_active());
    QCOMPARE(copied(selection), expected);
    QCOMPARE(selection.get_page_text(0, (*texts)[0]), expected);
    // The start cursor is the head exactly when the head lies before.
    QCOMPARE(selection.get_cursor(true).x == drag.x(), swapped);
    // Letters in the fixture are centred on x = 106 plus multiples of 12. The drag's offset of 2
    // keeps it off all those centres, so comparing x is enough to tell the head from the anchor.
    QCOMPARE(selection.get_cursor(false).x == press.x(), swapped);
}

void TestTextSelection::swap_converts_anchor() {
    PdfBuilder::Word selection_word = word(0, "selection");
    auto left = [&](int i) { return float(selection_word.chars[i].left()); };
    auto right = [&](int i) { return float(selection_word.chars[i].right()); };

    TextSelection selection;
    // As the start of a selection the anchor names the pressed letter, 5, with its caret on that
    // letter's left edge, x = 100 + 5 * 12 = 160.
    update(selection, 0, at(0, "selection", 5), 0);  // the t
    SelectionCursor start = selection.get_cursor(true);
    QCOMPARE(start.character, 5);
    QVERIFY(start.inclusive);
    QCOMPARE(start.caret_x, left(5));

    // Dragging to the left makes the anchor the end cursor. It now names letter 4 with the caret
    // on that letter's right edge, which is again x = 160: the boundary stays put and only the
    // side it is described from changes. The pressed point itself, x = 166, is kept.
    update(selection, 0, at(0, "selection", 2), 3);
    SelectionCursor anchor = selection.get_cursor(false);
    QCOMPARE(anchor.x, at(0, "selection", 5).x());
    QCOMPARE(anchor.character, 4);
    QVERIFY(anchor.inclusive);
    QCOMPARE(anchor.caret_x, right(4));
    QCOMPARE(copied(selection), QString("lec"));

    // Crossing back must restore the first form exactly. If the conversion moved one letter
    // further at each swap, the pressed 't' would drop out or the 'c' before it would slip in.
    update(selection, 0, at(0, "selection", 7), 3);
    anchor = selection.get_cursor(true);
    QCOMPARE(anchor.x, at(0, "selection", 5).x());
    QCOMPARE(anchor.character, 5);
    QVERIFY(anchor.inclusive);
    QCOMPARE(anchor.caret_x, left(5));
    QCOMPARE(copied(selection), QString("tio"));

    // Flipping again and again lands on the same two forms.
    update(selection, 0, at(0, "selection", 1), 3);
    QCOMPARE(copied(selection), QString("elec"));
    update(selection, 0, at(0, "selection", 8), 3);
    QCOMPARE(copied(selection), QString("tion"));
}

void TestTextSelection::word_mode_data() {
    QTest::addColumn<QString>("click_word");
    QTest::addColumn<QString>("drag_word");
    QTest::addColumn<int>("drag_char");
    QTest::addColumn<QString>("expected");

    QTest::newRow("double click alone") << "world" << QString() << 0 << "world";
    QTest::newRow("drag right snaps to words") << "hello"
                                               << "world" << 1 << "hello world";
    QTest::newRow("drag right into the next line") << "world"
                                                   << "alpha" << 2 << "world again\nalpha";
    // The caret of a clicked word behaves like that of a pressed letter: dragging left ends the
    // selection before the word, and the space in front of it is left out too.
    QTest::newRow("drag left leaves the clicked word out") << "world"
                                                           << "hello" << 3 << "hello";
    QTest::newRow("drag left over a segment gap") << "gamma"
                                                  << "beta" << 1 << "beta";
    // The selection ends before the first word of the lower line. That line adds no letters, but
    // the break leading to it is still copied, hence the trailing newline.
    QTest::newRow("drag left into the line above") << "selection"
                                                   << "beta" << 2 << "beta\tgamma\n";
}

void TestTextSelection::word_mode() {
    QFETCH(QString, click_word);
    QFETCH(QString, drag_word);
    QFETCH(int, drag_char);
    QFETCH(QString, expected);

    TextSelection selection;
    // A double click arrives as a press followed by mode 1 at the same point. The later drag uses
    // the ordinary mode 3, so the selection itself has to remember that it extends by words.
    update(selection, 0, at(0, click_word, 1), 0);
    update(selection, 0, at(0, click_word, 1), 1);
    QVERIFY(selection.is_active());
    if (!drag_word.isEmpty()) {
        update(selection, 0, at(0, drag_word, drag_char), 3);
    }
    QCOMPARE(copied(selection), expected);
}

void TestTextSelection::line_mode_data() {
    QTest::addColumn<QPointF>("drag");
    QTest::addColumn<QString>("expected");

    // The null point stands for "no drag" and is tested with isNull() in line_mode, so (0, 0)
    // cannot serve as a real drag target here.
    QTest::newRow("triple click alone") << QPointF() << "alpha beta\tgamma";
    QTest::newRow("drag into the next line")
        << at(0, "test", 0) << "alpha beta\tgamma\nselection test";
    QTest::newRow("drag to the last line")
        << at(0, "last", 2) << "alpha beta\tgamma\nselection test\nlast line";
}

void TestTextSelection::line_mode() {
    QFETCH(QPointF, drag);
    QFETCH(QString, expected);

    TextSelection selection;
    QPointF point = at(0, "beta", 1);
    // A triple click passes through the press and double click modes first, as a real one would.
    update(selection, 0, point, 0);
    update(selection, 0, point, 1);
    update(selection, 0, point, 2);
    QVERIFY(selection.is_active());
    if (!drag.isNull()) {
        update(selection, 0, drag, 3);
    }
    QCOMPARE(copied(selection), expected);
    // Whole lines: the highlight is the lines' own rectangles.
    QList<QRectF> rects = selection.get_page_rects(0, (*texts)[0]);
    // One rectangle per line, although the first line has two segments: the highlight also covers
    // the space between "beta" and "gamma". The index below starts at 1 because the click is on
    // the page's second line.
    QCOMPARE(rects.size(), expected.count('\n') + 1);
    for (int i = 0; i < rects.size(); ++i) {
        QCOMPARE(rects[i], line_rect(0, 1 + i));
    }
}

void TestTextSelection::far_from_lines_data() {
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QPointF>("drag");
    QTest::addColumn<QString>("expected");

    // Beyond the first or last line the x coordinate does not count: above means the start of the
    // text and below means its end. Here x = 400 is right of the whole first line, yet the result
    // is "he", everything before the pressed letter. In the next row x = 50 is left of the text,
    // yet the last line is taken whole.
    QTest::newRow("drag far above the first line") << at(0, "hello", 2) << QPointF(400, 40) << "he";
    QTest::newRow("drag far below the last line")
        << at(0, "selection", 5) << QPointF(50, 400) << "tion test\nlast line";
    QTest::newRow("press far above the first line")
        << QPointF(130, 10) << at(0, "hello", 4) << "hello";
    QTest::newRow("press far below, drag up") << QPointF(50, 500) << at(0, "line", 1) << "ine";
}

void TestTextSelection::far_from_lines() {
    QFETCH(QPointF, press);
    QFETCH(QPointF, drag);
    QFETCH(QString, expected);

    TextSelection selection;
    update(selection, 0, press, 0);
    update(selection, 0, drag, 3);
    QCOMPARE(copied(selection), expected);
}

// Lines 1 and 2 of page 0 leave a 24 pt gap between them (127.42..143.14
// and 167.42..183.14), as do lines 0 and 1 (87.42..103.14).
void TestTextSelection::gap_between_lines_data() {
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QPointF>("drag");
    QTest::addColumn<QString>("expected");

    // During a drag the gap belongs to the line on the anchor's side, even when the other line is
    // closer. At y = 165.42 the point is 2 pt above the lower line and over 22 pt below the upper
    // one, but "selection test" joins only once the drag is inside its box, as in the next row. x
    // = 500 is past the end of both lines, so the line reached is taken to its end.
    QTest::newRow("drag after the anchor: gap near the lower line belongs to the upper")
        << at(0, "hello", 1) << QPointF(500, 165.42) << "ello world again\nalpha beta\tgamma";
    QTest::newRow("drag after the anchor: inside the lower line")
        << at(0, "hello", 1) << QPointF(500, 168.42)
        << "ello world again\nalpha beta\tgamma\nselection test";
    // The mirror case: y = 105.14 is 2 pt below the first line, but with the anchor further down
    // the selection starts at the second line. x = 50 is left of the text, so that line is taken
    // from its beginning.
    QTest::newRow("drag before the anchor: gap near the upper line belongs to the lower")
        << at(0, "last", 1) << QPointF(50, 105.14) << "alpha beta\tgamma\nselection test\nl";
    QTest::newRow("drag before the anchor: inside the upper line")
        << at(0, "last", 1) << QPointF(50, 102.14)
        << "hello world again\nalpha beta\tgamma\nselection test\nl";
    // A press has no anchor to lean on, so the nearer line wins: y = 145.14 is 2 pt below the
    // upper line.
    QTest::newRow("press in the gap goes to the nearer upper line")
        << QPointF(at(0, "beta", 1).x(), 145.14) << at(0, "beta", 3) << "eta";
    // The press at x = 190 lands on the lower line, where character (190 - 100) / 12 = 7 is the
    // 'o' of "selection". The drag at x = 214 falls in the space after that word, which is not
    // copied.
    QTest::newRow("press in the gap goes to the nearer lower line")
        << QPointF(at(0, "beta", 1).x(), 165.42) << QPointF(at(0, "beta", 3).x(), 175) << "on";
}

void TestTextSelection::gap_between_lines() {
    QFETCH(QPointF, press);
    QFETCH(QPointF, drag);
    QFETCH(QString, expected);

    TextSelection selection;
    update(selection, 0, press, 0);
    update(selection, 0, drag, 3);
    QCOMPARE(copied(selection), expected);
}

void TestTextSelection::press_without_text_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("null_text");

    for (int mode = 0; mode < 3; ++mode) {
        QTest::addRow("mode %d, empty text", mode) << mode << false;
        QTest::addRow("mode %d, text not built", mode) << mode << true;
    }
}

void TestTextSelection::press_without_text() {
    QFETCH(int, mode);
    QFETCH(bool, null_text);

    TextSelection selection;
    // Starts from an active word selection, so the press below has something to discard and the
    // cursor has real indexes to carry over.
    update(selection, 0, at(0, "world", 1), 0);
    update(selection, 0, at(0, "world", 1), 1);
    QVERIFY(selection.is_active());
    SelectionCursor before = selection.get_cursor(true);

    // Page 2 has no words, and a null text stands for a page not built yet. In the modes tried a
    // press there must end the old selection but still record its page and point, so that the
    // words can be found later.
    selection.update(null_text ? nullptr : (*texts)[2], 2, 120, 130, mode);
    QVERIFY(!selection.is_active());
    QCOMPARE(copied(selection), QString());
    QVERIFY(selection.get_page_rects(0, (*texts)[0]).isEmpty());
    SelectionCursor anchor = selection.get_cursor(true);
    QCOMPARE(anchor.page, 2);
    QCOMPARE(anchor.x, 120.0);
    QCOMPARE(anchor.y, 130.0);
    QVERIFY(!anchor.resolved);
    // The indexes still describe the old page. Only resolved being false says so, and they must
    // not be used on the new page's text before it is set again.
    QCOMPARE(anchor.line, before.line);
    QCOMPARE(anchor.word, before.word);
    QCOMPARE(anchor.character, before.character);
}

void TestTextSelection::copy_across_pages_data() {
    QTest::addColumn<int>("press_page");
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<int>("drag_page");
    QTest::addColumn<QPointF>("drag");
    QTest::addColumn<QString>("expected");

    // Nothing is put between pages: "line" ends one and "nex" starts the next. In the backward row
    // the pressed 'x' is left out, as it is within a page.
    QTest::newRow("forward") << 0 << at(0, "line", 0) << 1 << at(1, "next", 2) << "linenex";
    QTest::newRow("backward") << 1 << at(1, "next", 2) << 0 << at(0, "line", 0) << "linene";
    // Pages between the two ends are taken whole, and the page without text adds nothing, not even
    // a line break.
    QTest::newRow("over a full page and a page without text")
        << 0 << at(0, "line", 0) << 3 << at(3, "final", 2) << "linenext page\nmore textfin";
    QTest::newRow("backward over them")
        << 3 << at(3, "final", 2) << 0 << at(0, "line", 0) << "linenext page\nmore textfi";
}

void TestTextSelection::copy_across_pages() {
    QFETCH(int, press_page);
    QFETCH(QPointF, press);
    QFETCH(int, drag_page);
    QFETCH(QPointF, drag);
    QFETCH(QString, expected);

    TextSelection selection;
    update(selection, press_page, press, 0);
    update(selection, drag_page, drag, 3);
    QCOMPARE(copied(selection), expected);
}

void TestTextSelection::highlight_rects() {
    TextSelection selection;
    QVERIFY(selection.get_page_rects(0, (*texts)[0]).isEmpty());

    update(selection, 0, at(0, "hello", 1), 0);
    update(selection, 0, at(0, "hello", 3), 3);
    QList<QRectF> one_line = selection.get_page_rects(0, (*texts)[0]);
    QCOMPARE(one_line.size(), 1);
    // Letters 1 to 3 of "hello" start at 100 + 12 = 112 and are 3 * 12 = 36 wide. Vertically the
    // highlight takes the line's box.
    QCOMPARE(one_line[0], QRectF(112, line_rect(0, 0).y(), 36, line_rect(0, 0).height()));

    // A new press replaces the selection made above. Of the pages involved, the first is
    // highlighted from the pressed letter to its last line and the second from its first line to
    // the letter dragged into.
    update(selection, 0, at(0, "selection", 3), 0);
    update(selection, 1, at(1, "more", 1), 3);
    QList<QRectF> first = selection.get_page_rects(0, (*texts)[0]);
    QCOMPARE(first.size(), 2);
    QRectF start_line = line_rect(0, 2);
    start_line.setLeft(136);  // left edge of the pressed 'e'
    QCOMPARE(first[0], start_line);
    QCOMPARE(first[1], line_rect(0, 3));
    QList<QRectF> second = selection.get_page_rects(1, (*texts)[1]);
    QCOMPARE(second.size(), 2);
    QCOMPARE(second[0], line_rect(1, 0));
    QRectF end_line = line_rect(1, 1);
    end_line.setRight(124);  // right edge of the 'o' dragged into
    QCOMPARE(second[1], end_line);
    QVERIFY(selection.get_page_rects(2, (*texts)[2]).isEmpty());
    QVERIFY(selection.get_page_rects(3, (*texts)[3]).isEmpty());
    // Page 1 is part of the selection, but without its text there is nothing to measure, so the
    // result is empty.
    QVERIFY(selection.get_page_rects(1, nullptr).isEmpty());
}

// The render thread builds a page's text after its first rendering, so a
// press may come before it. Wherever the text turns up, the selection is the
// one a press and drag on the built text would give.
void TestTextSelection::text_built_later_data() {
    QTest::addColumn<bool>("press_has_text");
    QTest::addColumn<bool>("drag_has_text");
    QTest::addColumn<int>("press_char");
    QTest::addColumn<int>("drag_char");
    QTest::addColumn<QString>("expected");

    for (int forward = 0; forward < 2; ++forward) {
        // Letters 1 and 4 of "hello" swap roles. Forward covers both ends and gives "ello";
        // backward leaves out the pressed 'o' and gives "ell".
        int from = forward ? 1 : 4;
        int to = forward ? 4 : 1;
        QString expected = forward ? "ello" : "ell";
        const char *way = forward ? "forward" : "backward";
        QTest::addRow("%s: both with text", way) << true << true << from << to << expected;
        QTest::addRow("%s: text came before the drag", way)
            << false << true << from << to << expected;
        QTest::addRow("%s: text came after the drag", way)
            << true << false << from << to << expected;
        QTest::addRow("%s: text came after both", way) << false << false << from << to << expected;
    }
}

void TestTextSelection::text_built_later() {
    QFETCH(bool, press_has_text);
    QFETCH(bool, drag_has_text);
    QFETCH(int, press_char);
    QFETCH(int, drag_char);
    QFETCH(QString, expected);

    const QList<TextLine *> *text = (*texts)[0];
    TextSelection selection;
    QPointF press = at(0, "hello", press_char);
    QPointF drag = at(0, "hello", drag_char);
    selection.update(press_has_text ? text : nullptr, 0, press.x(), press.y(), 0);
    selection.update(drag_has_text ? text : nullptr, 0, drag.x(), drag.y(), 3);
    // Asking without the text gives nothing and must not spoil the query with the real text that
    // follows.
    QCOMPARE(selection.get_page_text(0, nullptr), QString());
    QCOMPARE(selection.get_page_text(0, text), expected);
    QList<QRectF> rects = selection.get_page_rects(0, text);
    QCOMPARE(rects.size(), 1);
    // Four letters make 48 pt and three make 36, so the highlight is checked against the same
    // stretch as the copied text.
    QCOMPARE(rects[0].width(), 12.0 * expected.size());
}

// A reload deletes every page text, and the button may still be held: the
// next drag must work on the new text from the points alone, whether the
// layout cleared the selection or not, and whatever the new text holds.
void TestTextSelection::reload_during_drag_data() {
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QPointF>("drag");
    QTest::addColumn<QString>("expected");

    // The changed document has the single line "tiny words here" where
    // "hello world again" was: its 'o' of "words" is at 172..184.
    QPointF words_o(178, at(0, "hello", 0).y());
    for (bool cleared : {true, false}) {
        const char *how = cleared ? "cleared" : "not cleared";
        QTest::addRow("same text, %s", how) << false << cleared << at(0, "hello", 2)
                                            << at(0, "alpha", 3) << "llo world again\nalph";
        // The press was on the last line, far below the single line of the new document, so the
        // anchor falls to the end of the text. Dragging back to the 'o' at x = 178 then selects
        // "ords here".
        QTest::addRow("one line left, %s", how)
            << true << cleared << at(0, "last", 1) << words_o << "ords here";
    }
}

void TestTextSelection::reload_during_drag() {
    QFETCH(bool, changed);
    QFETCH(bool, cleared);
    QFETCH(QPointF, press);
    QFETCH(QPointF, drag);
    QFETCH(QString, expected);

    QString old_file = pdf.write(test_support::scratch_dir() + "/before-reload.pdf");
    PdfBuilder tiny;
    tiny.page(600, 800).text(100, 100, 20, "tiny words here", PdfFont::Courier);
    // With unchanged text the same file is loaded again: the words are equal, but the lists are
    // new objects.
    QString new_file =
        changed ? tiny.write(test_support::scratch_dir() + "/after-reload.pdf") : old_file;
    TextSelection selection;
    {
        PageTexts before(old_file);
        selection.update(before[0], 0, press.x(), press.y(), 0);
        // A first drag before the reload leaves the selection with both cursors placed in the old
        // text. The lists are deleted at the end of this block while the selection lives on.
        selection.update(before[0], 0, at(0, "world", 1).x(), at(0, "world", 1).y(), 3);
        if (cleared) {
            selection.clear();
            QVERIFY(!selection.is_active());
        }
    }
    PageTexts after(new_file);
    selection.update(after[0], 0, drag.x(), drag.y(), 3);
    QCOMPARE(selection.get_page_text(0, after[0]), expected);

    // A second selection, which has not seen the old document, repeats the press and drag on the
    // new text. Equal text and rectangles show that nothing from the old text leaked into the
    // result.
    TextSelection fresh;
    fresh.update(after[0], 0, press.x(), press.y(), 0);
    fresh.update(after[0], 0, drag.x(), drag.y(), 3);
    QCOMPARE(selection.get_page_text(0, after[0]), fresh.get_page_text(0, after[0]));
    QCOMPARE(selection.get_page_rects(0, after[0]), fresh.get_page_rects(0, after[0]));
}

// A cursor that moves onto a page without text keeps indexes of its old page
// (line 3, word 1 here); page 1 has two lines of one segment each.
void TestTextSelection::stale_indexes_on_other_page() {
    TextSelection selection;
    update(selection, 0, at(0, "line", 3), 0);
    update(selection, 0, at(0, "last", 0), 3);
    QCOMPARE(selection.get_cursor(false).line, 3);
    QCOMPARE(selection.get_cursor(false).word, 1);

    selection.update(nullptr, 1, at(1, "page", 1).x(), at(1, "page", 1).y(), 0);
    selection.update(nullptr, 1, at(1, "more", 2).x(), at(1, "more", 2).y(), 3);
    QCOMPARE(selection.get_page_text(1, (*texts)[1]), QString("age\nmor"));

    // The anchor found its text at the drag; the head, from a later page
    // without text, extends the selection to the end of page 1.
    update(selection, 2, QPointF(100, 100), 3);
    QCOMPARE(copied(selection), QString("age\nmore text"));
    // The head returns to the anchor's page, in front of it. The selection turns around and leaves
    // out the pressed 'a', giving "t p".
    update(selection, 1, at(1, "next", 3), 3);
    QCOMPARE(copied(selection), QString("t p"));
    // One page further back the same anchor still ends the selection: the rest of page 0 is
    // followed directly by "next p".
    update(selection, 0, at(0, "test", 1), 3);
    QCOMPARE(copied(selection), QString("est\nlast linenext p"));
}

void TestTextSelection::random_sequences_data() {
    QTest::addColumn<quint32>("seed");
    // Fixed seeds repeat the same sequence of events, and the row name shows which one failed.
    for (quint32 seed : {1u, 7u, 42u, 2024u, 90210u}) {
        QTest::addRow("seed %u", seed) << seed;
    }
}

// Presses, double and triple clicks and drags anywhere on a document whose
// page texts appear one by one and are all rebuilt from time to time, from a
// file that may have changed. No
// fault, every index in range (the sanitizer build checks), and the copied
// text is always a stretch of the words between the two cursors' pages.
void TestTextSelection::random_sequences() {
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);

    static const char *const vocabulary[] = {"the",  "quick", "brown", "fox",  "jumps", "over",
                                             "lazy", "dog",   "a",     "page", "of",    "text",
                                             "wide", "x",     "pdf",   "grid", "caret", "line"};
    // Two versions of the document, as if the file changed between reloads:
    // the second has fewer lines and its page without text elsewhere.
    const int pages = 5;
    QStringList files;
    for (int version = 0; version < 2; ++version) {
        PdfBuilder doc;
        for (int p = 0; p < pages; ++p) {
            doc.page(400, 500);
            if (p == 2 + version) {
                continue;  // no text at all
            }
            doc.text(40, 50, 24, QString("Heading %1").arg(p), PdfFont::HelveticaBold);
            for (int l = 0; l < (version ? 3 : 8); ++l) {
                double size = l == 4 ? 6 : 11;
                QStringList words;
                // Gives one to five words by arithmetic, not chance, so the text depends only on
                // page, line and version. For p = 1, l = 2 and version 0, 11 % 5 = 1 gives two
                // words, at indexes 25 % 18 = 7 and 30 % 18 = 12: "dog wide".
                for (int w = 0; w < 1 + (p * 5 + l * 3 + version) % 5; ++w) {
                    words << vocabulary[(p * 11 + l * 7 + w * 5 + version) % 18];
                }
                PdfFont font = l % 2 ? PdfFont::Courier : PdfFont::TimesRoman;
                double baseline = 90 + l * (l < 5 ? 16 : 40);
                doc.text(40, baseline, size, words.join(' '), font);
                if (l % 3 == 0) {
                    doc.text(260, baseline, size, vocabulary[l], font);
                }
            }
        }
        files << doc.write(test_support::scratch_dir() +
                           QString("/random-%1-%2.pdf").arg(seed).arg(version));
        QVERIFY(!files.last().isEmpty());
    }
    std::unique_ptr<PageTexts> built(new PageTexts(files[0]));
    QCOMPARE(built->texts.size(), pages);
    // Which page texts the "render thread" has installed so far.
    QVector<bool> installed(pages, false);
    // Gives null for a page that is not installed or is out of range, so the selection sees what
    // it would see before the text is built.
    auto text_of = [&](int page) -> const QList<TextLine *> * {
        return page >= 0 && page < pages && installed[page] ? (*built)[page] : nullptr;
    };

    TextSelection selection;
    for (int step = 0; step < 600; ++step) {
        // Out of 20 outcomes one reloads the document, three install a page's text and the other
        // sixteen are pointer events.
        int event = random.bounded(20);
        if (event == 0) {
            // A layout that was not current at the reload keeps its
            // selection uncleared until it takes over the current one's.
            if (random.bounded(2)) {
                selection.clear();
            }
            // The old texts are deleted here even when the selection was not cleared. All pages
            // then count as not installed, so events may reach the selection before any new text
            // does.
            built.reset(new PageTexts(files[random.bounded(2)]));
            installed.fill(false);
        } else if (event < 4) {
            installed[random.bounded(pages)] = true;
        } else {
            int page = random.bounded(pages);
            // Points reach up to 30 pt outside the 400 by 500 page on all sides.
            double x = random.bounded(460.0) - 30;
            double y = random.bounded(560.0) - 30;
            int roll = random.bounded(10);
            // Two in ten are presses, one a double click, one a triple click and six are drags.
            // They come in any order, so a drag may be the first event and a double click may lack
            // its press.
            int mode = roll < 2 ? 0 : roll == 2 ? 1 : roll == 3 ? 2 : 3;
            selection.update(text_of(page), page, x, y, mode);
        }

        // Queried after every step, including those that only install or replace texts, since
        // these change what the same cursors can find.
        QString text = selection.selected_text([&](int page) { return borrowed(text_of(page)); });
        int first = selection.get_cursor(true).page;
        int last = selection.get_cursor(false).page;
        if (!selection.is_active() || first > last) {
            QCOMPARE(text, QString());
        }
        QString words;
        // Pages that are not installed add nothing here, just as they add nothing to the copied
        // text. If first is after last the loop does not run, and the empty copy is contained in
        // the empty string.
        for (int page = first; page <= last; ++page) {
            words += reading_order(text_of(page));
        }
        QString letters = text;
        letters.remove(QRegularExpression("[ \t\n]"));
        if (!words.contains(letters)) {
            QFAIL(qPrintable(
                QString("step %1: \"%2\" is not a stretch of \"%3\"").arg(step).arg(text, words)));
        }
        for (int page = 0; page < pages; ++page) {
            const QList<TextLine *> *page_text = text_of(page);
            // For a page without a text this must yield no rectangles; the loop inside relies on
            // it when it dereferences page_text.
            for (const QRectF &rect : selection.get_page_rects(page, page_text)) {
                bool on_a_line = false;
                for (TextLine *line : *page_text) {
                    // A highlight has exactly the top and height of some line but may be narrower,
                    // so its sides need only lie within the line, with 0.01 allowed for rounding.
                    on_a_line |= rect.y() == line->rect.y() &&
                                 rect.height() == line->rect.height() &&
                                 rect.left() >= line->rect.left() - 0.01 &&
                                 rect.right() <= line->rect.right() + 0.01;
                }
                QVERIFY2(on_a_line && rect.width() > 0, qPrintable(QString("step %1").arg(step)));
            }
        }
    }
}

MORVALEN_TEST(TestTextSelection)

#include "test_text_selection.moc"
