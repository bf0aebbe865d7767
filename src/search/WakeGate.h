#pragma once

#include <condition_variable>
#include <mutex>

// A semaphore that holds 0 or 1: releasing an open gate leaves it open, so
// that several wakes before the sleeper runs again count as one. Built on
// std::mutex rather than QSemaphore, whose synchronisation ThreadSanitizer
// cannot see.
class WakeGate {
public:
    explicit WakeGate(bool open) : is_open(open) {}
    WakeGate(const WakeGate &) = delete;
    WakeGate &operator=(const WakeGate &) = delete;

    // Waits until the gate is open, then closes it.
    void acquire() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return is_open; });
        is_open = false;
    }
    // Closes an open gate without waiting; false when it was closed.
    bool try_acquire() {
        std::lock_guard<std::mutex> lock(mutex);
        const bool was_open = is_open;
        is_open = false;
        return was_open;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            is_open = true;
        }
        opened.notify_one();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool is_open;
};
