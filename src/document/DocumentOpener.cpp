/*
 * Opens a document on a detached thread and passes it to the creating thread through a State that
 * both sides own. The worker stores the document under the mutex and queues a start of a
 * zero-interval timer, whose timeout runs take() in the creator's event loop. There the document
 * is delivered, or given up and the end reported if the opener was stopped.
 */
#include "document/DocumentOpener.h"

#include "document/PendingRenders.h"

#include <poppler-qt5.h>

#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace {

std::atomic<int> running_threads{0};

}  // namespace

// Everything but `stopped` under `mutex`.
struct DocumentOpener::State {
    std::mutex mutex;
    // Cleared when the opener is destroyed.
    QObject *receiver = nullptr;
    std::optional<OpenedDocument> opened;
    bool done = false;
    // Written under the mutex but atomic, so that it can also be read without it.
    std::atomic<bool> stopped{false};
};

DocumentOpener::DocumentOpener(const QString &file, const QList<QByteArray> &passwords, int centre,
                               FirstRenders renders, Deliver deliver, Finished finished)
    : state(std::make_shared<State>()),
      deliver(std::move(deliver)),
      finished(std::move(finished)),
      inbox(new QTimer) {
    inbox->setSingleShot(true);
    inbox->setInterval(0);
    QObject::connect(inbox.get(), &QTimer::timeout, [this] { take(); });
    state->receiver = inbox.get();
    // Counted before the thread exists, so threads_left() cannot miss one that has yet to run.
    running_threads.fetch_add(1);
    // Captures the shared state and never `this`, because the opener may be gone while the thread
    // still runs.
    std::thread([state = state, file, passwords, centre, renders = std::move(renders)] {
        // The page on screen is rendered from the document once it is handed
        // over, while the window installs it.
        OpenedDocument unwanted;
        open_and_render(
            file, passwords, centre, renders, [&state, &unwanted](OpenedDocument &&opened) {
                std::lock_guard<std::mutex> lock(state->mutex);
                const bool wanted = !state->stopped.load();
                if (wanted) {
                    state->opened = std::move(opened);
                } else {
                    // Only moved here, so that its deletion does not happen while the mutex is
                    // held.
                    unwanted = std::move(opened);
                }
                state->done = true;
                if (state->receiver) {
                    // Posted under the mutex: the destructor clears receiver under the same lock
                    // before the timer dies, so the pointer is still valid here.
                    QMetaObject::invokeMethod(state->receiver, "start", Qt::QueuedConnection);
                }
                return wanted;
            });
        // A document nobody wants is deleted here, not on the GUI thread.
        unwanted = OpenedDocument();
        running_threads.fetch_sub(1);
    }).detach();
}

DocumentOpener::~DocumentOpener() {
    std::optional<OpenedDocument> left;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->receiver = nullptr;
        state->stopped.store(true);
        left.swap(state->opened);
    }
    if (left) {
        give_up_opened(*left);
    }
}

void DocumentOpener::stop() {
    // With the lock, a stop falls either before the worker's check, which then keeps the document,
    // or after it was stored, and take() gives it up.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopped.store(true);
}

bool DocumentOpener::is_stopped() const {
    return state->stopped.load();
}

int DocumentOpener::threads_left() {
    return running_threads.load();
}

void DocumentOpener::take() {
    std::optional<OpenedDocument> opened;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->receiver || !state->done) {
            return;
        }
        // Leaves the shared slot empty, so a destructor run from within deliver finds nothing to
        // give up a second time.
        opened.swap(state->opened);
    }
    // Either may destroy this opener.
    if (opened && !state->stopped.load()) {
        deliver(*opened);
        // What the receiver did not install.
        give_up_opened(*opened);
    } else {
        if (opened) {
            give_up_opened(*opened);
        }
        finished();
    }
}
