#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;

// What a reader on a thread of its own shares with that thread. A reader's
// own state derives from it and keeps everything it adds under `mutex` too.
struct ReaderState {
    std::mutex mutex;
    std::condition_variable returned_changed;
    // Cleared by stop(); posting happens under `mutex`, so the receiver
    // cannot be deleted between the check and the post.
    QObject *receiver = nullptr;
    std::atomic<bool> stopped{false};
    bool returned = false;

    // Has the reader take what the thread left for it, on the reader's
    // thread. Call with `mutex` held.
    void post_locked() {
        if (receiver) {
            QMetaObject::invokeMethod(receiver, "start", Qt::QueuedConnection);
        }
    }
};

// The thread of a background reader: detached, never waited for on a reload
// (stop() only tells it to stop), handing over through the event loop of the
// thread that made it. The thread may outlive its reader: it holds the
// state, never the reader.
class ReaderThread {
public:
    // Which of the reader's threads the process must not end under.
    enum class Counted {
        // Every thread until it returns.
        while_running,
        // A thread that serves requests counts only once it was stopped:
        // until then it waits for requests and has nothing in hand.
        once_stopped,
    };

    // `take` runs on this thread after every post. `threads` counts the
    // threads of one kind of reader, as `counted` says.
    ReaderThread(std::shared_ptr<ReaderState> state, std::function<void()> take,
                 std::atomic<int> &threads, Counted counted);
    // stop(); does not wait.
    ~ReaderThread();
    ReaderThread(const ReaderThread &) = delete;
    ReaderThread &operator=(const ReaderThread &) = delete;

    // Runs `body` on the thread, once; `after` runs there too once it has
    // returned, with `mutex` held, before the thread counts as returned.
    void start(std::function<void()> body, std::function<void()> after = nullptr);
    // No further post reaches the reader; the thread sees `stopped` and
    // returns. `also` runs with `mutex` held (to wake a waiting thread).
    void stop(const std::function<void()> &also = nullptr);
    // Waits up to wait_ms for the thread to return; true if it has.
    bool wait(int wait_ms);

private:
    std::shared_ptr<ReaderState> state;
    std::function<void()> take;
    std::atomic<int> &threads;
    const Counted counted;
    std::unique_ptr<QTimer> inbox;
};
