/*
 * Builds small PDF files in memory and predicts the words, boxes and line links that Poppler
 * should extract from them. Drawing calls add operators to the content of the latest page, and
 * text() also records the words it expects there; words() hands them out relinked for the whole
 * page. Coordinates come in as the page is shown, with y running down from the top, and are turned
 * into PDF user space when written. Patterns, destinations, labels and outline entries gather on
 * the builder until build() numbers the objects and joins them. A page has to be added before
 * anything is drawn on it or a destination names it.
 */
#include "PdfBuilder.h"

#include <QDebug>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QVector>

#include <algorithm>

namespace {

// Advance widths in 1/1000 em of the WinAnsiEncoding codes 0x20..0x7E and
// 0xA0..0xFF, from the fonts' AFM metrics (Poppler's built-in tables agree).
// clang-format off
const short helvetica_widths[191] = {
    // 0x20 to 0x7E
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,
    // 0xA0 to 0xFF
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
};
// The entries must keep the order of helvetica_widths, since glyph_width() indexes the three
// tables with the same formula.
const short helvetica_bold_widths[191] = {
    // 0x20 to 0x7E
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584,
    // 0xA0 to 0xFF
    278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    556, 556, 556, 556, 556, 556, 889, 556, 556, 556, 556, 556, 278, 278, 278, 278,
    611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611, 611, 556, 611, 556,
};
const short times_roman_widths[191] = {
    // 0x20 to 0x7E
    250, 333, 408, 500, 500, 833, 778, 180, 333, 333, 500, 564, 250, 333, 250, 278,
    500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444,
    921, 722, 667, 667, 722, 611, 556, 722, 722, 333, 389, 722, 611, 889, 722, 722,
    556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611, 333, 278, 333, 469, 500,
    333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 500, 500,
    500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541,
    // 0xA0 to 0xFF
    250, 333, 500, 500, 500, 500, 200, 500, 333, 760, 276, 500, 564, 333, 760, 333,
    400, 564, 300, 300, 333, 500, 453, 250, 333, 300, 310, 500, 750, 750, 750, 444,
    722, 722, 722, 722, 722, 722, 889, 667, 611, 611, 611, 611, 333, 333, 333, 333,
    722, 722, 722, 722, 722, 722, 722, 564, 722, 722, 722, 722, 722, 722, 556, 500,
    444, 444, 444, 444, 444, 444, 667, 444, 444, 444, 444, 444, 278, 278, 278, 278,
    500, 500, 500, 500, 500, 500, 500, 564, 500, 500, 500, 500, 500, 500, 500, 500,
};
// clang-format on

const char *const base_font_names[] = {"Helvetica", "Helvetica-Bold", "Times-Roman", "Courier"};

// base_font_names has to list the fonts in the order of the enumerators: text() selects a font as
// /F plus this index plus one, and build() numbers the resources by position in that array.
int font_index(PdfFont font) {
    return static_cast<int>(font);
}

// WinAnsiEncoding matches Latin-1 outside 0x80..0x9F; those codes and
// everything beyond Latin-1 are refused.
bool encodable(QChar c) {
    const ushort u = c.unicode();
    return (u >= 0x20 && u <= 0x7E) || (u >= 0xA0 && u <= 0xFF);
}

// Only the page content warns: the predictions encode the same text again.
QByteArray win_ansi(const QString &text, bool warn = false) {
    // One byte comes out per QChar, so sizes and positions match the input. A character beyond the
    // Basic Multilingual Plane is two QChars and becomes two question marks.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text)
        bytes.append(encodable(c) ? char(c.unicode()) : '?');
    // A question mark in the input is encodable and passes through, so a higher count in the
    // output can only come from replacements.
    if (warn && bytes.count('?') != text.count('?'))
        qWarning() << "PdfBuilder: replacing characters outside printable Latin-1 in" << text;
    return bytes;
}

// Expects a code that win_ansi() can produce; one below 0x20 would index before the start of a
// table.
int glyph_width(PdfFont font, uchar code) {
    // Poppler's table gives Courier's plusminus 603, not the AFM's 600.
    if (font == PdfFont::Courier)
        return code == 0xB1 ? 603 : 600;
    const short *widths = font == PdfFont::Helvetica       ? helvetica_widths
                          : font == PdfFont::HelveticaBold ? helvetica_bold_widths
                                                           : times_roman_widths;
    // The tables leave out 0x7F to 0x9F, so the upper half follows directly on the 95 entries of
    // the lower one. For 0xE9 the index is 233 - 160 + 95 = 168, which gives 556 in Helvetica.
    return code >= 0xA0 ? widths[code - 0xA0 + 95] : widths[code - 0x20];
}

// The no-break space ends a word just as the plain one does, so run_words() leaves both out of the
// predicted text.
bool is_space(uchar code) {
    return code == 0x20 || code == 0xA0;
}

// The character Poppler's text extraction gives for a code.
QChar extracted(uchar code) {
    // A soft hyphen is drawn as a hyphen and is expected back as one; the other codes from
    // win_ansi() equal their Unicode values.
    if (code == 0xAD)
        return QChar('-');
    return QChar(code);
}

// Writes a number in plain decimal notation, as PDF syntax has no exponents. Four decimals are
// kept and then trimmed: 12.5 gives "12.5000" and then "12.5".
QByteArray num(double value) {
    QByteArray text = QByteArray::number(value, 'f', 4);
    // The decimal point stops this loop, so the zeros of a whole number survive: "100.0000"
    // becomes "100." here and "100" below.
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    // A tiny negative value such as -0.00001 rounds to "-0.0000", which the trimming has cut down
    // to "-0".
    if (text == "-0")
        text = "0";
    return text;
}

// Wraps bytes as a PDF literal string. Parentheses and backslashes are escaped one by one, so
// unbalanced ones cannot end the string early.
QByteArray literal(const QByteArray &bytes) {
    QByteArray out = "(";
    for (char c : bytes) {
        switch (c) {
            case '(':
            case ')':
            case '\\':
                out.append('\\').append(c);
                break;
            // A PDF reader takes a raw line break of either kind inside a literal as a line feed,
            // so a carriage return would not survive unescaped. Text from win_ansi() has no such
            // bytes, but names and URIs may.
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                out.append(c);
        }
    }
    return out.append(')');
}

// A PDF text string: ASCII as it is, anything else as UTF-16BE with a byte
// order mark (PDFDocEncoding differs from Latin-1 in places).
QByteArray text_string(const QString &text) {
    // Control characters also count as not ASCII here and send the string down the UTF-16 path.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (ascii)
        return literal(text.toLatin1());
    // QString already holds UTF-16 units, so surrogate pairs go out as they are, high byte first.
    // A lone "é" becomes <feff00e9>; hexadecimal form needs no escaping.
    QByteArray utf16 = "\xFE\xFF";
    for (QChar c : text)
        utf16.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return "<" + utf16.toHex() + ">";
}

// x y width height, for the re operator
QByteArray rectangle(const QRectF &r) {
    // The rectangle must already be in user space, where x and y name its lower left corner.
    return num(r.x()) + " " + num(r.y()) + " " + num(r.width()) + " " + num(r.height());
}

// lower left and upper right corner, for /Rect
QByteArray corners(const QRectF &r) {
    // In user space y grows upwards, so QRectF's top(), the smaller y, is the lower edge and
    // bottom() the upper one.
    return num(r.left()) + " " + num(r.top()) + " " + num(r.right()) + " " + num(r.bottom());
}

// An indirect reference. The generation is 0, as in the object headers and table entries that
// file() writes.
QByteArray ref(int id) {
    return QByteArray::number(id) + " 0 R";
}

// Collects numbered objects and writes them with their cross-reference table.
class ObjectWriter {
public:
    // Hands out an id before the body is known, so that objects can refer to each other in either
    // direction. Ids count from 1, and a reserved id needs a set() before file(), or its object is
    // written with an empty body.
    int reserve() {
        objects.append(QByteArray());
        return objects.size();
    }
    void set(int id, const QByteArray &body) { objects[id - 1] = body; }
    int add(const QByteArray &body) {
        const int id = reserve();
        set(id, body);
        return id;
    }
    // The length counts the data alone; the line break before endstream is not part of it.
    static QByteArray stream(const QByteArray &data) {
        return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
               "\nendstream";
    }
    // Joins the objects in order of id. `root` is the id of the catalog.
    QByteArray file(int root) const {
        // The comment's high bytes mark the file as binary for transfer tools.
        QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        QVector<int> offsets;
        for (int i = 0; i < objects.size(); ++i) {
            // The table needs the byte position of the object's header, so the offset is taken
            // before the object is appended.
            offsets.append(out.size());
            out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const int xref = out.size();
        // Entry 0 is the head of the free list that the format requires, which is why the count is
        // one more than the number of objects.
        out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        // A table entry must be exactly 20 bytes long, since readers seek into the table: ten
        // digits plus the ten bytes of the tail, including the space before the line break.
        for (int offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root " +
               ref(root) + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }

private:
    QVector<QByteArray> objects;
};

}  // namespace

// Starts a page, which later drawing calls then add to. Width and height are those of the page as
// shown, after rotation; a bad size or an angle that is no multiple of 90 ends the process.
PdfBuilder &PdfBuilder::page(double width, double height, int rotate) {
    if (width <= 0 || height <= 0 || rotate % 90 != 0)
        qFatal("PdfBuilder::page: bad page %gx%g rotated %d", width, height, rotate);
    Page page;
    page.width = width;
    page.height = height;
    // Brings the angle to 0, 90, 180 or 270, which to_user() and the direction table in text()
    // rely on. The remainder of a negative angle is negative in C++, so -90 becomes -90 + 360 =
    // 270.
    page.rotate = ((rotate % 360) + 360) % 360;
    pages.append(page);
    return *this;
}

// The media box is the page before rotation, so a quarter turn swaps the sides: a page shown as
// 595 by 842 with rotation 90 has a media box of 842 by 595.
QSizeF PdfBuilder::Page::media_box() const {
    return rotate % 180 ? QSizeF(height, width) : QSizeF(width, height);
}

// Poppler shows the media box turned clockwise by /Rotate; this undoes that
// turn and the flip of the y axis.
QPointF PdfBuilder::Page::to_user(double x, double y) const {
    // Without rotation only y flips: (72, 96) on a page 842 high becomes (72, 746). With rotation
    // 90 on a page shown 595 wide, the upper right corner (595, 0) becomes (0, 595).
    const QSizeF box = media_box();
    switch (rotate) {
        case 90:
            return QPointF(y, x);
        case 180:
            return QPointF(box.width() - x, y);
        case 270:
            return QPointF(box.width() - y, box.height() - x);
        default:
            return QPointF(x, box.height() - y);
    }
}

// Two opposite corners are enough, because the turns are multiples of 90 degrees. The flip swaps
// their order, hence normalized(): on an unrotated page 842 high, y 20 to 70 becomes 822 and 772,
// and the result starts at 772.
QRectF PdfBuilder::Page::to_user(const QRectF &area) const {
    return QRectF(to_user(area.left(), area.top()), to_user(area.right(), area.bottom()))
        .normalized();
}

// The name of the calling operation goes into the message. qFatal() ends the process, so last() is
// not reached on an empty list.
PdfBuilder::Page &PdfBuilder::current_page(const char *operation) {
    if (pages.isEmpty())
        qFatal("PdfBuilder::%s before the first page()", operation);
    return pages.last();
}

// Looks at the pages added so far, so a call that names a page has to come after the page() that
// creates it.
void PdfBuilder::check_page(int page, const char *operation) const {
    if (page < 0 || page >= pages.size())
        qFatal("PdfBuilder::%s: page %d does not exist (yet)", operation, page);
}

// Draws one run and predicts its words. Both halves start from the same arguments: the content
// gets the position in user space, while the words keep the coordinates of the page as shown.
PdfBuilder &PdfBuilder::text(double x, double baseline_y, double size, const QString &text,
                             PdfFont font) {
    Page &page = current_page("text");
    // The text matrix turns against /Rotate, so that the text reads from left
    // to right on the page as it is shown.
    static const char *const directions[] = {"1 0 0 1", "0 1 -1 0", "-1 0 0 -1", "0 -1 1 0"};
    // Only the starting point is converted; the direction row chosen by rotate / 90 turns the
    // advance of the glyphs.
    const QPointF origin = page.to_user(x, baseline_y);
    page.content += "BT /F" + QByteArray::number(font_index(font) + 1) + " " + num(size) + " Tf " +
                    directions[page.rotate / 90] + " " + num(origin.x()) + " " + num(origin.y()) +
                    " Tm " + literal(win_ansi(text, true)) + " Tj ET\n";
    // The `next` indices in these words count within this run. They no longer fit once the run is
    // appended to the page, which is why words() links again.
    QVector<Word> run = run_words(x, baseline_y, size, text, font);
    if (!run.isEmpty() && !page.words.isEmpty() && page.last_font == font) {
        // Poppler carries on with the word it was building when the next
        // glyph sits right where the last one ended.
        Word &last = page.words.last();
        // Size and top must agree too, and the gap must stay under a tenth of the size: 1.1 points
        // at size 11. A Times space there is 2.75 points wide, so a run that ended in a space does
        // not merge.
        const Word &first = run.first();
        if (last.size == size && qAbs(last.box.top() - first.box.top()) < 1e-6 &&
            qAbs(first.box.left() - last.box.right()) < 0.1 * size) {
            // Stretches or trims the last glyph's box to where the new one starts, so that the
            // merged word has no hole or overlap at the seam.
            last.chars.last().setRight(first.chars.first().left());
            last.text += first.text;
            last.chars += first.chars;
            last.box = last.box.united(first.box);
            // The first word now lives on in `last`; leaving it in the run would predict it twice.
            run.removeFirst();
        }
    }
    page.words += run;
    page.last_font = font;
    return *this;
}

// Draws a filled area and predicts no words. The q and Q pair restores the graphics state, so the
// colour does not leak into text drawn afterwards.
PdfBuilder &PdfBuilder::rect(const QRectF &area, const QColor &fill) {
    Page &page = current_page("rect");
    page.content += "q " + num(fill.redF()) + " " + num(fill.greenF()) + " " + num(fill.blueF()) +
                    " rg " + rectangle(page.to_user(area)) + " re f Q\n";
    return *this;
}

PdfBuilder &PdfBuilder::tiling(const QRectF &area, double step, const QColor &fill) {
    Page &page = current_page("tiling");
    // Written as a negation so that NaN is refused along with zero and negative steps.
    if (!(step > 0))
        qFatal("PdfBuilder::tiling: bad step %g", step);
    // Patterns are numbered across the whole document, not per page. The append has to come first,
    // as the name uses the new size: the first pattern is /P1, the name build() gives to index 0.
    patterns.append(Pattern{step, fill});
    page.content += "q /Pattern cs /P" + QByteArray::number(patterns.size()) + " scn " +
                    rectangle(page.to_user(area)) + " re f Q\n";
    return *this;
}

// The target is not checked, so it may be a page added later or one that never exists. The null
// action marks the link as one whose destination build() has to work out, once the page ids are
// known.
PdfBuilder &PdfBuilder::link_goto(const QRectF &area, int target_page, double x, double y) {
    current_page("link_goto").links.append(Link{area, {}, target_page, x, y});
    return *this;
}

// The name is encoded as in destination() and outline_named(), because a reader compares the
// bytes. Whether a destination of that name exists is not checked.
PdfBuilder &PdfBuilder::link_named(const QRectF &area, const QString &name) {
    return link_action(area, "<< /S /GoTo /D " + literal(name.toLatin1()) + " >>");
}

PdfBuilder &PdfBuilder::link_uri(const QRectF &area, const QString &uri) {
    return link_action(area, "<< /S /URI /URI " + literal(uri.toUtf8()) + " >>");
}

// `action` is a complete action dictionary, written into the file unchanged. It must not be a null
// QByteArray, which build() takes for a link_goto().
PdfBuilder &PdfBuilder::link_action(const QRectF &area, const QByteArray &action) {
    current_page("link_action").links.append(Link{area, action, -1, 0, 0});
    return *this;
}

// The point is kept as the page is shown and converted in explicit_destination().
PdfBuilder &PdfBuilder::destination(const QString &name, int page, double x, double y) {
    check_page(page, "destination");
    destinations.insert(name.toLatin1(), Point{page, x, y});
    return *this;
}

PdfBuilder &PdfBuilder::outline(const QString &title, int page, double x, double y, int level) {
    check_page(page, "outline");
    // The null name tells build() to use the page and point.
    add_outline_entry(OutlineEntry{title, level, Point{page, x, y}, QString()});
    return *this;
}

PdfBuilder &PdfBuilder::outline_named(const QString &title, const QString &name, int level) {
    // The page of -1 is only a filler: build() writes the name instead and does not look at the
    // point.
    add_outline_entry(OutlineEntry{title, level, Point{-1, 0, 0}, name});
    return *this;
}

void PdfBuilder::add_outline_entry(const OutlineEntry &entry) {
    // An entry may go at most one level deeper than the one before it, and the first must be at
    // level 0. After level 1, levels 0 to 2 are accepted and 3 is fatal. The loop in build() that
    // finds parents depends on this.
    const int deepest = outline_entries.isEmpty() ? 0 : outline_entries.last().level + 1;
    if (entry.level < 0 || entry.level > deepest)
        qFatal("PdfBuilder::outline: '%s' at level %d has no parent", qPrintable(entry.title),
               entry.level);
    outline_entries.append(entry);
}

PdfBuilder &PdfBuilder::page_labels(int first_page, char style, const QString &prefix, int start) {
    check_page(first_page, "page_labels");
    // Style 0 is let through first: it stands for labels without a number, and build() then writes
    // no /S.
    if (style != 0 && !QByteArray("DrRaA").contains(style))
        qFatal("PdfBuilder::page_labels: unknown style '%c'", style);
    label_ranges.insert(first_page, LabelRange{style, prefix, start});
    return *this;
}

QVector<PdfBuilder::Word> PdfBuilder::words(int page) const {
    check_page(page, "words");
    // Works on a copy, so the stored words stay as text() left them. The links in the result are
    // indices into the returned vector and join words of separate text() calls on one line.
    QVector<Word> words = pages[page].words;
    link_lines(words);
    return words;
}

QByteArray PdfBuilder::explicit_destination(const Point &point,
                                            const QVector<int> &page_ids) const {
    // A page outside the document is written as a page number, which is legal
    // syntax that no reader can resolve: a broken link on purpose.
    if (point.page < 0 || point.page >= pages.size())
        return "[" + QByteArray::number(point.page) + " /XYZ " + num(point.x) + " " + num(point.y) +
               " null]";
    // The target page's own size and rotation decide the conversion, not those of the page that
    // holds the link. The closing null leaves the reader's zoom as it is.
    const QPointF user = pages[point.page].to_user(point.x, point.y);
    return "[" + ref(page_ids[point.page]) + " /XYZ " + num(user.x()) + " " + num(user.y()) +
           " null]";
}

// Turns the collected state into a complete file. Ids are reserved wherever an object has to be
// named before its body can be written; the builder itself is not changed.
QByteArray PdfBuilder::build() const {
    ObjectWriter writer;
    // The pages name the page tree as their parent, and the catalog gains entries down to the end,
    // so both bodies are set later.
    const int catalog = writer.reserve();
    const int page_tree = writer.reserve();

    QByteArray fonts;
    for (int i = 0; i < 4; ++i) {
        const int font = writer.add(QByteArray("<< /Type /Font /Subtype /Type1 /BaseFont /") +
                                    base_font_names[i] + " /Encoding /WinAnsiEncoding >>");
        fonts += " /F" + QByteArray::number(i + 1) + " " + ref(font);
    }
    QByteArray pattern_names;
    for (int i = 0; i < patterns.size(); ++i) {
        const Pattern &pattern = patterns[i];
        // Six decimals instead of num()'s four, so that a very small step does not vanish: 0.00004
        // would come out of num() as 0.
        const QByteArray step = QByteArray::number(pattern.step, 'f', 6);
        // The cell is filled from edge to edge and repeats at its own size, so neighbouring tiles
        // meet without gaps.
        const QByteArray cell = num(pattern.fill.redF()) + " " + num(pattern.fill.greenF()) + " " +
                                num(pattern.fill.blueF()) + " rg 0 0 " + step + " " + step +
                                " re f";
        const int id = writer.add("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 " +
                                  step + " " + step + "] /XStep " + step + " /YStep " + step +
                                  " /Resources << >> /Length " + QByteArray::number(cell.size()) +
                                  " >>\nstream\n" + cell + "\nendstream");
        pattern_names += " /P" + QByteArray::number(i + 1) + " " + ref(id);
    }
    // The pages share this one dictionary, which fits the numbering of fonts and patterns across
    // the document.
    const int resources = writer.add(
        "<< /Font <<" + fonts + " >>" +
        (pattern_names.isEmpty() ? QByteArray() : " /Pattern <<" + pattern_names + " >>") + " >>");

    // The page ids are reserved before any page is written, because a link on an early page may
    // point to a later one. They stand in the order of `pages`, as explicit_destination() expects.
    QVector<int> page_ids;
    for (int i = 0; i < pages.size(); ++i)
        page_ids.append(writer.reserve());

    QByteArray kids;
    for (int i = 0; i < pages.size(); ++i) {
        const Page &page = pages[i];
        const int content = writer.add(ObjectWriter::stream(page.content));
        QByteArray annots;
        for (const Link &link : page.links) {
            // isNull() and not isEmpty() makes the choice, since it is the null value that
            // link_goto() stores.
            const QByteArray action =
                link.action.isNull()
                    ? "<< /S /GoTo /D " +
                          explicit_destination(Point{link.target_page, link.x, link.y}, page_ids) +
                          " >>"
                    : link.action;
            annots += " " + ref(writer.add("<< /Type /Annot /Subtype /Link /Rect [" +
                                           corners(page.to_user(link.area)) + "]" +
                                           " /Border [0 0 0] /A " + action + " >>"));
        }
        const QSizeF box = page.media_box();
        QByteArray dict = "<< /Type /Page /Parent " + ref(page_tree) + " /MediaBox [0 0 " +
                          num(box.width()) + " " + num(box.height()) + "] /Resources " +
                          ref(resources) + " /Contents " + ref(content);
        // Left out at 0, which is the default in PDF.
        if (page.rotate)
            dict += " /Rotate " + QByteArray::number(page.rotate);
        if (!annots.isEmpty())
            dict += " /Annots [" + annots + " ]";
        writer.set(page_ids[i], dict + " >>");
        kids += " " + ref(page_ids[i]);
    }
    writer.set(page_tree, "<< /Type /Pages /Kids [" + kids + " ] /Count " +
                              QByteArray::number(pages.size()) + " >>");

    QByteArray catalog_dict = "<< /Type /Catalog /Pages " + ref(page_tree);

    if (!destinations.isEmpty()) {
        // A PDF name tree must hold its keys in sorted order; they go out here in the iteration
        // order of `destinations`.
        QByteArray names;
        for (auto it = destinations.begin(); it != destinations.end(); ++it)
            names += " " + literal(it.key()) + " " + explicit_destination(it.value(), page_ids);
        const int tree = writer.add("<< /Names [" + names + " ] >>");
        catalog_dict += " /Names << /Dests " + ref(tree) + " >>";
    }

    if (!label_ranges.isEmpty()) {
        // The number tree pairs the index of a range's first page, counted from 0, with its label
        // dictionary. A start of 1 is the default and is left out.
        QByteArray nums;
        for (auto it = label_ranges.begin(); it != label_ranges.end(); ++it) {
            QByteArray range = "<<";
            if (it->style != 0)
                range += QByteArray(" /S /") + it->style;
            if (!it->prefix.isEmpty())
                range += " /P " + text_string(it->prefix);
            if (it->start != 1)
                range += " /St " + QByteArray::number(it->start);
            nums += " " + QByteArray::number(it.key()) + " " + range + " >>";
        }
        catalog_dict += " /PageLabels << /Nums [" + nums + " ] >>";
    }

    if (!outline_entries.isEmpty()) {
        const int count = outline_entries.size();
        const int root = writer.reserve();
        // These vectors hold indices into outline_entries, with -1 for none; `ids` maps such an
        // index to its object. All links are found first and the dictionaries written afterwards,
        // as /Next and /Last point forward.
        QVector<int> ids, parents(count, -1), first(count, -1), last(count, -1);
        QVector<int> prev(count, -1), next(count, -1), descendants(count, 0);
        for (int i = 0; i < count; ++i)
            ids.append(writer.reserve());
        // open[n] is the latest entry of level n, the parent of the next entry of level n + 1.
        QVector<int> open;
        int root_first = -1, root_last = -1;
        for (int i = 0; i < count; ++i) {
            const int level = outline_entries[i].level;
            // Drops the entries of this level and deeper, which can take no more children. The
            // call never grows the vector, because add_outline_entry() limits the level to its
            // present size.
            open.resize(level);
            const int parent = level > 0 ? open[level - 1] : -1;
            // References to the first and last child of the parent, or of the root, let the code
            // below treat both cases alike. For levels 0, 1, 1, 0 the parents are -1, 0, 0, -1,
            // entry 2 follows entry 1, and entry 3 follows entry 0.
            int &parent_first = parent < 0 ? root_first : first[parent];
            int &parent_last = parent < 0 ? root_last : last[parent];
            parents[i] = parent;
            if (parent_first < 0)
                parent_first = i;
            if (parent_last >= 0) {
                next[parent_last] = i;
                prev[i] = parent_last;
            }
            parent_last = i;
            // Counts the entry for its whole chain of ancestors, since /Count on an open item
            // covers all visible descendants and not just children. With levels 0, 1, 2, entry 0
            // gets 2 and entry 1 gets 1.
            for (int p = parent; p >= 0; p = parents[p])
                ++descendants[p];
            open.append(i);
        }
        for (int i = 0; i < count; ++i) {
            const OutlineEntry &entry = outline_entries[i];
            QByteArray dict = "<< /Title " + text_string(entry.title) + " /Parent " +
                              ref(parents[i] < 0 ? root : ids[parents[i]]);
            if (prev[i] >= 0)
                dict += " /Prev " + ref(ids[prev[i]]);
            if (next[i] >= 0)
                dict += " /Next " + ref(ids[next[i]]);
            if (first[i] >= 0)
                dict += " /First " + ref(ids[first[i]]) + " /Last " + ref(ids[last[i]]) +
                        " /Count " + QByteArray::number(descendants[i]);
            dict += " /Dest " + (entry.name.isNull() ? explicit_destination(entry.target, page_ids)
                                                     : literal(entry.name.toLatin1()));
            writer.set(ids[i], dict + " >>");
        }
        // An outline with entries has a first one at level 0, so root_first and root_last are
        // valid here. The items are written as open, so the root counts them all.
        writer.set(root, "<< /Type /Outlines /First " + ref(ids[root_first]) + " /Last " +
                             ref(ids[root_last]) + " /Count " + QByteArray::number(count) + " >>");
        catalog_dict += " /Outlines " + ref(root);
    }

    // Set last, when the optional parts above have added their keys.
    writer.set(catalog, catalog_dict + " >>");
    return writer.file(catalog);
}

// Returns the path, or a null string after a warning when the file cannot be opened or takes fewer
// bytes than the document has.
QString PdfBuilder::write(const QString &path) const {
    QFile file(path);
    const QByteArray data = build();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        qWarning() << "PdfBuilder: cannot write" << path << file.errorString();
        return QString();
    }
    return path;
}

// The height above the baseline as a fraction of the font size. The return after the switch is for
// a value outside the listed enumerators.
double PdfBuilder::ascent(PdfFont font) {
    switch (font) {
        case PdfFont::Helvetica:
        case PdfFont::HelveticaBold:
            return 0.718;
        case PdfFont::TimesRoman:
            return 0.683;
        case PdfFont::Courier:
            return 0.629;
    }
    return 0;
}

// Negative, as it lies below the baseline. Subtracting it from the ascent gives the height of a
// word box: 0.718 + 0.207 = 0.925 em for Helvetica, or 22.2 points at size 24.
double PdfBuilder::descent(PdfFont font) {
    switch (font) {
        case PdfFont::Helvetica:
        case PdfFont::HelveticaBold:
            return -0.207;
        case PdfFont::TimesRoman:
            return -0.217;
        case PdfFont::Courier:
            return -0.157;
    }
    return 0;
}

// Adds up whole thousandths of an em and scales once at the end. "Page" in Helvetica-Bold is 667 +
// 556 + 611 + 556 = 2390, which makes 57.36 points at size 24. A character that cannot be encoded
// counts as the question mark drawn for it.
double PdfBuilder::text_width(const QString &text, double size, PdfFont font) {
    int width = 0;
    for (char c : win_ansi(text))
        width += glyph_width(font, uchar(c));
    return width * size / 1000.0;
}

QVector<PdfBuilder::Word> PdfBuilder::run_words(double x, double baseline_y, double size,
                                                const QString &text, PdfFont font) {
    // The boxes use the coordinates of the page as shown, so the top is the baseline minus the
    // ascent.
    const double top = baseline_y - ascent(font) * size;
    const double height = (ascent(font) - descent(font)) * size;
    QVector<Word> words;
    Word word{QString(), QRectF(), {}, false, -1, size};
    auto finish = [&] {
        // Spaces in a row, or at either end of the text, call this with no word begun; a run of
        // nothing but spaces gives no words.
        if (word.text.isEmpty())
            return;
        word.box = QRectF(word.chars.first().left(), top,
                          word.chars.last().right() - word.chars.first().left(), height);
        words.append(word);
        word = Word{QString(), QRectF(), {}, false, -1, size};
    };
    double pen = x;
    for (char c : win_ansi(text)) {
        const uchar code = uchar(c);
        const double advance = glyph_width(font, code) * size / 1000.0;
        if (is_space(code)) {
            finish();
        } else {
            word.text.append(extracted(code));
            word.chars.append(QRectF(pen, top, advance, height));
        }
        // Spaces move the pen too. For "a b" in Courier at size 10 from x = 0, the boxes span 0 to
        // 6 and 12 to 18.
        pen += advance;
    }
    finish();
    link_lines(words);
    return words;
}

// Poppler's lines: words of one height on one baseline, in order of x,
// linked while the gap stays below 1 em.
void PdfBuilder::link_lines(QVector<Word> &words) {
    // Groups word indices by top and height, rounded to a ten-thousandth of a point, so that the
    // tiny errors of floating-point sums do not split a line.
    QMap<QPair<qint64, qint64>, QVector<int>> lines;
    for (int i = 0; i < words.size(); ++i) {
        const QRectF &box = words[i].box;
        lines[qMakePair(qRound64(box.top() * 1e4), qRound64(box.height() * 1e4))].append(i);
    }
    for (QVector<int> &line : lines) {
        // Words may have been drawn in any order; those that start at the same x keep the order in
        // which they were drawn.
        std::stable_sort(line.begin(), line.end(),
                         [&](int a, int b) { return words[a].box.left() < words[b].box.left(); });
        for (int i = 0; i + 1 < line.size(); ++i) {
            Word &word = words[line[i]];
            const double gap = words[line[i + 1]].box.left() - word.box.right();
            // An overlap gives a negative gap and still links. The space needs more than 0.025 em:
            // "a b" in Courier at size 10 has a gap of 6, below 10 and above 0.25, so it is linked
            // with a space after the first word.
            word.next = gap < word.size ? line[i + 1] : -1;
            word.space_after = word.next >= 0 && gap > 0.025 * word.size;
        }
    }
}

// Gives the box of a word without a page to draw it on. A space in `word` adds to the width here,
// whereas run_words() would split there.
QRectF PdfBuilder::word_box(double x, double baseline_y, double size, const QString &word,
                            PdfFont font) {
    return QRectF(x, baseline_y - ascent(font) * size, text_width(word, size, font),
                  (ascent(font) - descent(font)) * size);
}

PdfBuilder PdfBuilder::numbered(int pages, Density density) {
    static const char *const vocabulary[] = {
        "the",    "quick",  "brown",   "fox",    "jumps",  "over",   "lazy",    "dog",
        "paper",  "margin", "figure",  "table",  "column", "result", "method",  "theorem",
        "proof",  "lemma",  "section", "page",   "viewer", "search", "select",  "render",
        "thread", "layout", "outline", "link",   "zoom",   "grid",   "present", "slide",
        "alpha",  "beta",   "gamma",   "delta",  "sigma",  "omega",  "vector",  "matrix",
        "signal", "window", "cursor",  "anchor", "caret",  "line",   "segment", "word"};
    // Taken from the array, so words can be added freely, though that changes the text of the
    // generated pages.
    const int vocabulary_size = int(sizeof vocabulary / sizeof *vocabulary);
    // Picks words by arithmetic alone, so the same seed gives the same line on each run. With the
    // 48 words above, seed 0 picks indices 0, 4, 10 and 18: "the jumps figure section".
    auto words = [&](int seed, int count) {
        QStringList line;
        for (int j = 0; j < count; ++j)
            line << vocabulary[(seed * 7 + j * 3 + j * j) % vocabulary_size];
        return line.join(' ');
    };

    PdfBuilder pdf;
    for (int p = 0; p < pages; ++p) {
        pdf.page(595, 842).text(72, 96, 24, QString("Page %1").arg(p + 1), PdfFont::HelveticaBold);
        // The dense page holds 84 * 3 = 252 runs of four words, or 1008 words, down to a baseline
        // of 794. Four words of at most seven letters take 31 * 4.2 = 130.2 points, so the
        // columns, 180 apart, leave a gap far above the 7 points at which link_lines() would join
        // them.
        if (density == Density::Normal) {
            for (int i = 0; i < 12; ++i)
                pdf.text(72, 140 + 16 * i, 11, words(p * 13 + i, 9), PdfFont::TimesRoman);
        } else {
            // Three columns of short lines: many words, many segments per line.
            for (int i = 0; i < 84; ++i)
                for (int column = 0; column < 3; ++column)
                    pdf.text(40 + 180 * column, 130 + 8 * i, 7, words(p * 31 + i * 3 + column, 4),
                             PdfFont::Courier);
        }
    }
    return pdf;
}

// Spreads the entries evenly from the first page on: with 100 pages and 30 entries, entry 29 lands
// on 2900 / 30 = 96. For entries from 0 to entries - 1 the result stays below `pages`. `entries`
// must not be 0; the product is taken in 64 bits so that it cannot overflow.
int PdfBuilder::book_entry_page(int entry, int pages, int entries) {
    return int(qint64(entry) * pages / entries);
}

// Needs at least one page when there are entries, as destination() refuses a page that does not
// exist.
PdfBuilder PdfBuilder::book(int pages, int entries) {
    PdfBuilder pdf = numbered(pages);
    int chapter = 0;
    for (int k = 0; k < entries; ++k) {
        const int page = book_entry_page(k, pages, entries);
        const QString name = QString("entry.%1").arg(k);
        // Named first and used by the outline entry below, so the outline reaches its pages
        // through the name tree.
        pdf.destination(name, page, 0, 100);
        // A chapter of ten entries: two sections of four subsections each
        // (the second one's three).
        const int place = k % 10;
        // Places 2 to 4 fall under the section at place 1, and 6 to 9 under the one at place 5.
        // Sections and subsections carry the running index k, so entry 15 is "Section 2.15".
        if (place == 0) {
            pdf.outline_named(QString("Chapter %1").arg(++chapter), name, 0);
        } else if (place == 1 || place == 5) {
            pdf.outline_named(QString("Section %1.%2").arg(chapter).arg(k), name, 1);
        } else {
            pdf.outline_named(QString("Subsection %1.%2").arg(chapter).arg(k), name, 2);
        }
    }
    return pdf;
}

// Nests one entry per level, each a step deeper than the last, which is just what
// add_outline_entry() still allows.
PdfBuilder PdfBuilder::deep_outline(int depth) {
    PdfBuilder pdf = numbered(1);
    for (int level = 0; level < depth; ++level)
        pdf.outline(QString("Level %1").arg(level), 0, 0, 0, level);
    return pdf;
}

// A single page is enough, since the entries all point to page 0.
PdfBuilder PdfBuilder::wide_outline(int count) {
    PdfBuilder pdf = numbered(1);
    for (int i = 0; i < count; ++i)
        pdf.outline(QString("Entry %1").arg(i), 0, 0, 0);
    return pdf;
}

// Has the qpdf program write an encrypted copy with a 256-bit key. Returns `target`, or a null
// string after a warning when qpdf cannot be started, takes over a minute or fails.
QString PdfBuilder::make_locked_copy(const QString &source, const QString &target,
                                     const QString &user_password, const QString &owner_password) {
    QProcess qpdf;
    qpdf.start("qpdf", {"--encrypt", user_password, owner_password, "256", "--", source, target});
    // Exit code 3 is qpdf's "done, with warnings".
    const bool done = qpdf.waitForFinished(60000) && qpdf.exitStatus() == QProcess::NormalExit &&
                      (qpdf.exitCode() == 0 || qpdf.exitCode() == 3);
    // A program that never started has left nothing on its error output, so the reason then comes
    // from QProcess itself. After a timeout the QProcess destructor kills the program on return.
    if (!done) {
        qWarning().noquote()
            << "PdfBuilder: qpdf failed:"
            << (qpdf.error() == QProcess::FailedToStart
                    ? qpdf.errorString()
                    : QString::fromLocal8Bit(qpdf.readAllStandardError()).trimmed());
        return QString();
    }
    return target;
}
