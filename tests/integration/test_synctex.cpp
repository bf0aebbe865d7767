/*
 * Builds two small LaTeX documents and looks up known words in both directions, from source line
 * to page boxes and from a page point back to the line, with Poppler's word boxes as the
 * independent answer. The fixtures are made once in initTestCase, which Qt Test runs before the
 * data functions, so these can already read the word lists. Tests that do a lookup open a SyncTex
 * of their own from a PDF path. The remaining tests cover PDFs without usable data, the parsing of
 * LINE:COLUMN:TEXFILE text and the wording of messages.
 */
#include "integration/SourcePosition.h"
#include "integration/SyncTex.h"

#include "LatexFixture.h"
#include "PdfBuilder.h"
#include "test_main.h"

#include <poppler-qt5.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Where Poppler puts a word on a page of the PDF; a null rectangle when the
// word is not there exactly once.
QRectF poppler_box(const QString &pdf, int page_index, const QString &word) {
    // Poppler hands over ownership of the document and of the page. The document is declared
    // first, so the page is destroyed before it.
    std::unique_ptr<Poppler::Document> document(Poppler::Document::load(pdf));
    if (!document)
        return QRectF();
    std::unique_ptr<Poppler::Page> page(document->page(page_index));
    // Poppler gives a null page for an index outside the document; page indices here count from 0.
    if (!page)
        return QRectF();
    QRectF found;
    int count = 0;
    // One box per word, in points from the top left corner of the page. The SyncTex boxes are
    // compared with these without any conversion, so they must use the same coordinates.
    for (Poppler::TextBox *box : page->textList(Poppler::Page::Rotate0)) {
        if (box->text() == word) {
            found = box->boundingBox();
            ++count;
        }
        // The caller owns the boxes in the list. The loop therefore runs to the end even after a
        // second match, or the rest would leak.
        delete box;
    }
    // With two matches, found holds the later one, which may be the wrong word, so an ambiguous
    // word is reported like a missing one.
    return count == 1 ? found : QRectF();
}

// A point on the edge of a box counts as inside; an empty list gives false.
bool any_contains(const QVector<QRectF> &boxes, QPointF point) {
    for (const QRectF &box : boxes) {
        if (box.contains(point))
            return true;
    }
    return false;
}

}  // namespace

// SyncTeX data of documents pdflatex builds in the test, checked against the
// words Poppler finds on their pages.
class TestSyncTex : public QObject {
    Q_OBJECT

    QTemporaryDir plain_dir, spaced_dir;
    // Null until initTestCase has run. Declared after the directories, so the fixtures are
    // destroyed before their directories are removed.
    std::unique_ptr<LatexFixture> plain, spaced;

    // Any name but "plain" gives the spaced fixture. The pointer stays owned by this class.
    LatexFixture *fixture(const QString &name) {
        return name == "plain" ? plain.get() : spaced.get();
    }

    // One row per known word of each fixture.
    void add_word_rows() {
        QTest::addColumn<QString>("fixture_name");
        QTest::addColumn<int>("word_index");
        for (const char *name : {"plain", "spaced"}) {
            const QVector<LatexFixture::Word> words = fixture(name)->words();
            // A row carries the index, not the word, and the test calls words() again to resolve
            // it, so the list must come back in the same order each time.
            for (int i = 0; i < words.size(); ++i) {
                const QString row = QString("%1 %2").arg(name, words[i].text);
                QTest::newRow(qPrintable(row)) << name << i;
            }
        }
    }

private slots:
    void initTestCase() {
        MORVALEN_REQUIRE_PDFLATEX();
        QVERIFY(plain_dir.isValid() && spaced_dir.isValid());
        plain = std::make_unique<LatexFixture>(plain_dir.path());
        QVERIFY2(plain->build(), qPrintable(plain->log()));
        // The same word tests run on this fixture, whose file names hold spaces and an apostrophe,
        // to show that such names survive the build and both lookups.
        spaced = std::make_unique<LatexFixture>(spaced_dir.path(), "my paper.tex",
                                                "chapter one's draft.tex");
        QVERIFY2(spaced->build(), qPrintable(spaced->log()));
    }

