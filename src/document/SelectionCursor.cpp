/*
 * Turns a point on a text line into a character position with its caret x, and switches such a
 * position between the start and end kinds. locate narrows the point to a segment, then
 * locate_word and locate_character go on from there, each storing its index in the cursor. In a
 * gap, a start takes the text to the right and an end the text to the left. The conversions index
 * text_line's segments unchecked, so stored indexes must first pass fits.
 */
#include "document/SelectionCursor.h"

#include "document/TextLine.h"
#include "document/TextSegment.h"

#include <poppler-qt5.h>

namespace {

// Poppler gives every character of a word a box; should a word ever come
// without them, its own box stands in so that carets stay on the word.
QRectF character_box(const Poppler::TextBox *word, int i) {
    if (i >= 0 && i < word->text().length()) {
        QRectF box = word->charBoundingBox(i);
        if (!box.isNull()) {
            return box;
        }
    }
    return word->boundingBox();
}

float left_edge(const Poppler::TextBox *word, int i) {
    return float(character_box(word, i).x());
}

float right_edge(const Poppler::TextBox *word, int i) {
    QRectF box = character_box(word, i);
    return float(box.x() + box.width());
}

int last_character(const Poppler::TextBox *word) {
    // An empty word gives 0, not -1; character_box then falls back to the word's own box.
    return word->text().isEmpty() ? 0 : word->text().length() - 1;
}

Poppler::TextBox *word_at(const TextSegment *segment, int steps) {
    Poppler::TextBox *word = segment->first_word;
    // Stops on the chain's last word when `steps` runs past it, so the result is never null.
    for (int i = 0; i < steps && word->nextWord(); ++i) {
        word = word->nextWord();
    }
    return word;
}

Poppler::TextBox *last_word(const TextSegment *segment, int *steps) {
    Poppler::TextBox *word = segment->first_word;
    *steps = 0;
    while (word->nextWord()) {
        word = word->nextWord();
        ++*steps;
    }
    return word;
}

}  // namespace

void SelectionCursor::locate(bool start, int mode) {
    const QRectF &r = text_line->rect;
    // More than a line height above the line, x no longer counts. With a line at y 100 and height
    // 10, a point at 89 goes to the line start, while 90 is still placed by x. An end cursor
    // becomes exclusive there and takes nothing of the line.
    if (r.y() - y > r.height()) {
        set_line_start(start);
        return;
    }
    if (y - (r.y() + r.height()) > r.height()) {
        set_line_end(start);
        return;
    }
    if (mode == 2) {
        if (start) {
            set_line_start(true);
        } else {
            set_line_end(false);
        }
        return;
    }
    const QList<TextSegment *> &segments = text_line->segments;
    if (start) {
        // The fallback for a point right of every segment. Otherwise the first segment reaching x
        // wins: with segments at 0..50 and 80..120, x = 60 gives a start the second and an end the
        // first.
        segment = segments.size() - 1;
        for (int i = 0; i < segments.size(); ++i) {
            const QRectF &s = segments[i]->rect;
            if (s.x() + s.width() >= x) {
                segment = i;
                break;
            }
        }
    } else {
        segment = 0;
        for (int i = segments.size() - 1; i >= 0; --i) {
            if (segments[i]->rect.x() <= x) {
                segment = i;
                break;
            }
        }
    }
    locate_word(segments[segment]->first_word, start, mode);
}

void SelectionCursor::set_line_start(bool inclusive) {
    segment = 0;
    word = 0;
    character = 0;
    this->inclusive = inclusive;
    caret_x = left_edge(text_line->segments.first()->first_word, 0);
}

void SelectionCursor::set_line_end(bool start) {
    segment = text_line->segments.size() - 1;
    Poppler::TextBox *last = last_word(text_line->segments.last(), &word);
    character = last_character(last);
    // A start cursor sent here is exclusive: it stands after the last character and takes none of
    // this line.
    inclusive = !start;
    caret_x = right_edge(last, character);
}

