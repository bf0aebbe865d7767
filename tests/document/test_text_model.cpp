/*
 * Checks how a page's words are grouped into lines and segments by laying out small PDFs, opening
 * them through Poppler and comparing the result with what the layout implies. Table rows become
 * runs of text, the runs become a file, and describe() flattens the built lines into strings that
 * can be compared. The expected values for rectangles come from PdfBuilder's own word boxes, and
 * those for whole chains from Poppler's own word links. The built text is held in a smart pointer,
 * so a failed check that leaves a test early still frees it.
 */
#include "document/TextLine.h"
#include "document/TextSegment.h"
#include "fixtures.h"

#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// One text call on the test page. The order of runs in a row is the order they are written to the
// file, which is separate from where they stand on the page.
struct Run {
    double x;
    double baseline;
    double size;
    QString text;
};

using PageText = std::unique_ptr<QList<TextLine *>, void (*)(QList<TextLine *> *)>;

// Ties the list to delete_page_text, its matching release function. A null page is allowed here:
// page_without_text expects an empty list for it, not a null pointer.
PageText build(Poppler::Page *page) {
    return PageText(build_page_text(page), delete_page_text);
}

// The words of a chain from its first word, as Poppler linked them.
QStringList chain_words(Poppler::TextBox *word) {
    QStringList words;
    for (; word; word = word->nextWord()) {
        words << word->text();
    }
    return words;
}

// "segment words | segment words" per line, top to bottom.
QStringList describe(const QList<TextLine *> &lines) {
    QStringList result;
    for (const TextLine *line : lines) {
        QStringList segments;
        for (const TextSegment *segment : line->segments) {
            segments << chain_words(segment->first_word).join(' ');
        }
        result << segments.join(" | ");
    }
    return result;
}

// A word identified across two textList calls, which give different objects.
QString word_key(const Poppler::TextBox *word) {
    // Position is part of the key because the same word can occur many times on a page; two
    // decimals give equal strings for the same box read twice.
    QRectF box = word->boundingBox();
    return QString("%1@%2,%3").arg(word->text()).arg(box.x(), 0, 'f', 2).arg(box.y(), 0, 'f', 2);
}

// Compares edge by edge with an absolute tolerance, since the two boxes are computed
// independently, one by PdfBuilder and one from Poppler's output.
bool near(const QRectF &a, const QRectF &b) {
    const double e = 1e-3;
    return std::abs(a.left() - b.left()) < e && std::abs(a.top() - b.top()) < e &&
           std::abs(a.right() - b.right()) < e && std::abs(a.bottom() - b.bottom()) < e;
}

}  // namespace

// Lets QVector<Run> travel through QVariant as a test data column. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(QVector<Run>)

class TestTextModel : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void rectangles();
    void chains_never_split();
    void page_without_text();
};

void TestTextModel::lines_data() {
    QTest::addColumn<QVector<Run>>("runs");
    QTest::addColumn<QStringList>("expected");

    QVector<Run> columns;
    for (int i = 0; i < 3; ++i) {
        // Baselines 100, 120 and 140, with the left and right runs alternating in the file.
        columns << Run{72, 100.0 + 20 * i, 12, "left column words"}
                << Run{350, 100.0 + 20 * i, 12, "right column text"};
    }
    QStringList two_columns;
    for (int i = 0; i < 3; ++i) {
        two_columns << "left column words | right column text";
    }
    QTest::newRow("two columns at the same heights") << columns << two_columns;

    // Same positions as above, but the whole right column comes first in the file. The expected
    // strings are unchanged, so segments must be ordered by where they stand and not by when they
    // were written.
    QVector<Run> right_first;
    for (int i = 0; i < 3; ++i) {
        right_first << Run{350, 100.0 + 20 * i, 12, "right column text"};
    }
    for (int i = 0; i < 3; ++i) {
        right_first << Run{72, 100.0 + 20 * i, 12, "left column words"};
    }
    QTest::newRow("two columns, right one written first") << right_first << two_columns;

    // The heading overlaps the first body line vertically but differs from
    // it by far more than 30 % in both width and height.
    QTest::newRow("large heading beside body text")
        << QVector<Run>{{72, 110, 36, "Heading"},
                        {350, 100, 10, "body text here"},
                        {350, 112, 10, "more body"}}
        << QStringList{"body text here", "Heading", "more body"};

    // Height ratio 1.0: similar height alone is enough to join.
    QTest::newRow("level, same height, over three times wider")
        << QVector<Run>{{72, 100, 12, "short"}, {250, 100, 12, "a wider segment"}}
        << QStringList{"short | a wider segment"};

    // Height ratio 1.4 but width ratio 1.05: similar width alone is enough.
    QTest::newRow("level, similar width, larger height")
        << QVector<Run>{{72, 100, 10, "mmmm"}, {300, 100, 14, "mmm"}} << QStringList{"mmmm | mmm"};

    QTest::newRow("not level: one line each")
        << QVector<Run>{{72, 100, 12, "upper line"}, {300, 130, 12, "lower line"}}
        << QStringList{"upper line", "lower line"};

    // The lower segment's box holds the upper one's centre only when it is
    // the line's first segment; here the first (upper) centre lies above it.
    QTest::newRow("overlapping but below the centre")
        << QVector<Run>{{72, 100, 12, "first"}, {300, 108, 12, "second"}}
        << QStringList{"first", "second"};
}

