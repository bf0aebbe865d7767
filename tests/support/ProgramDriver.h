#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace test_support {

// The test's environment for a started program: a private runtime directory
// when the test has none (so that Qt has nothing to warn about on standard
// error), and the given configuration and state directories in place of the
// test's own. The test's own are private already (see main).
QProcessEnvironment program_environment(const QString &config_home = QString(),
                                        const QString &state_home = QString());

// Writes `text` as the file morvalen.conf in `config_home`.
bool write_config(const QString &config_home, const QByteArray &text);

// How a program is started. Only the arguments are needed.
struct Launch {
    Launch(const QStringList &args = QStringList(),
           const QProcessEnvironment &env = program_environment(),
           const QString &working_dir = QString())
        : args(args), env(env), working_dir(working_dir) {}

    QStringList args;
    QProcessEnvironment env;
    QString working_dir;  // the test's own when empty
    // Shell commands run first in the shell that then becomes the program,
    // for limits that the program inherits.
    QString shell;
    QString binary;  // $MORVALEN_BINARY when empty
    QString name;    // the program's argv[0]; the binary's path when empty
};

// The built program started as a user would, and driven from outside: its
// window found and focused through the X server (xdotool), keys sent to it,
// its window grabbed, its exit awaited. Waiting spins the test's event loop,
// so servers of the test keep answering; every wait is bounded so that a
// hung program fails the test instead of stalling the suite. Standard output
// and error are kept whole, apart; out() and err() give what arrived so far.
// A program still running when the object is destroyed is killed.
class ProgramDriver {
public:
    static constexpr int wait_ms = 60000;

    explicit ProgramDriver(const Launch &launch);
    explicit ProgramDriver(const QStringList &args,
                           const QProcessEnvironment &env = program_environment());
    ~ProgramDriver();
    ProgramDriver(const ProgramDriver &) = delete;
    ProgramDriver &operator=(const ProgramDriver &) = delete;

    qint64 pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    bool running() const { return process.state() != QProcess::NotRunning; }

    // Waits until the program shows a window and gives it the input focus;
    // with a pattern (an extended regular expression, as xdotool takes it),
    // until the title matches. Empty when no such window came.
    QString find_window(const QString &title_pattern = QString());
    // The window find_window found, or else the first visible one of the
    // program, waited for.
    QString window();
    // Focuses the window and types each key name (xdotool's names, such as
    // "Next" or "ctrl+g") as one stroke.
    bool keys(const QStringList &names);
    // Focuses the window and types the text character by character, with
    // `delay_ms` between characters.
    bool type(const QString &text, int delay_ms = 12);
    // Clicks the left button `repeat` times at `pos` in the window.
    bool click(QPoint pos, int repeat = 1);
    // Types the quit key into the window.
    bool quit();
    bool signal(int number) const;
    // The window as the screen shows it; null when there is none.
    QImage grab();

    // Waits for the end, for `ms` at most; whether the program ended.
    bool wait_finished(int ms = wait_ms);
    // The exit code, or -1 after a crash or while running.
    int exit_code() const;
    // What the program wrote so far.
    const QByteArray &out() const;
    const QByteArray &err() const;

    // "morvalen.pid" + the process id: the program's service on the bus.
    static QString service_of(qint64 pid);
    QString service() const { return service_of(pid_); }
    // Waits until the service of `pid` is on the test's session bus.
    static bool wait_registered(qint64 pid);
    bool wait_registered() const { return wait_registered(pid_); }
    // The file the program of `service` shows, asked over the bus; a null
    // string when it does not answer.
    static QString filepath(const QString &service);

    // Spins the event loop until `condition` holds, for `ms` at most.
    // (QTRY would wait three times as long on a failure, to report whether a
    // longer wait would have helped.)
    static bool wait_until(const std::function<bool()> &condition, int ms = wait_ms);
    // xdotool with a bounded wait; false when it failed. Its standard output
    // is stored in `out` when given.
    static bool xdotool(const QStringList &args, QByteArray *out = nullptr);
    // The first visible window of `pid`, waited for; empty when none came.
    static QString window_of(qint64 pid, const QString &title_pattern = QString());
    // The first visible window whose whole title is `file_name` + " — morvalen",
    // without waiting for one.
    static QString window_titled(const QString &file_name);
    // The regular expression for the title of a window showing `file_name`.
    static QString title_pattern(const QString &file_name);
    // Gives the X input focus to a window, as of now.
    static bool focus(const QString &window);
    // The id of the window that has the X input focus.
    static QString focused_window();
    // Types the quit key into the window of `pid`.
    static bool quit(qint64 pid);
    static QImage grab(const QString &window);

private:
    void collect() const;

    mutable QProcess process;
    qint64 pid_ = 0;
    QString window_;
    mutable QByteArray stdout_text;
    mutable QByteArray stderr_text;
};

}  // namespace test_support
