#pragma once

#include <QByteArray>
#include <QColor>
#include <QMap>
#include <QRectF>
#include <QString>
#include <QVector>

// The four standard fonts the builder offers. They are not embedded: Poppler
// takes their metrics from its built-in tables, which the builder mirrors, so
// the boxes it predicts are the boxes Poppler reports. Courier is monospaced
// (0.6 em a character; Poppler's table makes only the plus-minus sign 0.603),
// the easiest font for selection tests.
enum class PdfFont { Helvetica, HelveticaBold, TimesRoman, Courier };

// Writes small PDF 1.4 files for tests, by hand and uncompressed, so that a
// test states the geometry it relies on:
//
//     PdfBuilder pdf;
//     pdf.page(600, 800).text(72, 100, 12, "hello world", PdfFont::Courier);
//     QString file = pdf.write(dir + "/hello.pdf");
//     QRectF hello = pdf.words(0)[0].box;   // where Poppler's textList puts it
//
// All coordinates are in points, origin at the page's top-left corner, y
// growing downwards, on the page as Poppler presents it: the frame of
// Page::pageSizeF(), textList(Rotate0) and renderToImage(), which is what the
// program calls the unrotated page (its own view rotation comes on top). For a
// page with /Rotate the media box is turned against that frame and the
// builder turns the content with it, so that text still reads from left to
// right as shown. Pages are counted from 0.
//
// Text is limited to printable Latin-1 (U+0020..U+007E and U+00A0..U+00FF),
// written with WinAnsiEncoding; anything else is replaced by '?' with a
// warning. Poppler extracts U+00A0 as a plain space and U+00AD as '-'.
class PdfBuilder {
public:
    // A word as Poppler's Page::textList(Rotate0) reports it.
    struct Word {
        QString text;
        QRectF box;             // TextBox::boundingBox()
        QVector<QRectF> chars;  // TextBox::charBoundingBox(i), one per character
        bool space_after;       // TextBox::hasSpaceAfter()
        int next;               // TextBox::nextWord(), as an index into the same list, or -1
        double size;            // the font size it is set in
    };

    enum class Density {
        Normal,  // a heading "Page N" and a dozen lines of body text
        Dense,   // the heading and a page packed with short lines of words
    };

    // Starts a new page of width x height as Poppler shows it (pageSizeF());
    // rotate is its /Rotate in degrees, a multiple of 90, so that for 90 and
    // 270 the media box is height x width.
    PdfBuilder &page(double width, double height, int rotate = 0);

    // One run of text on the current page, starting at x on the baseline y.
    // Poppler splits it into words at spaces, and words() predicts how it
    // joins them along a line (same baseline, font size and font height):
    // - a run that starts within 0.1 em of the end of the run drawn just
    //   before it, in the same font, continues that run's last word;
    // - neighbours less than 1 em apart are linked by nextWord(), with
    //   hasSpaceAfter() when the gap is wider than 0.025 em; a wider gap
    //   starts a new Poppler line (a new chain).
    // Keep gaps clear of those limits, and do not overlap runs: Poppler drops
    // a word drawn twice at one place. Characters that start beyond the
    // page's edge are dropped by Poppler as well.
    PdfBuilder &text(double x, double baseline_y, double size, const QString &text,
                     PdfFont font = PdfFont::Helvetica);

    // A filled rectangle (the colour's alpha is ignored).
    PdfBuilder &rect(const QRectF &area, const QColor &fill);
    // The area filled with a tiling pattern of step x step point cells in
    // the colour. Poppler paints the cells one by one without asking its
    // abort callback, so a small step makes a page that Poppler cannot be
    // stopped on: about area / step² cells (a step of 0.1 on a full A4 page
    // takes seconds, 0.0001 practically forever).
    PdfBuilder &tiling(const QRectF &area, double step, const QColor &fill);

    // Link annotations on the current page. A target page outside the
    // document gives a link whose destination Poppler cannot resolve.
    PdfBuilder &link_goto(const QRectF &area, int target_page, double x, double y);
    PdfBuilder &link_named(const QRectF &area, const QString &name);
    PdfBuilder &link_uri(const QRectF &area, const QString &uri);
    // Any other action, given as a PDF dictionary, e.g. "<< /S /Named /N /NextPage >>".
    PdfBuilder &link_action(const QRectF &area, const QByteArray &action);

