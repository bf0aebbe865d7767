#include "app/SignalBridge.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The bridge's pair of connected sockets, process-wide like the signal
// handler: [0] is written by the handler, [1] read by the bridge; -1 while
// there is no bridge. Atomic because the handler may run on any thread.
std::atomic<int> sig_fd[2] = {{-1}, {-1}};

// strerror may allocate and is not safe in a signal handler: the texts the
// handler could need are copied while the bridge is set up.
constexpr int error_text_count = 160;
char error_text[error_text_count][96];

void write_stderr(const char *text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void signal_handler(int) {
    const int saved_errno = errno;
    const int fd = sig_fd[0].load();
    const char byte = '1';
    // send rather than write: no SIGPIPE, whatever happens to the other end.
    if (fd >= 0 && ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
        const int e = errno;
        write_stderr("write: ");
        write_stderr(e > 0 && e < error_text_count ? error_text[e] : "Unknown error");
        write_stderr("\n");
    }
    errno = saved_errno;
}

void report_errno(const char *call) {
    std::fprintf(stderr, "%s: %s\n", call, std::strerror(errno));
}

}  // namespace

SignalBridge::SignalBridge(QObject *parent) : QObject(parent) {}

SignalBridge::~SignalBridge() {
    if (notifier) {
        notifier->setEnabled(false);
    }
    // A signal from now on finds no bridge (unless a newer one has put its
    // own in); a handler already past the check writes into a closed socket
    // at worst.
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) {
            int expected = fds[i];
            sig_fd[i].compare_exchange_strong(expected, -1);
            ::close(fds[i]);
        }
    }
    delete notifier;
}

bool SignalBridge::install() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        report_errno("socketpair");
        return false;
    }
    fds[0] = pair[0];
    fds[1] = pair[1];
    // The handler may run on this very thread: a burst of signals that fills
    // the socket must drop a signal (with a message), not block the handler
    // and with it the thread that would empty the socket.
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    static std::once_flag texts_copied;
    std::call_once(texts_copied, [] {
        for (int e = 1; e < error_text_count; ++e) {
            std::snprintf(error_text[e], sizeof error_text[e], "%s", std::strerror(e));
        }
    });
    sig_fd[1] = pair[1];
    sig_fd[0] = pair[0];

    notifier = new QSocketNotifier(pair[1], QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, &SignalBridge::receive);

    struct sigaction action {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGUSR1, &action, nullptr) != 0) {
        report_errno("sigaction");
        return false;
    }
    return true;
}

void SignalBridge::receive() {
    notifier->setEnabled(false);
    // One byte per signal: every signal is one reload.
    char byte;
    if (::read(fds[1], &byte, 1) < 0) {
        report_errno("read");
    }
    emit reload_requested();
    notifier->setEnabled(true);
}
