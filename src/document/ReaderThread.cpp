/*
 * Runs a body on a detached thread and lets it hand results back through a zero-interval timer on
 * the thread that made the reader. Both sides meet in the shared state, whose mutex orders
 * posting, stopping and returning. The counter changes under that mutex too, except for the
 * increment made before a thread starts.
 */
#include "document/ReaderThread.h"

#include <QTimer>

#include <chrono>
#include <thread>
#include <utility>

ReaderThread::ReaderThread(std::shared_ptr<ReaderState> state, std::function<void()> take,
                           std::atomic<int> &threads, Counted counted)
    : state(std::move(state)),
      take(std::move(take)),
      threads(threads),
      counted(counted),
      inbox(new QTimer) {
    // Posts that arrive before the timer fires restart it, so several of them can end in a single
    // take.
    inbox->setSingleShot(true);
    inbox->setInterval(0);
    QObject::connect(inbox.get(), &QTimer::timeout, [this] { this->take(); });
    this->state->receiver = inbox.get();
}

ReaderThread::~ReaderThread() {
    stop();
}

void ReaderThread::start(std::function<void()> body, std::function<void()> after) {
    if (counted == Counted::while_running) {
        threads.fetch_add(1);
    }
    // The lambda copies the shared pointer and does not capture this, so the reader may be
    // destroyed while the body runs. The counter is held by reference and must outlive the thread.
    std::thread([state = state, body = std::move(body), after = std::move(after),
                 &threads = threads, counted = counted] {
        body();
        std::lock_guard<std::mutex> lock(state->mutex);
        if (after) {
            after();
        }
        state->returned = true;
        // Mirrors the increments: a once_stopped thread was counted only if stop() got the mutex
        // before this block did.
        if (counted == Counted::while_running || state->stopped.load()) {
            threads.fetch_sub(1);
        }
        state->returned_changed.notify_all();
    }).detach();
}

void ReaderThread::stop(const std::function<void()> &also) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->receiver = nullptr;
    // A second stop() finds stopped set and does not count the thread twice.
    if (counted == Counted::once_stopped && !state->stopped.load() && !state->returned) {
        threads.fetch_add(1);
    }
    state->stopped.store(true);
    if (also) {
        also();
    }
}

bool ReaderThread::wait(int wait_ms) {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate returns at once if the thread has already finished, and ignores spurious
    // wakeups.
    return state->returned_changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                                            [this] { return state->returned; });
}
