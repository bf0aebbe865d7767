#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

// A FIFO that catches whoever opens it for reading. A thread keeps trying to
// open it for writing without blocking, which succeeds only while some reader
// has it open or is blocked opening it; it then closes it at once, so that
// the reader sees the end of the file instead of hanging the test, and
// opened() tells that it happened. Works across processes.
class FifoGuard {
public:
    explicit FifoGuard(const QString &path) : name(QFile::encodeName(path)) {
        ::unlink(name.constData());
        ok = ::mkfifo(name.constData(), 0600) == 0;
        if (ok) {
            watcher = std::thread([this] { watch(); });
        }
    }
    ~FifoGuard() {
        stop = true;
        if (watcher.joinable()) {
            watcher.join();
        }
        ::unlink(name.constData());
    }
    FifoGuard(const FifoGuard &) = delete;
    FifoGuard &operator=(const FifoGuard &) = delete;

    bool valid() const { return ok; }
    bool opened() const { return was_opened; }

private:
    void watch() {
        while (!stop) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                was_opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    QByteArray name;
    bool ok = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> was_opened{false};
    std::thread watcher;
};

}  // namespace test_support
