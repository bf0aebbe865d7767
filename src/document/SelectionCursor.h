#pragma once

#include <QList>

class TextLine;
namespace Poppler {
class TextBox;
}

// One end of a text selection: the mouse point and the character it resolved
// to in the page text. As a start cursor, `inclusive` means the selection
// begins with this character; as an end cursor, that it ends with it.
//
// `line` .. `caret_x` mean something only while `resolved` is true: they were
// located in the text of `page`. A cursor on a page whose text is missing
// keeps the point but is unresolved, and its old indexes belong to another
// page. `text_line` is only for the steps below, which the selection calls
// right after pointing it into the page text it was handed; a reload deletes
// that text, so nothing reads `text_line` later.
struct SelectionCursor {
    int page = 0;
    double x = 0;
    double y = 0;
    int line = 0;
    int segment = 0;
    int word = 0;
    int character = 0;
    bool inclusive = true;
    float caret_x = 0;
    TextLine *text_line = nullptr;
    bool resolved = false;

    // The steps need `text_line` set; mode is 0 character, 1 word, 2 line.
    void locate(bool start, int mode);
    void set_line_start(bool inclusive);
    void set_line_end(bool start);
    void locate_word(Poppler::TextBox *first_word, bool start, int mode);
    void locate_character(Poppler::TextBox *word, bool start);
    void convert_to_start();
    void convert_to_end();

    // Whether line .. character are in range for `text` (the text of `page`).
    bool fits(const QList<TextLine *> &text) const;
};
