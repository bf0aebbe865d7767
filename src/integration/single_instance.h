#pragma once

#include <QString>

class Viewer;

// True when another running process shows exactly this path (made absolute,
// symbolic links kept) and has been asked to take the focus; this process
// then has nothing left to do. Asks every running process at once and waits
// a short time-out at most for those that do not answer; a name whose
// process is gone is not asked.
bool activate_existing_instance(const QString &path);

// Makes a shown window reachable on the session bus. Without a bus, or when
// the name is taken, the window simply stays unreachable.
void dbus_init(Viewer *viewer);
