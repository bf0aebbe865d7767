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

QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &method,
                  const QVariantList &arguments = {}, int timeout_ms = -1) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, "/", interface_name, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeout_ms);
}

bool succeeded(const QDBusMessage &reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

QString find_existing_instance(const QString &path, const QDBusConnection &bus) {
    // No document (or an empty name, which the window treats alike): there
    // is nothing to find.
    if (path.isEmpty()) {
        return QString();
    }
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    // Empty for a file that does not exist, which then matches by name only.
    const QString canonical = info.canonicalFilePath();
    if (!bus.isConnected()) {
        return QString();
    }
    const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
    if (!names.isValid()) {
        return QString();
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
    for (auto &[service, pending] : calls) {
        pending.waitForFinished();
        const QDBusMessage reply = pending.reply();
        // A process that does not answer, or answers oddly, is not the one.
        if (!succeeded(reply) || reply.signature() != "s") {
            continue;
        }
        const QString shown = reply.arguments().first().toString();
        if (shown == absolute ||
            (!canonical.isEmpty() && QFileInfo(shown).canonicalFilePath() == canonical)) {
            return service;
        }
    }
    return QString();
}

bool activate_existing_instance(const QString &path, int page) {
    const QString service = find_existing_instance(path);
    if (service.isEmpty()) {
        return false;
    }
    if (page >= 0) {
        show_target_in(service, QFileInfo(path).absoluteFilePath(), page, {});
    } else {
        call(QDBusConnection::sessionBus(), service, "focus", {}, answer_timeout_ms);
    }
    return true;
}

bool show_target_in(const QString &service, const QString &path, int page,
                    const QVector<QRectF> &boxes, const QDBusConnection &bus) {
    QList<double> numbers;
    for (const QRectF &box : boxes) {
        numbers << box.x() << box.y() << box.width() << box.height();
    }
    return succeeded(
               call(bus, service, "view_target", {path, page, QVariant::fromValue(numbers)})) &&
           succeeded(call(bus, service, "focus"));
}

std::optional<SyncTex::Error> forward_search_in(const QString &service, const QString &path,
                                                const SourcePosition &position,
                                                const QDBusConnection &bus) {
    // The window may first have to read the SyncTeX data of a long document.
    const QDBusMessage reply = call(bus, service, "synctex_forward",
                                    {path, position.line, position.column, position.file}, 120000);
    if (!succeeded(reply) || reply.signature() != "s") {
        return std::nullopt;
    }
    return synctex_error_from_name(reply.arguments().first().toString());
}

bool reload_in(const QString &service, const QDBusConnection &bus) {
    return succeeded(call(bus, service, "reload"));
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
