#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGUSR1 into reload_requested() on the GUI thread: the handler
// writes one byte per signal into a socket pair that a socket notifier
// reads, the only safe way out of a signal handler. One bridge serves the
// process at a time; the newest one installed gets the signals. Every
// member runs on the GUI thread.
class SignalBridge : public QObject {
    Q_OBJECT

public:
    explicit SignalBridge(QObject *parent = nullptr);
    ~SignalBridge() override;

    // Installs the handler; false after reporting what failed on standard
    // error.
    bool install();
    // The end the window reads, -1 before install(): what is queued there
    // is signals not yet turned into reloads.
    int read_end() const { return fds[1]; }

signals:
    // Once per signal received.
    void reload_requested();

private:
    void receive();

    QSocketNotifier *notifier = nullptr;
    // This bridge's ends (written by the handler, read here); -1 before
    // install().
    int fds[2] = {-1, -1};
};
