/*
 * Starts a program as a child process and drives it from outside through xdotool, the session bus
 * and Unix signals. The constructor records the process id, and the window search, signal() and
 * the service name build on it; after a failed start it stays 0 and no window is searched for.
 * find_window() and window() keep the id of the window they find, and keys(), type(), click() and
 * grab() reuse it. Output is moved out of QProcess by collect() into two growing buffers.
 */
#include "ProgramDriver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/types.h>
#include <csignal>

namespace test_support {

QProcessEnvironment program_environment(const QString &config_home, const QString &state_home) {
    // One directory serves every call and lasts until the test process exits, so programs started
    // with it can still use it after this function returns.
    static QTemporaryDir runtime_dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("XDG_RUNTIME_DIR")) {
        env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
    }
    if (!config_home.isEmpty()) {
        env.insert("XDG_CONFIG_HOME", config_home);
    }
    if (!state_home.isEmpty()) {
        env.insert("XDG_STATE_HOME", state_home);
    }
    return env;
}

bool write_config(const QString &config_home, const QByteArray &text) {
    QDir().mkpath(config_home);
    QFile file(config_home + "/morvalen.conf");
    // Opening truncates an old file, and a short write counts as failure; an empty text succeeds
    // and leaves an empty file.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

ProgramDriver::ProgramDriver(const Launch &launch) {
    process.setProcessEnvironment(launch.env);
    if (!launch.working_dir.isEmpty()) {
        process.setWorkingDirectory(launch.working_dir);
    }
    const QString binary =
        launch.binary.isEmpty() ? qEnvironmentVariable("MORVALEN_BINARY") : launch.binary;
    if (launch.shell.isEmpty() && launch.name.isEmpty()) {
        process.start(binary, launch.args);
    } else {
        // The shell becomes the program, so the process id stays the same.
        const QString exec = launch.name.isEmpty() ? "exec \"$0\" \"$@\""
                                                   : "exec -a \"$MORVALEN_ARGV0\" \"$0\" \"$@\"";
        // With bash -c the first argument after the script becomes $0 and the rest $@, so the
        // binary and its arguments need no quoting. For the shell commands "ulimit -n 64" the
        // script is: ulimit -n 64; exec "$0" "$@", and an argument "a b.pdf" still arrives as one.
        const QString script = launch.shell.isEmpty() ? exec : launch.shell + "; " + exec;
        if (!launch.name.isEmpty()) {
            QProcessEnvironment env = launch.env;
            env.insert("MORVALEN_ARGV0", launch.name);
            process.setProcessEnvironment(env);
        }
        process.start("bash", QStringList{"-c", script, binary} + launch.args);
    }
    // The id is copied because QProcess reports 0 once the program has ended. When bash is used, a
    // started process only means that bash ran; a binary that cannot be executed shows up as an
    // early exit.
    if (process.waitForStarted(wait_ms)) {
        pid_ = process.processId();
    }
}

ProgramDriver::ProgramDriver(const QStringList &args, const QProcessEnvironment &env)
    : ProgramDriver(Launch{args, env}) {}

ProgramDriver::~ProgramDriver() {
    if (running()) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString ProgramDriver::find_window(const QString &title_pattern) {
    // Replaces the remembered window, so later input goes to the one found here. A failed search
    // clears it, and the next window() call searches again without a title.
    window_ = started() ? window_of(pid_, title_pattern) : QString();
    if (window_.isEmpty()) {
        return QString();
    }
    return focus(window_) ? window_ : QString();
}

QString ProgramDriver::window() {
    if (window_.isEmpty() && started()) {
        window_ = window_of(pid_);
    }
    return window_;
}

bool ProgramDriver::keys(const QStringList &names) {
    const QString target = window();
    if (target.isEmpty() || !focus(target)) {
        return false;
    }
    for (const QString &name : names) {
        // Each name is a separate xdotool run; on a failure the strokes before it have already
        // been delivered.
        if (!xdotool({"key", "--clearmodifiers", name})) {
            return false;
        }
    }
    return true;
}

bool ProgramDriver::type(const QString &text, int delay_ms) {
    const QString target = window();
    return !target.isEmpty() && focus(target) &&
           xdotool({"type", "--clearmodifiers", "--delay", QString::number(delay_ms), text});
}

bool ProgramDriver::click(QPoint pos, int repeat) {
    const QString target = window();
    // Move and click go into one xdotool run, with the position relative to the window's top-left
    // corner.
    return !target.isEmpty() && xdotool({"mousemove", "--window", target, QString::number(pos.x()),
                                         QString::number(pos.y()), "click", "--repeat",
                                         QString::number(repeat), "--delay", "60", "1"});
}

bool ProgramDriver::quit() {
    return keys({"q"});
}

bool ProgramDriver::signal(int number) const {
    // The started() check matters: kill() with process id 0 would signal the test's own process
    // group.
    return started() && ::kill(pid_t(pid_), number) == 0;
}

QImage ProgramDriver::grab() {
    const QString target = window();
    return target.isEmpty() ? QImage() : grab(target);
}

bool ProgramDriver::wait_finished(int ms) {
    wait_until([this] { return !running(); }, ms);
    // Fetches output that arrived just before the exit. The result comes from running(), not from
    // the wait.
    collect();
    return !running();
}

int ProgramDriver::exit_code() const {
    if (running() || !started()) {
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void ProgramDriver::collect() const {
    stdout_text += process.readAllStandardOutput();
    stderr_text += process.readAllStandardError();
}

// The reference is to the growing buffer itself, so text seen through it lengthens with later
// calls; copy it to compare two moments.
const QByteArray &ProgramDriver::out() const {
    collect();
    return stdout_text;
}

const QByteArray &ProgramDriver::err() const {
    collect();
    return stderr_text;
}

QString ProgramDriver::service_of(qint64 pid) {
    return QString("morvalen.pid%1").arg(pid);
}

bool ProgramDriver::wait_registered(qint64 pid) {
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QString service = service_of(pid);
    // Without a session bus connection the interface is null and this fails at once instead of
    // waiting.
    return bus && wait_until([&] { return bus->isServiceRegistered(service).value(); });
}

QString ProgramDriver::filepath(const QString &service) {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(service, "/", "morvalen.SourceCorrelate", "filepath"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return QString();
    }
    return reply.arguments().first().toString();
}

bool ProgramDriver::wait_until(const std::function<bool()> &condition, int ms) {
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so it is tried at least once even with ms = 0.
    // With ms = 50 it is tried at about 0, 20, 40 and 60 ms, and only the last failure gives up.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

bool ProgramDriver::xdotool(const QStringList &args, QByteArray *out) {
    QProcess tool;
    tool.start("xdotool", args);
    // Also false when xdotool cannot be started. In either case `out` is left untouched, whereas a
    // nonzero exit code still fills it.
    if (!tool.waitForFinished(wait_ms)) {
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    if (out) {
        *out = tool.readAllStandardOutput();
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QString ProgramDriver::window_of(qint64 pid, const QString &title_pattern) {
    // With --sync xdotool itself blocks until a window matches, so the limit is the wait_ms in
    // xdotool().
    QStringList args{"search", "--sync", "--onlyvisible", "--pid", QString::number(pid)};
    if (!title_pattern.isEmpty()) {
        // Every condition, not any: the title and the process.
        args << "--all"
             << "--name" << title_pattern;
    }
    QByteArray out;
    if (!xdotool(args, &out)) {
        return QString();
    }
    // One id is printed per line: "123\n456\n" gives "123".
    return QString::fromLatin1(out).split('\n').first().trimmed();
}

QString ProgramDriver::window_titled(const QString &file_name) {
    QByteArray out;
    if (!xdotool({"search", "--onlyvisible", "--name", title_pattern(file_name)}, &out)) {
        return QString();
    }
    return QString::fromLatin1(out).split('\n').first().trimmed();
}

QString ProgramDriver::title_pattern(const QString &file_name) {
    // xdotool takes an extended regular expression; the dash is matched byte
    // for byte.
    return "^" + QRegularExpression::escape(file_name) + QString::fromUtf8(" \u2014 morvalen$");
}

bool ProgramDriver::focus(const QString &window) {
    // Without a window manager _NET_ACTIVE_WINDOW is not supported and
    // nobody hands out the focus; the input focus is what matters to keys.
    QProcess activate;
    // The outcome of the activation is ignored, and its wait is shorter than that of xdotool();
    // the windowfocus call below decides the result.
    activate.start("xdotool", {"windowactivate", "--sync", window});
    if (!activate.waitForFinished(10000)) {
        activate.kill();
        activate.waitForFinished(5000);
    }
    return xdotool({"windowfocus", "--sync", window});
}

QString ProgramDriver::focused_window() {
    QByteArray out;
    return xdotool({"getwindowfocus"}, &out) ? QString::fromLatin1(out).trimmed() : QString();
}

bool ProgramDriver::quit(qint64 pid) {
    const QString window = window_of(pid);
    return !window.isEmpty() && focus(window) && xdotool({"key", "--clearmodifiers", "q"});
}

QImage ProgramDriver::grab(const QString &window) {
    // The id must be decimal, as xdotool prints it. Anything else parses to 0, which grabWindow()
    // takes as the whole screen; the member grab() returns a null image before that can happen.
    return QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
}

}  // namespace test_support