void TestTextModel::lines() {
    QFETCH(QVector<Run>, runs);
    QFETCH(QStringList, expected);

    PdfBuilder pdf;
    pdf.page(600, 800);
    for (const Run &run : runs) {
        pdf.text(run.x, run.baseline, run.size, run.text);
    }
    // The row's tag goes into the file name, so rows do not overwrite each other's PDF.
    QString path = fixtures::write(pdf, QString("lines_%1.pdf").arg(QTest::currentDataTag()));
    auto doc = fixtures::open(path);
    QVERIFY(doc);
    std::unique_ptr<Poppler::Page> page(doc->page(0));
    PageText text = build(page.get());
    QCOMPARE(describe(*text), expected);
}

void TestTextModel::rectangles() {
    PdfBuilder pdf;
    pdf.page(600, 800)
        .text(72, 100, 12, "left column words")
        .text(350, 100, 12, "right column text");
    auto doc = fixtures::open(fixtures::write(pdf, "rectangles.pdf"));
    std::unique_ptr<Poppler::Page> page(doc->page(0));
    PageText text = build(page.get());

    // A failed QCOMPARE returns from the test, so the sizes are checked before anything is
    // indexed.
    QCOMPARE(text->size(), 1);
    const TextLine *line = text->at(0);
    QCOMPARE(line->segments.size(), 2);
    const QVector<PdfBuilder::Word> words = pdf.words(0);
    // Words 0 to 2 belong to the left run and 3 to 5 to the right one; | on QRectF gives the
    // rectangle enclosing both operands. The line's rectangle must therefore span the empty space
    // between the columns too.
    QRectF left = words[0].box | words[1].box | words[2].box;
    QRectF right = words[3].box | words[4].box | words[5].box;
    QVERIFY(near(line->segments[0]->rect, left));
    QVERIFY(near(line->segments[1]->rect, right));
    QVERIFY(near(line->rect, left | right));
}

// Every chain Poppler links ends up whole in exactly one segment, and every
// word in exactly one chain, on a page with many lines and columns.
void TestTextModel::chains_never_split() {
    PdfBuilder pdf = PdfBuilder::numbered(1, PdfBuilder::Density::Dense);
    auto doc = fixtures::open(fixtures::write(pdf, "chains.pdf"));
    std::unique_ptr<Poppler::Page> page(doc->page(0));

    QList<Poppler::TextBox *> words = page->textList();
    // Words that some other word links to. For a chain a, b, c this holds b and c, which leaves a
    // as the only one that starts a chain below.
    QSet<Poppler::TextBox *> successors;
    for (Poppler::TextBox *word : words) {
        if (word->nextWord()) {
            successors.insert(word->nextWord());
        }
    }
    QStringList poppler_chains;
    for (Poppler::TextBox *word : words) {
        if (successors.contains(word)) {
            continue;
        }
        QStringList chain;
        for (Poppler::TextBox *w = word; w; w = w->nextWord()) {
            chain << word_key(w);
        }
        poppler_chains << chain.join(' ');
    }
    const int word_count = words.size();
    // textList hands its boxes to the caller. The links point at boxes in the same list, so they
    // can be freed only after the chains have been walked; the keys are plain strings and stay
    // usable.
    qDeleteAll(words);

    PageText text = build(page.get());
    QStringList segment_chains;
    int segment_words = 0;
    for (const TextLine *line : *text) {
        for (const TextSegment *segment : line->segments) {
            QStringList chain;
            for (Poppler::TextBox *w = segment->first_word; w; w = w->nextWord()) {
                chain << word_key(w);
                ++segment_words;
            }
            segment_chains << chain.join(' ');
        }
    }
    // Makes sure the page is dense enough for the comparison to mean something.
    QVERIFY(word_count > 1000);
    QCOMPARE(segment_words, word_count);
    // Segments come in page order and Poppler's chains in its own list order, so both are sorted
    // first. Equal lists then mean that no chain was cut, joined to another, lost or repeated.
    std::sort(poppler_chains.begin(), poppler_chains.end());
    std::sort(segment_chains.begin(), segment_chains.end());
    QCOMPARE(segment_chains, poppler_chains);
}

void TestTextModel::page_without_text() {
    PdfBuilder pdf;
    // Only a filled rectangle, so the page has content but no words.
    pdf.page(600, 800).rect(QRectF(50, 50, 500, 700), Qt::darkGray);
    auto doc = fixtures::open(fixtures::write(pdf, "scanned.pdf"));
    std::unique_ptr<Poppler::Page> page(doc->page(0));
    PageText text = build(page.get());
    QVERIFY(text);
    QVERIFY(text->isEmpty());

    PageText no_page = build(nullptr);
    QVERIFY(no_page);
    QVERIFY(no_page->isEmpty());
}

MORVALEN_TEST(TestTextModel)
#include "test_text_model.moc"
