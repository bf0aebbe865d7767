#pragma once

#include "document/SelectionCursor.h"

#include <QList>
#include <QRectF>
#include <QString>

class TextLine;

// The selection of one layout. update() takes the page text of the point's
// page (may be null while the render thread has not built it yet).
// Event modes: 0 press, 1 double click, 2 triple click, 3 drag.
class TextSelection {
public:
    void update(const QList<TextLine *> *text, int page, double x, double y, int event_mode);
    bool is_active() const { return active; }
    void clear() { active = false; }
    SelectionCursor get_cursor(bool start) const;

    // The selected text on one page; pages are joined with nothing between.
    QString get_page_text(int page, const QList<TextLine *> *text) const;
    // The rectangles to highlight on one page, in points of the unrotated page.
    QList<QRectF> get_page_rects(int page, const QList<TextLine *> *text) const;

private:
    void order_check(const QList<TextLine *> &lines, int line);

    SelectionCursor anchor;
    SelectionCursor head;
    bool active = false;
    bool swapped = false;
    int mode = 0;
};
