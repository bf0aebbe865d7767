#pragma once

#include <QRectF>

namespace Poppler {
class TextBox;
}

// A chain of words that Poppler linked with nextWord(), in reading order.
// The segment owns every word of its chain.
class TextSegment {
public:
    explicit TextSegment(Poppler::TextBox *word);
    ~TextSegment();
    TextSegment(const TextSegment &) = delete;
    TextSegment &operator=(const TextSegment &) = delete;

    void add_word(Poppler::TextBox *word);

    Poppler::TextBox *first_word;
    QRectF rect;
};
