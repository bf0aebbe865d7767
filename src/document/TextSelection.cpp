#include "document/TextSelection.h"

#include "document/TextLine.h"
#include "document/TextSegment.h"

#include <poppler-qt5.h>

namespace {

double centre(const TextLine *line) {
    return line->rect.y() + line->rect.height() * 0.5;
}

double bottom(const TextLine *line) {
    return line->rect.y() + line->rect.height();
}

// The line at or above y; lines are sorted by centre, so halving finds it.
int find_line(const QList<TextLine *> &lines, double y) {
    float yf = float(y);
    int n = lines.size();
    if (centre(lines[0]) >= yf) {
        return 0;
    }
    if (yf > centre(lines[n - 1])) {
        return n - 1;
    }
    int lo = 0;
    int hi = n;
    while (hi - lo >= 2) {
        int mid = (lo + hi) / 2;
        float cm = float(centre(lines[mid]));
        if (yf == cm) {
            return mid;
        }
        if (yf > cm) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Where a press at the cursor's point lands: the line with the nearer centre.
void locate_point(SelectionCursor &cursor, const QList<TextLine *> &lines, bool start, int mode) {
    int k = find_line(lines, cursor.y);
    cursor.line = k;
    if (k < lines.size() - 1) {
        float d1 = float(cursor.y - centre(lines[k]));
        float d2 = float(centre(lines[k + 1]) - cursor.y);
        if (d1 > d2) {
            cursor.line = k + 1;
        }
    }
    cursor.text_line = lines[cursor.line];
    cursor.resolved = true;
    cursor.locate(start, mode);
}

// Conversions alternate the kind, and they are not all reversible (an end
// cursor before character 0 comes back as the end of the previous word), so
// owed ones run one by one. `start` is the kind the cursor has now.
void convert(SelectionCursor &cursor, int flips, bool start) {
    for (int i = 0; i < flips; ++i) {
        if (start) {
            cursor.convert_to_end();
        } else {
            cursor.convert_to_start();
        }
        start = !start;
    }
}

bool before(const SelectionCursor &a, const SelectionCursor &b) {
    if (a.line != b.line) {
        return a.line < b.line;
    }
    if (a.segment != b.segment) {
        return a.segment < b.segment;
    }
    if (a.word != b.word) {
        return a.word < b.word;
    }
    return a.character < b.character;
}

}  // namespace

void TextSelection::update(const QList<TextLine *> *text, int page, double x, double y,
                           int event_mode) {
    if (event_mode < 0 || event_mode > 3) {
        return;
    }
    bool drag = event_mode == 3;
    if (drag) {
        active = true;
    } else {
        mode = event_mode;
        swapped = false;
        active = false;
        anchor_flips = 0;
    }
    SelectionCursor &cursor = drag ? head : anchor;
    cursor.page = page;
    cursor.x = x;
    cursor.y = y;
    if (!text || text->isEmpty()) {
        cursor.resolved = false;
        cursor.text_line = nullptr;
        // Across pages the order needs no text; without this a drag onto an
        // image page above the anchor would leave the ends reversed.
        if (drag && head.page != anchor.page) {
            order_check(nullptr, 0);
        }
        return;
    }
    const QList<TextLine *> &lines = *text;
    bool anchor_here = anchor.page == page;
    if (drag && anchor_here) {
        settle_anchor(lines);
    }

    int k = find_line(lines, y);
    cursor.line = k;
    if (k < lines.size() - 1) {
        float d1 = float(y - centre(lines[k]));
        float d2 = float(centre(lines[k + 1]) - y);
        if (!drag) {
            if (d1 > d2) {
                cursor.line = k + 1;
            }
        } else {
            const QRectF &lower = lines[k + 1]->rect;
            bool overlap = bottom(lines[k]) > lower.y();
            if (d1 > d2 && ((anchor_here && k + 1 == anchor.line) || overlap)) {
                head.line = k + 1;
                order_check(text, k + 1);
            } else {
                order_check(text, k);
                if (!overlap) {
                    // The gap between two lines goes to the upper one while
                    // the head is after the anchor, to the lower one while it
                    // is before the anchor's line.
                    bool before_anchor_line =
                        head.page < anchor.page || (anchor_here && k < anchor.line);
                    if (swapped && before_anchor_line) {
                        if (y > bottom(lines[k])) {
                            head.line = k + 1;
                        }
                    } else if (y >= lower.y()) {
                        head.line = k + 1;
                    }
                }
                order_check(text, head.line);
            }
        }
    } else if (drag) {
        order_check(text, k);
    }

    cursor.text_line = lines[cursor.line];
    cursor.resolved = true;
    cursor.locate(swapped != !drag, mode);
    if (drag) {
        return;
    }
    if (mode == 1 || mode == 2) {
        head = anchor;
        head.locate(false, mode);
        active = true;
    }
}

void TextSelection::clear() {
    active = false;
    anchor.resolved = false;
    anchor.text_line = nullptr;
    head.resolved = false;
    head.text_line = nullptr;
    anchor_flips = 0;
}

SelectionCursor TextSelection::get_cursor(bool start) const {
    return start == swapped ? head : anchor;
}

// With `line` on the anchor's page, `text` is that page's text, and the
// anchor has been settled against it.
void TextSelection::order_check(const QList<TextLine *> *text, int line) {
    bool head_before;
    if (head.page != anchor.page) {
        head_before = head.page < anchor.page;
    } else if (line != anchor.line) {
        head_before = line < anchor.line;
    } else {
        const QRectF &r = (*text)[line]->rect;
        if (r.y() - head.y > r.height()) {
            head_before = true;
        } else if (head.y - (r.y() + r.height()) > r.height()) {
            head_before = false;
        } else {
            head_before = anchor.caret_x > head.x;
        }
    }
    if (head_before == swapped) {
        return;
    }
    swapped = head_before;
    ++anchor_flips;
    if (text && anchor.page == head.page) {
        settle_anchor(*text);
    }
}

// `text` is the text of the anchor's page.
void TextSelection::settle_anchor(const QList<TextLine *> &text) {
    if (!anchor.resolved || !anchor.fits(text)) {
        locate_point(anchor, text, !swapped, mode);
    } else {
        anchor.text_line = text[anchor.line];
        convert(anchor, anchor_flips, anchor_flips % 2 == 0 ? !swapped : swapped);
    }
    anchor_flips = 0;
}

// A copy of a cursor on the page of `text`, with indexes that fit it.
void TextSelection::bring_to(SelectionCursor &cursor, bool start,
                             const QList<TextLine *> &text) const {
    bool is_anchor = start != swapped;
    if (!cursor.resolved || !cursor.fits(text)) {
        locate_point(cursor, text, start, mode);
        return;
    }
    cursor.text_line = text[cursor.line];
    if (is_anchor) {
        convert(cursor, anchor_flips, anchor_flips % 2 == 0 ? start : !start);
    }
}

// The two ends as they apply to `page`: a start on an earlier page becomes
// the start of line 0, an end on a later page the end of the last line.
bool TextSelection::page_cursors(int page, const QList<TextLine *> &text, SelectionCursor &start,
                                 SelectionCursor &end) const {
    start = get_cursor(true);
    end = get_cursor(false);
    if (start.page > page || end.page < page) {
        return false;
    }
    if ((!anchor.resolved || !head.resolved) && start.page == page && end.page == page) {
        // No order check has seen the two ends on this text yet: order them
        // as update would have, the anchor pressed as a start cursor and
        // converted once the head turns out to lie before it.
        SelectionCursor a = anchor;
        SelectionCursor h = head;
        locate_point(a, text, true, mode);
        locate_point(h, text, true, mode);
        if (before(h, a)) {
            a.convert_to_end();
            start = h;
            end = a;
        } else {
            locate_point(h, text, false, mode);
            start = a;
            end = h;
        }
    } else {
        if (start.page == page) {
            bring_to(start, true, text);
        }
        if (end.page == page) {
            bring_to(end, false, text);
        }
    }
    if (start.page < page) {
        start.line = 0;
        start.text_line = text.first();
        start.set_line_start(true);
    }
    if (end.page > page) {
        end.line = text.size() - 1;
        end.text_line = text.last();
        end.set_line_end(false);
    }
    start.text_line = nullptr;
    end.text_line = nullptr;
    return start.line <= end.line;
}

QString TextSelection::get_page_text(int page, const QList<TextLine *> *text) const {
    SelectionCursor s, e;
    if (!active || !text || text->isEmpty() || !page_cursors(page, *text, s, e)) {
        return QString();
    }
    if (s.line == e.line &&
        (s.segment > e.segment || (s.segment == e.segment && s.word > e.word))) {
        return QString();
    }
    QString out;
    bool space_pending = false;
    for (int l = s.line; l <= e.line; ++l) {
        const QList<TextSegment *> &segments = (*text)[l]->segments;
        float previous_right = 0;
        int previous_segment = -1;
        bool done = false;
        for (int si = l == s.line ? s.segment : 0; si < segments.size() && !done; ++si) {
            int wi = 0;
            for (Poppler::TextBox *w = segments[si]->first_word; w; w = w->nextWord(), ++wi) {
                QRectF box = w->boundingBox();
                bool in_s_word = l == s.line && si == s.segment;
                if (!in_s_word || wi >= s.word) {
                    QString t = w->text();
                    if (l == e.line && si == e.segment && wi == e.word) {
                        t.truncate(e.character + 1);
                        if (!e.inclusive) {
                            t.chop(1);
                        }
                        done = true;
                    }
                    if (in_s_word && wi == s.word) {
                        t.remove(0, s.character + (s.inclusive ? 0 : 1));
                    }
                    if (space_pending) {
                        out += QLatin1Char(' ');
                    }
                    if (wi == 0 && previous_segment >= 0 && previous_segment == si - 1 &&
                        box.x() - previous_right > box.height()) {
                        out += QLatin1Char('\t');
                    }
                    out += t;
                    space_pending = w->hasSpaceAfter();
                }
                previous_right = float(box.x() + box.width());
                previous_segment = si;
                if (done) {
                    break;
                }
            }
        }
        if (l != e.line) {
            out += QLatin1Char('\n');
        }
    }
    return out;
}

QList<QRectF> TextSelection::get_page_rects(int page, const QList<TextLine *> *text) const {
    QList<QRectF> rects;
    SelectionCursor s, e;
    if (!active || !text || text->isEmpty() || !page_cursors(page, *text, s, e)) {
        return rects;
    }
    bool start_here = get_cursor(true).page == page;
    bool end_here = get_cursor(false).page == page;
    for (int l = s.line; l <= e.line; ++l) {
        QRectF r = (*text)[l]->rect;
        if (start_here && l == s.line) {
            r.setLeft(s.caret_x);
        }
        if (end_here && l == e.line) {
            r.setWidth(e.caret_x - r.x());
        }
        // An empty stretch (both ends at one caret) must not paint backwards.
        if (r.width() > 0) {
            rects.append(r);
        }
    }
    return rects;
}

QString TextSelection::selected_text(const std::function<PageText(int)> &text_of_page) const {
    QString out;
    if (!active) {
        return out;
    }
    int last = get_cursor(false).page;
    for (int page = get_cursor(true).page; page <= last; ++page) {
        out += get_page_text(page, text_of_page(page).get());
    }
    return out;
}