    void forward_lands_on_the_word_data() { add_word_rows(); }
    // The boxes of a source line hold the word Poppler finds on that page,
    // and no known word that TeX set on another line.
    void forward_lands_on_the_word() {
        QFETCH(QString, fixture_name);
        QFETCH(int, word_index);
        LatexFixture *latex = fixture(fixture_name);
        const QVector<LatexFixture::Word> words = latex->words();
        const LatexFixture::Word word = words[word_index];

        SyncTex synctex(latex->pdf());
        QVERIFY(synctex.has_data());
        // The page in the result counts from 0, like the index given to Poppler below.
        const SyncTex::Target target = synctex.forward({word.file, word.line, 0});
        QCOMPARE(target.error, SyncTex::Error::none);
        QCOMPARE(target.page, word.page);
        const QRectF box = poppler_box(latex->pdf(), word.page, word.text);
        QVERIFY2(!box.isNull(), qPrintable(word.text));
        // The centre is tested rather than the whole box, because Poppler and TeX need not agree
        // on the exact edges of a word.
        QVERIFY2(any_contains(target.boxes, box.center()), qPrintable(word.text));
        for (const LatexFixture::Word &other : words) {
            if (other.page != word.page || other.text == word.text)
                continue;
            const QRectF other_box = poppler_box(latex->pdf(), other.page, other.text);
            // Words whose centres differ by at most 1 point in height count as standing on the
            // same typeset line, which the boxes may cover as a whole. Centres at 100 and 100.5
            // are passed over; at 100 and 112 the other word must lie outside the boxes.
            if (qAbs(other_box.center().y() - box.center().y()) > 1)
                QVERIFY2(!any_contains(target.boxes, other_box.center()), qPrintable(other.text));
        }
    }

    void inverse_names_the_line_data() { add_word_rows(); }
    // The way back: the centre of the word's box must give the file and line the word was written
    // on, with the file name matching the fixture's exactly.
    void inverse_names_the_line() {
        QFETCH(QString, fixture_name);
        QFETCH(int, word_index);
        LatexFixture *latex = fixture(fixture_name);
        const LatexFixture::Word word = latex->words()[word_index];
        const QRectF box = poppler_box(latex->pdf(), word.page, word.text);
        QVERIFY2(!box.isNull(), qPrintable(word.text));

        SyncTex synctex(latex->pdf());
        const SyncTex::Source source = synctex.inverse(word.page, box.center());
        QCOMPARE(source.error, SyncTex::Error::none);
        QCOMPARE(source.position.file, word.file);
        QCOMPARE(source.position.line, word.line);
        // Column 0 is also what the position parser gives for an empty column.
        QCOMPARE(source.position.column, 0);
    }

    // An editor names the file relative to its own directory or through a
    // link; TeX recorded it with its working directory and a "./".
    void forward_finds_the_file_under_other_names() {
        // The index relies on the order of the fixture's word list; the check below fails at once
        // if that order changes.
        const LatexFixture::Word bravo = plain->words()[3];
        QCOMPARE(bravo.text, QString("Bravo"));
        QTemporaryDir link_dir;
        const QString link = link_dir.filePath("via link");
        QVERIFY(QFile::link(plain_dir.path(), link));
        // Relative to the current directory, which is also the base directory given to the parser
        // below.
        const QString relative = QDir::current().relativeFilePath(bravo.file);
        const QString names[] = {relative, link + "/paper.tex", plain_dir.path() + "/./paper.tex"};
        // The PDF is opened through the link too, so the lookup has to work when the PDF's own
        // directory is spelled differently from the one TeX ran in.
        SyncTex synctex(link + "/paper.pdf");
        for (const QString &name : names) {
            SourcePosition position;
            QString error;
            // The leading :: is needed because a test function of this class has the same name and
            // would hide the free function.
            QVERIFY(::parse_source_position(QString("%1:0:%2").arg(bravo.line).arg(name),
                                            QDir::currentPath(), &position, &error));
            const SyncTex::Target target = synctex.forward(position);
            QVERIFY2(target.error == SyncTex::Error::none, qPrintable(name));
            QCOMPARE(target.page, bravo.page);
        }
    }

