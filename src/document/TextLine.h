#pragma once

#include <QList>
#include <QRectF>

#include <atomic>

namespace Poppler {
class Page;
}
class TextSegment;

// One visual line across the page: segments ordered left to right by their
// horizontal centre. Owns its segments. Immutable once the render thread has
// installed the page text, so the GUI thread reads it without a lock.
class TextLine {
public:
    explicit TextLine(TextSegment *segment);
    ~TextLine();
    TextLine(const TextLine &) = delete;
    TextLine &operator=(const TextLine &) = delete;

    void add_segment(TextSegment *segment);
    void sort_segments();

    QList<TextSegment *> segments;
    QRectF rect;
};

// The page text: lines top to bottom, heap-allocated, never null (a page
// without text gives an empty list). Rectangles in points of the unrotated
// page, origin top left. The caller owns the list and its lines. Poppler
// polls `stop` (when given) while it extracts the words; once it is set the
// result is incomplete.
QList<TextLine *> *build_page_text(Poppler::Page *page, const std::atomic<bool> *stop = nullptr);

// Deletes a page text built by build_page_text (null is fine).
void delete_page_text(QList<TextLine *> *text);
