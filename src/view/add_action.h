#pragma once

class QObject;
class QWidget;

// Binds every key sequence configured for `action_key` (a "Keys/" entry) to
// `slot` of `receiver`: one QAction per sequence, owned by and added to
// `target`, so it fires while target's window is active. `slot` is a
// SLOT(...) string. A sequence that does not parse gives an action that never
// fires; an empty list binds nothing.
void add_action(QWidget *target, const char *action_key, const char *slot, QObject *receiver);