    // The row names count pages from one, the values from 0: "page two" is hint 1. The paragraph
    // is on pages 1 and 2, so hint 0 goes to 1 and hint 7 to 2, while -1 stands for no hint.
    void forward_prefers_the_hinted_page_data() {
        QTest::addColumn<int>("hint");
        QTest::addColumn<int>("page");
        QTest::newRow("no hint: where the paragraph starts") << -1 << 1;
        QTest::newRow("page one: the nearer") << 0 << 1;
        QTest::newRow("page two") << 1 << 1;
        QTest::newRow("page three") << 2 << 2;
        QTest::newRow("past the end: the nearer") << 7 << 2;
    }
    // A paragraph that TeX broke across two pages is set on both; the page
    // the reader is at decides.
    void forward_prefers_the_hinted_page() {
        QFETCH(int, hint);
        QFETCH(int, page);
        SyncTex synctex(plain->pdf());
        const SyncTex::Target target =
            synctex.forward({plain->main_file(), plain->run_on_line(), 0}, hint);
        QCOMPARE(target.error, SyncTex::Error::none);
        QCOMPARE(target.page, page);
        QVERIFY(!target.boxes.isEmpty());
        // Between Echo, above the paragraph on page two, and Charlie, below it
        // on page three.
        const QRectF echo = poppler_box(plain->pdf(), 1, "Echo");
        const QRectF charlie = poppler_box(plain->pdf(), 2, "Charlie");
        // Heights grow downwards, so a box below Echo has a top no smaller than Echo's bottom, and
        // a box above Charlie has a bottom no larger than Charlie's top.
        for (const QRectF &box : target.boxes) {
            if (page == 1)
                QVERIFY(box.top() >= echo.bottom());
            else
                QVERIFY(box.bottom() <= charlie.top());
        }
    }

