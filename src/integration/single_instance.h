#pragma once

#include "integration/SourcePosition.h"
#include "integration/SyncTex.h"

#include <QDBusConnection>
#include <QRectF>
#include <QString>
#include <QVector>

#include <optional>

class Viewer;

// The calls below go through `bus`: the session bus, or a connection of the
// caller's own while no application object of the window's kind exists (the
// session bus made under another application object answers no calls later).

// The service of a running process that shows `path`: the same absolute path
// (made absolute, symbolic links kept), or the same file once symbolic links
// are resolved. Empty when none does or there is no bus. Asks every running
// process at once and waits a short time-out at most for those that do not
// answer; a name whose process is gone is not asked.
QString find_existing_instance(const QString &path,
                               const QDBusConnection &bus = QDBusConnection::sessionBus());

// True when another running process shows `path` (as find_existing_instance
// finds it) and has been asked to take the focus, after going to `page` (from
// 0) when that is not negative; this process then has nothing left to do.
bool activate_existing_instance(const QString &path, int page = -1);

// Asks the window of `service` to show `page` of `path` (an absolute path)
// with `boxes` marked, and to come forward. False when the call failed.
bool show_target_in(const QString &service, const QString &path, int page,
                    const QVector<QRectF> &boxes,
                    const QDBusConnection &bus = QDBusConnection::sessionBus());

// Asks the window of `service` for a forward search in `path` (an absolute
// path), which it shows when the position maps. The window's answer; no
// value when the call failed.
std::optional<SyncTex::Error> forward_search_in(
    const QString &service, const QString &path, const SourcePosition &position,
    const QDBusConnection &bus = QDBusConnection::sessionBus());

// Asks the window of `service` to reload its document. False when the call
// failed.
bool reload_in(const QString &service, const QDBusConnection &bus = QDBusConnection::sessionBus());

// Makes a shown window reachable on the session bus. Without a bus, or when
// the name is taken, the window simply stays unreachable.
void dbus_init(Viewer *viewer);
