#include "document/PendingRenders.h"

#include <QMetaObject>

#include <utility>

namespace {

std::atomic<int> running_threads{0};

}  // namespace

void PendingRenders::receive(QObject *new_context, Arrived new_arrived) {
    std::lock_guard<std::mutex> lock(mutex);
    context = new_context;
    arrived = std::move(new_arrived);
    if (pages) {
        post();
    }
}

void PendingRenders::cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped.store(true);
    context = nullptr;
    arrived = nullptr;
    pages.reset();
}

std::optional<std::vector<OpenedDocument::Rendered>> PendingRenders::take_if_ready() {
    std::lock_guard<std::mutex> lock(mutex);
    std::optional<std::vector<OpenedDocument::Rendered>> taken;
    if (pages) {
        taken.swap(pages);
        arrived = nullptr;
    }
    return taken;
}

void PendingRenders::deliver(std::vector<OpenedDocument::Rendered> rendered) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped.load()) {
        return;
    }
    pages = std::move(rendered);
    if (context) {
        post();
    }
}

void PendingRenders::post() {
    // Runs on the context's thread, which is the only one that cancels: the
    // call finds the handoff as cancel() left it. Qt drops the call should
    // the context be deleted before it runs.
    QMetaObject::invokeMethod(
        context,
        [this, self = shared_from_this()] {
            std::vector<OpenedDocument::Rendered> taken;
            Arrived call;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!pages || !arrived) {
                    return;
                }
                taken = std::move(*pages);
                pages.reset();
                call = std::move(arrived);
                arrived = nullptr;
            }
            call(taken);
        },
        Qt::QueuedConnection);
}

void PendingRenders::finish() {
    std::vector<OpenedPdf> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        left.swap(adopted);
    }
}

void PendingRenders::adopt(OpenedPdf pdf) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!finished) {
            adopted.push_back(std::move(pdf));
            return;
        }
    }
    // Nothing reads it any more: `pdf` is deleted here.
}

void give_up_opened(OpenedDocument &opened) {
    // A document that was installed is the load's.
    if (opened.pending && opened.pending_reads_document && opened.pdf.doc) {
        opened.pending->cancel();
        opened.pending->adopt(std::move(opened.pdf));
    }
}

int PendingRenders::threads_left() {
    return running_threads.load();
}

void PendingRenders::thread_started() {
    running_threads.fetch_add(1);
}

void PendingRenders::thread_returned() {
    running_threads.fetch_sub(1);
}