void SelectionCursor::locate_word(Poppler::TextBox *first_word, bool start, int mode) {
    Poppler::TextBox *chosen = first_word;
    word = 0;
    int steps = 0;
    for (Poppler::TextBox *w = first_word; w; w = w->nextWord(), ++steps) {
        QRectF box = w->boundingBox();
        if (start) {
            // Without a match the walk ends on the chain's last word.
            chosen = w;
            word = steps;
            if (box.x() + box.width() >= x) {
                // Only a start may stop early; an end walks the whole chain, since a later word
                // may also begin at or left of x.
                break;
            }
        } else if (box.x() <= x) {
            chosen = w;
            word = steps;
        }
    }
    if (mode == 0) {
        locate_character(chosen, start);
        return;
    }
    inclusive = true;
    if (start) {
        character = 0;
        caret_x = left_edge(chosen, 0);
    } else {
        character = last_character(chosen);
        caret_x = right_edge(chosen, character);
    }
}

// The parameter hides the member `word`, which locate_word has already set. Both kinds include the
// character under the point: with boxes 10..16 and 16..22, x = 18 picks the second, with the caret
// at 16 for a start and 22 for an end.
void SelectionCursor::locate_character(Poppler::TextBox *word, bool start) {
    int count = word->text().length();
    if (start) {
        for (int i = 0; i < count; ++i) {
            if (right_edge(word, i) >= x) {
                character = i;
                inclusive = true;
                caret_x = left_edge(word, i);
                return;
            }
        }
        character = last_character(word);
        inclusive = false;
        caret_x = right_edge(word, character);
    } else {
        for (int i = count - 1; i >= 0; --i) {
            if (left_edge(word, i) <= x) {
                character = i;
                inclusive = true;
                caret_x = right_edge(word, i);
                return;
            }
        }
        character = 0;
        inclusive = false;
        caret_x = left_edge(word, 0);
    }
}

// An inclusive end gives way to the next character, crossing into the next word or segment but
// never leaving the line.
void SelectionCursor::convert_to_start() {
    const QList<TextSegment *> &segments = text_line->segments;
    Poppler::TextBox *w = word_at(segments[segment], word);
    // An exclusive end already stands before its character, so the start takes that same one.
    if (!inclusive) {
        inclusive = true;
        caret_x = left_edge(w, character);
        return;
    }
    if (character + 1 < w->text().length()) {
        ++character;
        caret_x = left_edge(w, character);
    } else if (w->nextWord()) {
        ++word;
        character = 0;
        caret_x = left_edge(w->nextWord(), 0);
    } else if (segment + 1 < segments.size()) {
        ++segment;
        word = 0;
        character = 0;
        caret_x = left_edge(segments[segment]->first_word, 0);
    } else {
        // Nothing follows on the line, so the cursor stays after its last character.
        inclusive = false;
        caret_x = right_edge(w, character);
    }
}

// Mirror of convert_to_start: a start on character 0 of word 2 becomes an end on the last
// character of word 1.
void SelectionCursor::convert_to_end() {
    const QList<TextSegment *> &segments = text_line->segments;
    Poppler::TextBox *w = word_at(segments[segment], word);
    if (!inclusive) {
        inclusive = true;
        caret_x = right_edge(w, character);
        return;
    }
    if (character > 0) {
        --character;
        caret_x = right_edge(w, character);
    } else if (word > 0) {
        --word;
        w = word_at(segments[segment], word);
        character = last_character(w);
        caret_x = right_edge(w, character);
    } else if (segment > 0) {
        --segment;
        w = last_word(segments[segment], &word);
        character = last_character(w);
        caret_x = right_edge(w, character);
    } else {
        inclusive = false;
        caret_x = left_edge(w, character);
    }
}

bool SelectionCursor::fits(const QList<TextLine *> &text) const {
    if (line < 0 || line >= text.size()) {
        return false;
    }
    const QList<TextSegment *> &segments = text[line]->segments;
    if (segment < 0 || segment >= segments.size() || word < 0) {
        return false;
    }
    Poppler::TextBox *w = segments[segment]->first_word;
    // Not word_at, which would stop on the last word and hide an index that is too large.
    for (int i = 0; i < word && w; ++i) {
        w = w->nextWord();
    }
    return w && character >= 0 && character <= last_character(w);
}
