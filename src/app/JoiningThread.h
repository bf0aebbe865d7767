#pragma once

#include <functional>
#include <thread>
#include <utility>

// A call run on a thread of its own from construction; the thread is joined
// by wait() or at destruction, whichever comes first.
class JoiningThread {
public:
    explicit JoiningThread(std::function<void()> call) : thread(std::move(call)) {}
    ~JoiningThread() { wait(); }
    JoiningThread(const JoiningThread &) = delete;
    JoiningThread &operator=(const JoiningThread &) = delete;

    void wait() {
        if (thread.joinable()) {
            thread.join();
        }
    }

private:
    std::thread thread;
};
