#pragma once

#include "document/PageData.h"
#include "document/SelectionCursor.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <functional>

class TextLine;

// The selection of one layout, on the GUI thread. update() takes the page
// text of the point's page (may be null while the render thread has not built
// it yet). Event modes: 0 press, 1 double click, 2 triple click, 3 drag.
//
// Page texts are only ever read through the pointer handed to the call at
// hand, by index; a cursor whose indexes do not fit that text, or that was
// never resolved against its page, is located again from its point. So a
// text built after the press, or a reload, never meets a stale index.
class TextSelection {
public:
    void update(const QList<TextLine *> *text, int page, double x, double y, int event_mode);
    bool is_active() const { return active; }
    // Also forgets what the cursors resolved to: a reload deletes the texts.
    void clear();
    // Only `page` and the point are meaningful to a caller: the anchor may
    // still owe conversions that need its page's text.
    SelectionCursor get_cursor(bool start) const;

    // The selected text on one page; pages are joined with nothing between.
    QString get_page_text(int page, const QList<TextLine *> *text) const;
    // The rectangles to highlight on one page, in points of the unrotated page.
    QList<QRectF> get_page_rects(int page, const QList<TextLine *> *text) const;
    // get_page_text over the pages from the start cursor's to the end
    // cursor's, each with the text text_of_page returns for it (may be null),
    // held only while that page is read.
    QString selected_text(const std::function<PageText(int)> &text_of_page) const;

private:
    void order_check(const QList<TextLine *> *text, int line);
    void settle_anchor(const QList<TextLine *> &text);
    bool page_cursors(int page, const QList<TextLine *> &text, SelectionCursor &start,
                      SelectionCursor &end) const;
    void bring_to(SelectionCursor &cursor, bool start, const QList<TextLine *> &text) const;

    SelectionCursor anchor;
    SelectionCursor head;
    bool active = false;
    bool swapped = false;
    int mode = 0;
    // Flips of `swapped` while the head was on another page than the anchor:
    // converting the anchor needs its page's text, so they wait for it.
    int anchor_flips = 0;
};
