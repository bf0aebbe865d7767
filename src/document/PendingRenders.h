#pragma once

#include "document/OpenedDocument.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Pages rendered on another thread for a load that is installed before they
// are done: the start page while the window is built, the page on screen
// while a reload is installed, each rendered from the document handed over
// (open_and_render). The rendering thread hands them over with deliver();
// the GUI thread names who receives them with receive(), and the call
// reaches it through its event loop. Either side may give up first: a
// cancelled handoff calls nobody, and its thread stops at the next point
// Poppler asks; a document given up meanwhile is handed to the rendering
// thread (adopt) to delete once it no longer reads it.
//
// `context`, `arrived`, `pages`, `finished` and `adopted` are under `mutex`;
// `stopped` is read by Poppler's abort callback without it. Always owned by a shared_ptr: a call on
// its way keeps it alive.
class PendingRenders : public std::enable_shared_from_this<PendingRenders> {
public:
    using Arrived = std::function<void(std::vector<OpenedDocument::Rendered> &pages)>;

    // GUI thread. `arrived` runs on the thread of `context` once the pages
    // are there (through its event loop even if they already are), unless
    // cancel() or the end of `context` comes first.
    void receive(QObject *context, Arrived arrived);
    // GUI thread: no call from now on, and the rendering gives up.
    void cancel();
    // GUI thread: the pages if they are there, without waiting; receive()'s
    // call is not made then.
    std::optional<std::vector<OpenedDocument::Rendered>> take_if_ready();

    // The rendering thread, once.
    void deliver(std::vector<OpenedDocument::Rendered> pages);
    // The rendering thread, last: it no longer reads its document, and
    // deletes what was given to it by adopt().
    void finish();
    // GUI thread: keeps the document the rendering reads, given up by its
    // owner, until the rendering thread has finished with it (deleted at
    // once when it has).
    void adopt(OpenedPdf pdf);
    const std::atomic<bool> *stop_flag() const { return &stopped; }

    // Rendering threads of this process that have not returned yet; a thread
    // counts itself from before the document it rendered from is handed over.
    static int threads_left();
    static void thread_started();
    static void thread_returned();

private:
    // Posts the call; with `mutex` held.
    void post();

    std::mutex mutex;
    QObject *context = nullptr;
    Arrived arrived;
    std::optional<std::vector<OpenedDocument::Rendered>> pages;
    bool finished = false;
    std::vector<OpenedPdf> adopted;
    std::atomic<bool> stopped{false};
};

// Gives up an opened document that is not installed. When a rendering of it
// is still reading it (OpenedDocument::pending_reads_document), the
// rendering is stopped and its thread deletes the document once it is done.
// GUI thread.
void give_up_opened(OpenedDocument &opened);
