#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// The built program ($MORVALEN_BINARY) started as a user would, for tests
// that need a second process. Waiting spins the test's event loop, so
// servers of the test keep answering; every wait is bounded so that a hung
// program fails the test instead of stalling the suite. A process still
// running when the object goes is killed.
class ViewerProcess {
public:
    // `shell`, when given, runs first in the shell that then becomes the
    // program (for limits that the program inherits).
    ViewerProcess(const QStringList &args, const QProcessEnvironment &env = system_environment(),
                  const QString &working_dir = QString(), const QString &shell = QString());
    ~ViewerProcess();

    // The test's environment with a private runtime directory when it has
    // none, so that Qt has nothing to warn about on standard error.
    static QProcessEnvironment system_environment();
    // Spins the event loop until `condition` holds, for a minute at most.
    // (QTRY would wait three times as long on a failure, to report whether a
    // longer wait would have helped.)
    static bool wait_until(const std::function<bool()> &condition);
    // "morvalen.pid" + the process id.
    static QString service_of(qint64 pid);
    // Waits until the service of `pid` is on the test's session bus.
    static bool wait_registered(qint64 pid);
    // The file the process of `service` shows, asked over the bus; a null
    // string when it does not answer.
    static QString filepath(const QString &service);
    // The X window of `pid` once it is visible, or an empty string.
    static QString window_of(qint64 pid);
    // Types the quit key into the window of `pid`.
    static bool quit(qint64 pid);
    // Gives the X input focus to a window, as of now.
    static bool focus(const QString &window);
    // The id of the window that has the X input focus.
    static QString focused_window();

    qint64 pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    bool running() const { return process.state() != QProcess::NotRunning; }
    bool wait_registered() const { return wait_registered(pid_); }
    QString window() const { return window_of(pid_); }
    bool quit() const { return quit(pid_); }
    // Waits for the end and collects both output channels.
    bool wait_finished();

    int exit_code() const;
    const QByteArray &out() const { return stdout_text; }
    const QByteArray &err() const { return stderr_text; }

private:
    QProcess process;
    qint64 pid_ = 0;
    QByteArray stdout_text;
    QByteArray stderr_text;
};
