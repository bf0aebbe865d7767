/*
 * Starts the viewer as a child process and drives it from outside: xdotool sends keys and finds
 * windows, the session bus answers for its service. The constructor records the process id, by
 * which the static helpers find the service or the window, so they also work for a viewer this
 * object did not start. A test asks for the window first, then quits, then calls wait_finished,
 * which fills the texts that out() and err() return.
 */
#include "ViewerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int wait_ms = 60000;

// A helper tool, bounded; its standard output, or an empty text when it
// failed.
QByteArray run_tool(const QString &program, const QStringList &args) {
    QProcess tool;
    tool.start(program, args);
    // False also when the tool could not be started; the kill then has nothing to do.
    if (!tool.waitForFinished(wait_ms)) {
        tool.kill();
        tool.waitForFinished(5000);
        return QByteArray();
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0 ? tool.readAll()
                                                                             : QByteArray();
}

}  // namespace

ViewerProcess::ViewerProcess(const QStringList &args, const QProcessEnvironment &env,
                             const QString &working_dir, const QString &shell) {
    process.setProcessEnvironment(env);
    if (!working_dir.isEmpty()) {
        process.setWorkingDirectory(working_dir);
    }
    const QString binary = qEnvironmentVariable("MORVALEN_BINARY");
    if (shell.isEmpty()) {
        process.start(binary, args);
    } else {
        // After -c and the script, bash takes the next argument as $0 and the rest as "$@", so
        // args holding blanks arrive whole. With exec the program replaces bash under the same
        // process id, so pid_ is right for both ways of starting.
        process.start("bash", QStringList{"-c", shell + "; exec \"$0\" \"$@\"", binary} + args);
    }
    if (process.waitForStarted(wait_ms)) {
        // Kept because QProcess forgets the id once the process ends; it stays 0 when the start
        // failed, which is what started() tests.
        pid_ = process.processId();
    }
}

ViewerProcess::~ViewerProcess() {
    if (running()) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QProcessEnvironment ViewerProcess::system_environment() {
    // Static, so that one directory serves every viewer and outlasts each of them.
    static QTemporaryDir runtime_dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("XDG_RUNTIME_DIR")) {
        env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
    }
    return env;
}

QString ViewerProcess::service_of(qint64 pid) {
    return QString("morvalen.pid%1").arg(pid);
}

bool ViewerProcess::wait_until(const std::function<bool()> &condition) {
    QDeadlineTimer deadline(wait_ms);
    // The condition is tested before the deadline, so it is tried at least once, and one that
    // already holds costs no wait.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

bool ViewerProcess::wait_registered(qint64 pid) {
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QString service = service_of(pid);
    return bus && wait_until([&] { return bus->isServiceRegistered(service).value(); });
}

QString ViewerProcess::filepath(const QString &service) {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(service, "/", "morvalen.SourceCorrelate", "filepath"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return QString();
    }
    return reply.arguments().first().toString();
}

QString ViewerProcess::window_of(qint64 pid) {
    // --sync blocks until a window matches; run_tool's limit ends that for a process that never
    // shows one. Of several ids, one to a line, the first is taken, and empty output gives an
    // empty string.
    const QByteArray out =
        run_tool("xdotool", {"search", "--sync", "--onlyvisible", "--pid", QString::number(pid)});
    return QString::fromLatin1(out).split('\n').first().trimmed();
}

bool ViewerProcess::quit(qint64 pid) {
    const QString window = window_of(pid);
    if (window.isEmpty()) {
        return false;
    }
    // Without a window manager nobody hands out the focus; the keys go where
    // the focus is.
    focus(window);
    QProcess key;
    key.start("xdotool", {"key", "--clearmodifiers", "q"});
    // True means that xdotool sent the key, not that the viewer has ended; wait_finished tells
    // that.
    return key.waitForFinished(wait_ms) && key.exitCode() == 0;
}

bool ViewerProcess::focus(const QString &window) {
    QProcess tool;
    tool.start("xdotool", {"windowfocus", "--sync", window});
    return tool.waitForFinished(wait_ms) && tool.exitCode() == 0;
}

QString ViewerProcess::focused_window() {
    return QString::fromLatin1(run_tool("xdotool", {"getwindowfocus"})).trimmed();
}

bool ViewerProcess::wait_finished() {
    // The result is dropped on purpose: output is collected after a timeout too, and running() is
    // asked again for the answer.
    wait_until([this] { return !running(); });
    stdout_text += process.readAllStandardOutput();
    stderr_text += process.readAllStandardError();
    return !running();
}

int ViewerProcess::exit_code() const {
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