    // A named destination (Latin-1 name) at a point of a page.
    PdfBuilder &destination(const QString &name, int page, double x, double y);

    // Outline entries in document order; an entry of level n + 1 is a child of
    // the closest entry of level n before it. Titles may hold any Unicode text.
    PdfBuilder &outline(const QString &title, int page, double x, double y, int level = 0);
    PdfBuilder &outline_named(const QString &title, const QString &name, int level = 0);

    // A page label range from `first_page` on (PDF /PageLabels): style is
    // 'D' decimal, 'r'/'R' lower/upper roman, 'a'/'A' letters, or 0 for a
    // prefix alone; numbering starts at `start`.
    PdfBuilder &page_labels(int first_page, char style, const QString &prefix = QString(),
                            int start = 1);

    int page_count() const { return pages.size(); }
    // The words text() placed on a page, in the order of the calls.
    QVector<Word> words(int page) const;

    QByteArray build() const;
    // Writes the file and returns its path, or an empty string on failure.
    QString write(const QString &path) const;

    // A document of `pages` A4 pages. Every page has the heading "Page N"
    // (N counted from 1) and body text that differs from page to page.
    static PdfBuilder numbered(int pages, Density density = Density::Normal);

    // A document laid out like a LaTeX book made with hyperref: `pages`
    // numbered pages and an outline of `entries` entries spread over them in
    // order, chapters ("Chapter N", level 0) each followed by sections and
    // subsections (levels 1 and 2), every entry pointing at a named
    // destination "entry.K" (K counted from 0) at y = 100 of its page, page
    // book_entry_page(K, pages, entries).
    static PdfBuilder book(int pages, int entries);
    static int book_entry_page(int entry, int pages, int entries);
    // One page and an outline of `depth` entries each nested in the one
    // before ("Level 0", "Level 1", ...), or of `count` entries side by side
    // ("Entry 0", ...), all pointing at the top of the page.
    static PdfBuilder deep_outline(int depth);
    static PdfBuilder wide_outline(int count);

    // What Poppler will report for one run of text alone on its line, and the
    // pieces of it.
    static QVector<Word> run_words(double x, double baseline_y, double size, const QString &text,
                                   PdfFont font = PdfFont::Helvetica);
    static QRectF word_box(double x, double baseline_y, double size, const QString &word,
                           PdfFont font = PdfFont::Helvetica);
    static double text_width(const QString &text, double size, PdfFont font = PdfFont::Helvetica);
    // The font's ascent and descent in em (the descent is negative).
    static double ascent(PdfFont font);
    static double descent(PdfFont font);

    // An encrypted copy of `source` (AES-256, through qpdf) at `target`.
    // Returns the target path, or an empty string when qpdf fails.
    static QString make_locked_copy(const QString &source, const QString &target,
                                    const QString &user_password, const QString &owner_password);

private:
    struct Link {
        QRectF area;
        QByteArray action;  // a GoTo to an explicit destination is filled in at build time
        int target_page = -1;
        double x = 0, y = 0;
    };
    static void link_lines(QVector<Word> &words);

    // width and height as Poppler shows the page; the media box is turned
    // against that by rotate degrees.
    struct Page {
        double width, height;
        int rotate;
        QSizeF media_box() const;
        QPointF to_user(double x, double y) const;  // PDF user space
        QRectF to_user(const QRectF &area) const;
        QByteArray content;
        QVector<Link> links;
        QVector<Word> words;
        PdfFont last_font = PdfFont::Helvetica;  // of the latest run, whose last word may grow
    };
    struct Point {
        int page;
        double x, y;
    };
    struct OutlineEntry {
        QString title;
        int level;
        Point target;
        QString name;  // a named destination instead of target when not null
    };

    Page &current_page(const char *operation);
    void check_page(int page, const char *operation) const;
    void add_outline_entry(const OutlineEntry &entry);
    QByteArray explicit_destination(const Point &point, const QVector<int> &page_ids) const;

    QVector<Page> pages;
    QMap<QByteArray, Point> destinations;  // Latin-1 name: PDF name trees are sorted by bytes
    QVector<OutlineEntry> outline_entries;
    struct Pattern {
        double step;
        QColor fill;
    };
    QVector<Pattern> patterns;  // /P1, /P2, … in the shared resources
    struct LabelRange {
        char style;
        QString prefix;
        int start;
    };
    QMap<int, LabelRange> label_ranges;  // by first page: number trees are sorted
};
