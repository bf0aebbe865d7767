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
    running_threads.fetch_add(1);
    std::thread([state = state, file, passwords, centre, renders = std::move(renders)] {
        OpenedDocument opened = open_document(file, passwords, centre);
        // The page on screen is rendered from the document itself once it is
        // handed over, while the window installs it; the load starts its
        // render threads when the images arrive.
        Poppler::Document *doc = opened.pdf.doc.get();
        const bool rendering = !renders.pages.empty() && doc && !doc->isLocked() &&
                               opened.page_count > 0 && !state->stopped.load();
        std::shared_ptr<PendingRenders> pending;
        const std::vector<OpenedDocument::Size> sizes = opened.sizes;
        const int centre_read = opened.centre;
        if (rendering) {
            pending = std::make_shared<PendingRenders>();
            opened.pending = pending;
            opened.pending_reads_document = true;
            PendingRenders::thread_started();
        }
        bool handed = false;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!state->stopped.load()) {
                state->opened = std::move(opened);
                handed = true;
            }
            state->done = true;
            if (state->receiver) {
                QMetaObject::invokeMethod(state->receiver, "start", Qt::QueuedConnection);
            }
        }
        if (rendering) {
            if (handed) {
                pending->deliver(
                    render_first_pages(doc, sizes, centre_read, renders, pending->stop_flag()));
            }
            pending->finish();
            PendingRenders::thread_returned();
        }
        // A document nobody wants is deleted here, not on the GUI thread.
        opened = OpenedDocument();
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
