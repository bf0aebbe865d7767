#include "integration/single_instance.h"

#include "app/Viewer.h"
#include "integration/SourceCorrelate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QStringList>

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <limits>

namespace {

const char interface_name[] = "morvalen.SourceCorrelate";
// A running window answers within milliseconds; one that does not within
// this is stuck or stopped and not waited for.
const int answer_timeout_ms = 400;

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
    // All questions go out before any answer is awaited, so that processes
    // which do not answer cost one short time-out together.
    const QRegularExpression pattern("^morvalen\\.pid(\\d*)");
    QList<QPair<QString, QDBusPendingCall>> calls;
    for (const QString &service : names.value()) {
        const QRegularExpressionMatch match = pattern.match(service);
        if (!match.hasMatch()) {
            continue;
        }
        // A name left by a process that is gone has nobody to answer.
        bool is_number = false;
        const qlonglong pid = match.captured(1).toLongLong(&is_number);
        if (is_number && pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
            ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            continue;
        }
        calls.append({service, bus.asyncCall(QDBusMessage::createMethodCall(
                                                 service, "/", interface_name, "filepath"),
                                             answer_timeout_ms)});
    }
    for (auto &[service, call] : calls) {
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        // A process that does not answer, or answers oddly, is not the one.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != "s") {
            continue;
        }
        if (reply.arguments().first().toString() == absolute) {
            bus.call(QDBusMessage::createMethodCall(service, "/", interface_name, "focus"),
                     QDBus::Block, answer_timeout_ms);
            return true;
        }
    }
    return false;
}

void dbus_init(Viewer *viewer) {
    new SourceCorrelate(viewer);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    const QString service = QString("morvalen.pid%1").arg(QCoreApplication::applicationPid());
    if (bus.registerService(service)) {
        bus.registerObject("/", viewer, QDBusConnection::ExportAdaptors);
    }
}
