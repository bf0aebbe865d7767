/*
 * Finds a process already showing a file and, for a new window, publishes the adaptor that such
 * searches query. Both halves must agree on the service prefix, the object path and the interface
 * name: the search filters bus names by prefix, asks each match in turn for its file and stops at
 * the first equal one. Without a bus, the search reports no match and the registration does
 * nothing.
 */
#include "integration/single_instance.h"

#include "app/Viewer.h"
#include "integration/SourceCorrelate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Must equal the D-Bus Interface class info of SourceCorrelate, or the calls find no method.
const char interface_name[] = "morvalen.SourceCorrelate";

}  // namespace

bool activate_existing_instance(const QString &path) {
    // No document (or an empty name, which the window treats alike): there
    // is nothing to hand over.
    if (path.isEmpty()) {
        return false;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
    if (!names.isValid()) {
        return false;
    }
    const QRegularExpression pattern("^morvalen\\.pid");
    for (const QString &service : names.value()) {
        if (!pattern.match(service).hasMatch()) {
            continue;
        }
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(service, "/", interface_name, "filepath"));
        // A process that does not answer, or answers oddly, is not the one.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != "s") {
            continue;
        }
        // The signature check guarantees one string argument, so first() is valid here.
        if (reply.arguments().first().toString() == absolute) {
            bus.call(QDBusMessage::createMethodCall(service, "/", interface_name, "focus"));
            return true;
        }
    }
    return false;
}

void dbus_init(Viewer *viewer) {
    // The viewer owns the adaptor as its child, and ExportAdaptors exposes it through the viewer,
    // so no pointer is kept.
    new SourceCorrelate(viewer);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Process 4242 becomes morvalen.pid4242, which the search pattern matches.
    const QString service = QString("morvalen.pid%1").arg(QCoreApplication::applicationPid());
    if (bus.registerService(service)) {
        bus.registerObject("/", viewer, QDBusConnection::ExportAdaptors);
    }
}
