#pragma once

#include <QKeySequence>
#include <QString>

// One configured sequence in the toolkit's native text form ("Ctrl+U",
// "W,E,E,E" for four strokes); empty when any stroke names no key.
QKeySequence parse_key_sequence(const QString &text);
