#pragma once

#include <QString>

// A page label as the document holds it, made into one line of plain text:
// control characters and line breaks become spaces, bidirectional
// formatting characters (marks, embeddings, overrides, isolates) are
// dropped, and at most `max_length` characters are kept.
QString display_label(const QString &label, int max_length);
