#include "document/TextLine.h"

#include "document/TextSegment.h"

#include <poppler-qt5.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

TextLine::TextLine(TextSegment *segment) : segments{segment}, rect(segment->rect) {}

TextLine::~TextLine() {
    qDeleteAll(segments);
}

void TextLine::add_segment(TextSegment *segment) {
    segments.append(segment);
    rect = rect | segment->rect;
}

void TextLine::sort_segments() {
    std::stable_sort(segments.begin(), segments.end(), [](TextSegment *a, TextSegment *b) {
        return a->rect.x() + a->rect.width() / 2 < b->rect.x() + b->rect.width() / 2;
    });
}

namespace {

double vertical_center(const QRectF &rect) {
    return rect.y() + rect.height() * 0.5;
}

// How much larger or smaller value is than reference, as a factor >= 1. The
// division is left to IEEE rules on purpose: 0/0 gives NaN, which compares
// false and so never counts as too different; x/0 gives infinity.
float size_ratio(double value, double reference) {
    float ratio = float(value / reference);
    return ratio < 1.0f ? 1.0f / ratio : ratio;
}

// Whether a segment level with a line is of a size to belong to it: similar
// width or similar height to the segment that started the line is enough.
bool fits(const QRectF &rect, const QRectF &ref) {
    return !(size_ratio(rect.width(), ref.width()) > 1.3f &&
             size_ratio(rect.height(), ref.height()) > 1.3f);
}

bool should_abort(const QVariant &closure) {
    return static_cast<const std::atomic<bool> *>(closure.value<void *>())->load();
}

}  // namespace

QList<TextLine *> *build_page_text(Poppler::Page *page, const std::atomic<bool> *stop) {
    auto *text = new QList<TextLine *>;
    if (!page) {
        return text;
    }
    const QList<Poppler::TextBox *> words =
        stop ? page->textList(
                   Poppler::Page::Rotate0, should_abort,
                   QVariant::fromValue(const_cast<void *>(static_cast<const void *>(stop))))
             : page->textList(Poppler::Page::Rotate0);

    std::unordered_set<Poppler::TextBox *> placed;
    placed.reserve(size_t(words.size()));
    std::vector<TextSegment *> segments;
    segments.reserve(size_t(words.size()));
    for (Poppler::TextBox *word : words) {
        if (!placed.insert(word).second) {
            continue;
        }
        auto *segment = new TextSegment(word);
        for (Poppler::TextBox *next = word->nextWord(); next; next = next->nextWord()) {
            if (!placed.insert(next).second && !segment->not_owned) {
                segment->not_owned = next;
            }
            segment->add_word(next);
        }
        segments.push_back(segment);
    }

    std::stable_sort(segments.begin(), segments.end(), [](TextSegment *a, TextSegment *b) {
        return vertical_center(a->rect) < vertical_center(b->rect);
    });

    TextLine *line = nullptr;
    QRectF ref;
    for (TextSegment *segment : segments) {
        const QRectF &r = segment->rect;
        if (line) {
            double k = vertical_center(ref);
            bool level = r.y() <= k && k < r.y() + r.height();
            if (level && fits(r, ref)) {
                line->add_segment(segment);
                continue;
            }
            line->sort_segments();
        }
        line = new TextLine(segment);
        text->append(line);
        ref = r;
    }
    if (line) {
        line->sort_segments();
    }
    return text;
}

void delete_page_text(QList<TextLine *> *text) {
    if (text) {
        qDeleteAll(*text);
        delete text;
    }
}
