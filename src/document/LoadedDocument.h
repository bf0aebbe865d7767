#pragma once

#include "document/PageData.h"
#include "document/RenderRequest.h"
#include "document/RenderSettings.h"
#include "document/ViewSlot.h"

#include <QByteArray>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

class QFile;
class Worker;
namespace Poppler {
class Document;
}

// What one load of a document owns: the Poppler document, a PageData record
// per page, the render queue and the render thread that serves it. The
// thread touches nothing outside its own load, so that a load can be abandoned
// while the thread is still inside a Poppler call that does not poll the
// stop flag: the manager stops it, hands it to abandon(), and it is deleted
// once its thread has returned.
//
// The render thread shares `requests`, `center_page` and the worker's stop
// flag (under request_mutex), `rendered_pages` (under rendered_mutex), the
// links, text and label of the records and `pages_with_links_or_text` (under
// link_mutex) and each record's images and size (under the record's own
// lock). Lock order: a page lock before request_mutex; rendered_mutex before
// a page lock. The worker never holds two at once. doc_mutex serialises
// every use of `doc` between the render thread and the GUI thread; it is
// never held together with another lock. `rotation`, `wanted_page` and
// `rendering_page` are atomic: each side reads them without a lock. `doc`,
// `source`, `pages` and `page_count` are set before any request exists (but
// for the page on screen, see ResourceManager::initialize). `reported_pages`
// is shared under report_mutex. `kept_window` is the GUI
// thread's alone.
struct LoadedDocument {
    LoadedDocument(const RenderSettings &settings, int rotation);
    // Only once the thread has returned (or was never started).
    ~LoadedDocument();
    LoadedDocument(const LoadedDocument &) = delete;
    LoadedDocument &operator=(const LoadedDocument &) = delete;

    // Tells the render thread to return; its Poppler call in progress is
    // asked to stop through the abort callbacks. Does not wait.
    void stop();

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
    // Deletes the abandoned loads whose threads have returned, waiting up to
    // wait_ms for the others; returns how many are still running.
    static int reap(int wait_ms);

    // The path this load opened (set_file may have changed the manager's).
    QString file;
    Worker *worker = nullptr;
    // The file Poppler reads `doc` through, or the bytes it reads them from
    // (see open_pdf); destroyed after `doc`. `data` is shared with the
    // readers' documents of this load.
    std::unique_ptr<QFile> source;
    QByteArray data;
    Poppler::Document *doc = nullptr;
    std::mutex doc_mutex;
    std::mutex request_mutex;
    std::mutex rendered_mutex;
    QSemaphore request_semaphore{0};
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
    // otherwise), and the page the render thread is rendering (-1 when
    // none): a rendering of another page is abandoned while the page under
    // the view waits, so that a held key lands on it one rendering later.
    std::atomic<int> wanted_page{-1};
    std::atomic<int> rendering_page{-1};
};
