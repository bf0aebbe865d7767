#pragma once

#include <QString>

// A place in a TeX source file, as editors and SyncTeX name it: lines count
// from 1, and a column of 0 stands for the whole line (TeX engines rarely
// record columns).
struct SourcePosition {
    QString file;  // absolute
    int line = 0;
    int column = 0;
};

// Reads a position in the form LINE:COLUMN:TEXFILE that several viewers share
// on their command lines. LINE is a number from 1; COLUMN a number from 0, or
// empty for 0; TEXFILE is everything after the second colon, so it may hold
// colons of its own, and a relative name is taken from `base_dir`. False,
// with `error` set to a one-line message, when the text has another form.
bool parse_source_position(const QString &text, const QString &base_dir, SourcePosition *position,
                           QString *error);

// The message for a position, given as `text` in the form above, that the
// SyncTeX data of `pdf` does not map.
QString no_position_message(const QString &text, const QString &pdf);
