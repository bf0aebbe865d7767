#pragma once

#include <QKeySequence>
#include <QString>

class QObject;
class QWidget;

// Binds every key sequence configured for `action_key` (a "Keys/" entry) to
// `slot` of `receiver`: one QAction per sequence, owned by and added to
// `target`, so it fires while target's window is active. `slot` is a
// SLOT(...) string. A sequence that does not parse gives an action that never
// fires; an empty list binds nothing.
void add_action(QWidget *target, const char *action_key, const char *slot, QObject *receiver);

// One configured sequence in the toolkit's native text form ("Ctrl+U",
// "W,E,E,E" for four strokes); empty when any stroke names no key.
QKeySequence parse_key_sequence(const QString &text);
