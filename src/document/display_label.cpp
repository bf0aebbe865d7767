/*
 * Builds a display string in one pass that drops, replaces or copies each UTF-16 unit, then checks
 * the end where the text may have been cut.
 */
#include "document/display_label.h"

namespace {

bool is_bidi_format(char16_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString display_label(const QString &label, int max_length) {
    QString shown;
    shown.reserve(max_length);
    // The limit counts kept units, so dropped characters use up none of it: with a limit of 2,
    // U+200E followed by "abc" gives "ab".
    for (int i = 0; i < label.size() && shown.size() < max_length; ++i) {
        const QChar c = label.at(i);
        if (is_bidi_format(c.unicode())) {
            continue;
        }
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            shown += ' ';
        } else {
            shown += c;
        }
    }
    // Never half a surrogate pair at the cut.
    if (!shown.isEmpty() && shown.at(shown.size() - 1).isHighSurrogate()) {
        shown.chop(1);
    }
    return shown;
}
