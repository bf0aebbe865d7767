#pragma once

#include "document/PageData.h"
#include "document/RenderRequest.h"
#include "document/RenderSettings.h"
#include "document/ViewSlot.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class QBuffer;
class QFile;
class Worker;
namespace Poppler {
class Document;
}

// What one load of a document owns: the Poppler document, a PageData record
// per page, the render queue and the pool of render threads that serves it.
// The threads touch nothing outside their own load, so that a load can be
// abandoned while a thread is still inside a Poppler call that does not poll
// the stop flag: the manager stops it, hands it to abandon(), and it is
// deleted once every thread has returned.
//
// The render threads share `requests`, `center_page`, the workers' stop flags
// and what each serves (under request_mutex; they wait on `request_ready`),
// `rendered_pages` (under rendered_mutex), the links, text and label of the
// records and `pages_with_links_or_text` (under link_mutex) and each record's
// images and size (under the record's own lock). Lock order: a page lock
// before request_mutex; rendered_mutex before a page lock. A worker never
// holds two at once. doc_mutex serialises every use of `doc` between the
// first render thread and the GUI thread; it is never held together with
// another lock. The other render threads render from documents of their own
// (Worker). `rotation`, `wanted_page` and `started_workers` are atomic: each
// side reads them without a lock. `doc`, `source`, `password`, `pages`,
// `page_count` and `workers` are set before any request exists (but for the
// page on screen, see ResourceManager::initialize). `reported_pages` is
// shared under report_mutex. `kept_window` is the GUI thread's alone.
struct LoadedDocument {
    LoadedDocument(const RenderSettings &settings, int rotation);
    // Only once the thread has returned (or was never started).
    ~LoadedDocument();
    LoadedDocument(const LoadedDocument &) = delete;
    LoadedDocument &operator=(const LoadedDocument &) = delete;

    // Tells the render threads to return; their Poppler calls in progress
    // are asked to stop through the abort callbacks. Does not wait.
    void stop();

    // Starts the first render thread. GUI thread, once per load.
    void start_first_worker();
    // Wakes a render thread for what is queued and, once the first thread
    // has served its first request, starts another while the queue holds
    // more renderings (whole images and tiles) than there are threads free
    // to take them (never more threads than the pool has, nor, but for
    // tiles, than the document has pages). Either
    // thread, with request_mutex held.
    void wake_workers();

    // A page that cannot be created or rendered says so once per load, not
    // on every paint that asks for it again. Either thread.
    void report_page_failure(const char *message, int page);

    // Records what Poppler says page `page` is labelled; the first answer
    // stays. A label is kept as display_label makes it, to
    // max_label_length characters. Either thread; takes link_mutex.
    void store_label(int page, const QString &poppler_label);
    static constexpr int max_label_length = 100;

    // Installs a page's links and text model where the record has none yet
    // (null ones are skipped); whatever is there stays. Either thread; takes
    // link_mutex.
    void install_links_and_text(int page, PageLinks links, PageText text);
    // Whether `page` lies in what some view slot keeps (kept_window). GUI
    // thread.
    bool is_page_kept(int page) const;
    // Sets what view slot `slot` keeps and drops the links and text models
    // of pages outside every slot's window. A reader's copy stays alive
    // until the reader drops it. GUI thread; takes link_mutex.
    void keep_links_and_text(int first, int last, ViewSlot slot);

    // Takes a stopped load whose thread may still run; it is deleted by the
    // first reap() after its thread has returned, which the GUI thread's
    // event loop calls every few tens of milliseconds while any is left.
    // GUI thread only.
    static void abandon(LoadedDocument *loaded);
    // Deletes the abandoned loads whose threads have all returned, waiting up
    // to wait_ms for the others; returns how many are still running.
    static int reap(int wait_ms);

    // The path this load opened (set_file may have changed the manager's).
    QString file;
    // The bytes `doc` was opened with, for the render threads' own copies.
    QByteArray password;
    // The pool, settings.render_threads of them, started as the queue needs
    // them; the first renders from `doc`.
    std::vector<std::unique_ptr<Worker>> workers;
    // How many of `workers` have been started; written under request_mutex
    // but for the first.
    std::atomic<int> started_workers{0};
    // Whether the first thread has served a request of this load: the others
    // start after it, so that opening their documents and rendering the
    // neighbours does not slow the first page down. Under request_mutex.
    bool first_request_served = false;
    // The file Poppler reads `doc` through, or the bytes it reads them from
    // (see open_pdf); destroyed after `doc`. `data` is shared with the
    // readers' and the other render threads' documents of this load.
    std::unique_ptr<QFile> source;
    QByteArray data;
    std::unique_ptr<QBuffer> memory;
    Poppler::Document *doc = nullptr;
    std::mutex doc_mutex;
    std::mutex request_mutex;
    std::mutex rendered_mutex;
    // Signalled when a request is queued or the load is stopped.
    std::condition_variable request_ready;
    int center_page = 0;
    float max_aspect = 1.0f;
    float min_aspect = 1.0f;
    std::map<int, RenderRequest> requests;
    // Per view slot, the pages whose records hold an image of that slot.
    std::set<int> rendered_pages[view_slot_count];
    std::mutex report_mutex;
    std::set<int> reported_pages;
    std::mutex link_mutex;
    // The pages whose records hold links or a text model, under link_mutex.
    std::set<int> pages_with_links_or_text;
    // Per view slot, the pages its last collapse kept (none until then, or
    // when last is below first). GUI thread.
    std::pair<int, int> kept_window[view_slot_count];
    PageData *pages = nullptr;
    int page_count = 0;
    std::atomic<int> rotation{0};
    // The centre page while its rendering for view slot 0 is queued (-1
    // otherwise): with every render thread busy on other pages, the one
    // farthest from it abandons its rendering (gives_way), so that a held
    // key lands on it one rendering later.
    std::atomic<int> wanted_page{-1};
};
