/*
 * Splits the text at its first two colons and checks the parts, writing *position only on success
 * and *error only on failure.
 */
#include "SourcePosition.h"

#include <QDir>

namespace {

// A decimal number without sign, or -1; "+3" and " 3" are not positions.
int read_number(const QString &digits) {
    // With nine digits at most, the largest value, 999999999, still fits an int.
    if (digits.isEmpty() || digits.size() > 9)
        return -1;
    for (QChar c : digits) {
        if (c < '0' || c > '9')
            return -1;
    }
    return digits.toInt();
}

}  // namespace

bool parse_source_position(const QString &text, const QString &base_dir, SourcePosition *position,
                           QString *error) {
    // In "12:3:a:b.tex" the colons found are at 2 and 4; without a second one, the file stays
    // empty and is refused below.
    const int first = text.indexOf(':');
    const int second = first < 0 ? -1 : text.indexOf(':', first + 1);
    const int line = first < 0 ? -1 : read_number(text.left(first));
    const QString column_text = text.mid(first + 1, second - first - 1);
    const int column = column_text.isEmpty() ? 0 : read_number(column_text);
    const QString file = second < 0 ? QString() : text.mid(second + 1);
    if (line < 1 || column < 0 || file.isEmpty()) {
        *error = QString("invalid source position \"%1\": expected LINE:COLUMN:TEXFILE").arg(text);
        return false;
    }
    position->file = QDir::cleanPath(QDir(base_dir).absoluteFilePath(file));
    position->line = line;
    position->column = column;
    return true;
}

QString no_position_message(const QString &text, const QString &pdf) {
    // One arg() call fills both places, so a "%2" inside the text is left as it is.
    return QString("no SyncTeX position for %1 in %2").arg(text, pdf);
}
