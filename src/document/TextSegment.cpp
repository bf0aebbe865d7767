/*
 * Grows the segment's rectangle word by word and deletes the chain's owned part on destruction.
 */
#include "document/TextSegment.h"

#include <poppler-qt5.h>

TextSegment::TextSegment(Poppler::TextBox *word) : first_word(word), rect(word->boundingBox()) {}

TextSegment::~TextSegment() {
    Poppler::TextBox *word = first_word;
    while (word && word != not_owned) {
        // Read first, because the delete takes the link with it.
        Poppler::TextBox *next = word->nextWord();
        delete word;
        word = next;
    }
}

void TextSegment::add_word(Poppler::TextBox *word) {
    rect = rect | word->boundingBox();
}
