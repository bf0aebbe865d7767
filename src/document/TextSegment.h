#pragma once

#include <QList>
#include <QRectF>

#include <atomic>

namespace Poppler {
class Page;
class TextBox;
}  // namespace Poppler
class TextLine;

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

private:
    friend QList<TextLine *> *build_page_text(Poppler::Page *page, const std::atomic<bool> *stop);

    // Where this segment's ownership of its chain ends. A chain can run into a
    // word that already started an earlier segment (when the word list gave it
    // first); that segment deletes it and the rest of the chain. Null: the
    // whole chain is ours.
    Poppler::TextBox *not_owned = nullptr;
};