    void unmapped_positions_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("mapped");
        const QString dir = plain_dir.path();
        // The limit is taken from the fixture, so the pair last and last + 1 stays on both sides
        // of the end if the main file grows. The chapter rows have their limit of 3 lines written
        // out and must be changed with it.
        const int last = plain->main_lines();
        QTest::newRow("last line") << dir + "/paper.tex" << last << true;
        QTest::newRow("line past the end") << dir + "/paper.tex" << last + 1 << false;
        QTest::newRow("line far past the end") << dir + "/paper.tex" << 100000 << false;
        QTest::newRow("line 0") << dir + "/paper.tex" << 0 << false;
        QTest::newRow("last line of the chapter") << dir + "/chapter.tex" << 3 << true;
        QTest::newRow("chapter past its end") << dir + "/chapter.tex" << 4 << false;
        // The test writes this file before the lookup, so it exists but is unknown to TeX;
        // gone.tex in the next row is never created.
        QTest::newRow("source TeX did not read") << dir + "/notes.tex" << 1 << false;
        QTest::newRow("file that does not exist") << dir + "/gone.tex" << 1 << false;
    }
    // The parser answers a line past the end with the last line it knows;
    // an editor asking for it has the wrong file or a stale build.
    void unmapped_positions() {
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(bool, mapped);
        QFile notes(plain_dir.path() + "/notes.tex");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("Alpha\n");
        notes.close();
        SyncTex synctex(plain->pdf());
        const SyncTex::Target target = synctex.forward({file, line, 0});
        QCOMPARE(target.error, mapped ? SyncTex::Error::none : SyncTex::Error::no_position);
        // A failed lookup must leave a negative page and no boxes, besides the error.
        QCOMPARE(target.page >= 0, mapped);
        QCOMPARE(target.boxes.isEmpty(), !mapped);
    }

    void inverse_outside_the_pages_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("before the first page") << -1;
        // The document has pages 0 to 2, so 3 is the first index past the end.
        QTest::newRow("past the last page") << 3;
    }
    void inverse_outside_the_pages() {
        QFETCH(int, page);
        SyncTex synctex(plain->pdf());
        QCOMPARE(synctex.inverse(page, QPointF(100, 100)).error, SyncTex::Error::no_position);
    }

    void without_data_data() {
        QTest::addColumn<QByteArray>("synctex_file");
        QTest::newRow("no SyncTeX file") << QByteArray();
        QTest::newRow("not SyncTeX") << QByteArray("Content:\nthis is not synctex\n");
        QTest::newRow("empty file") << QByteArray("");
    }
    void without_data() {
        QFETCH(QByteArray, synctex_file);
        QTemporaryDir dir;
        PdfBuilder builder;
        builder.page(300, 200).text(20, 100, 12, "Alpha");
        const QString pdf = builder.write(dir.filePath("plain.pdf"));
        // Null and empty differ here: a null array means that no file is written, while the "empty
        // file" row still has to create one.
        if (!synctex_file.isNull()) {
            QFile file(dir.filePath("plain.synctex"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(synctex_file);
        }
        // The source really exists, so the error expected below comes from the missing data and
        // not from a missing file.
        QFile source(dir.filePath("plain.tex"));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("Alpha\n");
        source.close();

        SyncTex synctex(pdf);
        QVERIFY(!synctex.has_data());
        QCOMPARE(synctex.data_file(), QString());
        // A document without data must answer no_data in both directions, which callers can tell
        // apart from no_position, the answer when data exists but has no match.
        QCOMPARE(synctex.forward({dir.filePath("plain.tex"), 1, 0}).error, SyncTex::Error::no_data);
        QCOMPARE(synctex.inverse(0, QPointF(25, 95)).error, SyncTex::Error::no_data);
        QCOMPARE(no_synctex_data_message("plain.pdf"), QString("no SyncTeX data for plain.pdf"));
    }

    void parse_source_position_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::newRow("line, column, relative file")
            << "12:3:paper.tex" << true << "/work/paper.tex" << 12 << 3;
        QTest::newRow("empty column") << "12::paper.tex" << true << "/work/paper.tex" << 12 << 0;
        QTest::newRow("column 0") << "7:0:/tmp/a.tex" << true << "/tmp/a.tex" << 7 << 0;
        // Only the first two colons separate fields; everything after them belongs to the file
        // name.
        QTest::newRow("colons in the file name")
            << "7:0:part:one:two.tex" << true << "/work/part:one:two.tex" << 7 << 0;
        QTest::newRow("spaces and quotes in the file name")
            << "1::my 'draft' \"x\".tex" << true << "/work/my 'draft' \"x\".tex" << 1 << 0;
        // The path is joined to the base directory and then cleaned: /work/../up/./a.tex becomes
        // /up/a.tex.
        QTest::newRow("parent directory") << "3:0:../up/./a.tex" << true << "/up/a.tex" << 3 << 0;
        QTest::newRow("no file") << "3:0:" << false << "" << 0 << 0;
        QTest::newRow("no second colon") << "3:paper.tex" << false << "" << 0 << 0;
        QTest::newRow("only a line") << "3" << false << "" << 0 << 0;
        QTest::newRow("empty") << "" << false << "" << 0 << 0;
        QTest::newRow("line 0") << "0:0:a.tex" << false << "" << 0 << 0;
        QTest::newRow("negative line") << "-1:0:a.tex" << false << "" << 0 << 0;
        // QString::toInt alone would accept "+3", and " 3" two rows below, so a plain conversion
        // is not enough to pass these rows.
        QTest::newRow("signed line") << "+3:0:a.tex" << false << "" << 0 << 0;
        QTest::newRow("empty line") << ":0:a.tex" << false << "" << 0 << 0;
        QTest::newRow("line with a blank") << " 3:0:a.tex" << false << "" << 0 << 0;
        QTest::newRow("word for a column") << "3:x:a.tex" << false << "" << 0 << 0;
        QTest::newRow("negative column") << "3:-1:a.tex" << false << "" << 0 << 0;
        // 99999999999 does not fit in an int, whose largest value is 2147483647; it must be
        // refused, not wrapped.
        QTest::newRow("line too large") << "99999999999:0:a.tex" << false << "" << 0 << 0;
    }
    void parse_source_position() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        SourcePosition position;
        QString error;
        QCOMPARE(::parse_source_position(text, "/work", &position, &error), valid);
        if (!valid) {
            // The message quotes the whole input, whichever field was wrong.
            QCOMPARE(
                error,
                QString("invalid source position \"%1\": expected LINE:COLUMN:TEXFILE").arg(text));
            // In invalid rows the file, line and column are only fillers, and the contents of
            // position are left unchecked.
            return;
        }
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(int, column);
        QCOMPARE(position.file, file);
        QCOMPARE(position.line, line);
        QCOMPARE(position.column, column);
    }

    void no_position_message() {
        // The file name itself holds %1. Filling the message with two chained arg calls would put
        // the PDF's name in that place, so this checks that the name comes through untouched.
        QCOMPARE(::no_position_message("40:0:ch %1.tex", "a b.pdf"),
                 QString("no SyncTeX position for 40:0:ch %1.tex in a b.pdf"));
    }
};

MORVALEN_TEST(TestSyncTex)

#include "test_synctex.moc"
