#pragma once

#include "document/RenderSettings.h"
#include "document/TileKey.h"
#include "document/ViewSlot.h"
#include "document/open_pdf.h"

#include <QImage>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

struct LoadedDocument;
namespace Poppler {
class Document;
class Page;
}  // namespace Poppler

// One render thread of one load of a document, of a pool that serves the
// same queue: takes the queued request nearest the centre page that no other
// thread is serving, stores the image (and its inverted copy) in the page's
// record, makes the thumbnail once, then extracts links and text once. A
// tile is served the same way, without thumbnail or extraction.
// Shares only what LoadedDocument documents, under its locks, and touches
// nothing outside its own load; reads no configuration, only the settings it
// was given.
//
// The first thread of a pool renders from the load's document, under
// doc_mutex; every other one opens a document of its own at its first
// rendering (a thread that never renders opens none) and closes it before it
// returns. A copy that would not read the same file as the load's (replaced
// on the disk since) is not used: that thread shares the load's document.
class Worker : public QThread {
    Q_OBJECT

public:
    // `index` is the thread's place in the pool, 0 for the first.
    Worker(LoadedDocument *loaded, const RenderSettings &settings, int index);
    ~Worker() override;

    // The stop flag: set (under request_mutex) to make the thread return.
    // Poppler polls it through the abort callbacks while it renders or
    // extracts text, so that a slow page is abandoned at once.
    std::atomic<bool> die{false};
    // Set as the last thing run() does; after it the thread touches nothing.
    std::atomic<bool> returned{false};
    // The page this thread serves, -1 while it has no request: written under
    // request_mutex, read without it by the pool's abort checks.
    std::atomic<int> serving_page{-1};
    // The view slot of serving_page, and the tile of it served (none for a
    // whole image); under request_mutex.
    ViewSlot serving_slot = main_view_slot;
    std::optional<TileKey> serving_tile;
    // Set by the GUI thread, under request_mutex, when the tile served has
    // left its view: the rendering stops and is not stored.
    std::atomic<bool> tile_dropped{false};

    // Whether the rendering in progress should give way: the load is being
    // stopped, its tile is no longer wanted, or the page under the view
    // waits and this thread is the one of the pool to make room for it
    // (gives_way). Polled by Poppler from
    // this thread; once it has said yes, the rendering is not stored.
    bool rendering_abandoned();

    // The images a rendering derives from the plain one, made without the
    // page lock: its inverted copy when `inverted`, and the thumbnails when
    // `with_thumbnail`. Any thread; the document opener uses it as well.
    struct Derived {
        bool inverted;
        QImage inverted_copy;
        bool with_thumbnail;
        QImage thumbnail;
        QImage inverted_thumbnail;
    };
    static Derived derive(const RenderSettings &settings, const QImage &plain, bool inverted,
                          bool with_thumbnail, int rotation);

signals:
    void page_rendered(int page);

protected:
    void run() override;

private:
    // Deletes a Poppler page under the lock its document needs.
    struct PageRelease {
        Worker *worker;
        void operator()(Poppler::Page *page) const;
    };
    using OwnedPage = std::unique_ptr<Poppler::Page, PageRelease>;

    // One slot of one request as this thread serves it.
    struct Job {
        int page;
        ViewSlot slot;
        // Within the pixel budget at `rotation`.
        int width;
        // Quarter turns, read when the request was taken.
        int rotation;
        // The page's width and height in points at `rotation`.
        double points_wide;
        double points_high;
        // The tile to render (its page width is `width`); none for the whole
        // page.
        std::optional<TileKey> tile;
    };

    // What a slot's record needs for a job, decided under the page lock.
    enum class SlotState {
        up_to_date,
        // Same width and rotation, but a colour toggle swapped in an empty
        // inverted half: made from the stored rendering, without Poppler.
        convert,
        stale,
    };

    // The steps of one cycle of run(), in order.

    // Waits for a request this thread may take and takes it; nothing once
    // the load is stopped. While nothing is queued, extracts the deferred
    // pages one at a time between looks. Called with request_mutex held in
    // `lock`, which it gives up while it waits or extracts.
    std::optional<Job> next_request(std::unique_lock<std::mutex> &lock);
    // Takes the best request no other thread serves off the queue. Called
    // with request_mutex held.
    std::optional<Job> take_request();
    // Fits the job's width to the page's size and the pixel budget at its
    // rotation (a tile's page width is not fitted: the tile is what is
    // allocated); false when nothing is left to draw.
    bool fit_to_page(Job *job);
    void serve(const Job &job);
    SlotState slot_state(const Job &job, QImage *stored_plain);
    // Renders the page with Poppler, keeping the page in *page for the
    // extraction; a null image when there is nothing to store (reported
    // where it is a failure).
    QImage render(const Job &job, OwnedPage *page);
    // Stores the plain image and what derive makes of it in the record's
    // current colour mode; false when the record no longer wants them.
    bool store(const Job &job, const QImage &plain, bool rendered);
    // serve() for a tile: rendered with Poppler, or converted from its stored
    // rendering after a colour toggle, and stored while the view still
    // wants tiles at its width.
    void serve_tile(const Job &job);
    SlotState tile_state(const Job &job, QImage *stored_plain);
    QImage render_tile(const Job &job);
    bool store_tile(const Job &job, const QImage &plain, bool rendered);
    // Records the slot's image and emits page_rendered.
    void announce(const Job &job);
    // Extracts the links and text now when no other request waits, or
    // defers them until the queue is empty.
    void extract_when_idle(int page, Poppler::Page *poppler_page);

    // Extracts the links and builds the text model of `page`, once each.
    void extract(int page, Poppler::Page *poppler_page);
    // extract() for one page of `deferred`, which it removes.
    void extract_deferred();

    // Opens the document this thread renders from, the first time.
    void open_document();
    // The lock every use of `document` takes: doc_mutex for the load's own
    // document, none for a copy of this thread's.
    std::unique_lock<std::mutex> lock_document();

    LoadedDocument *loaded;
    const RenderSettings settings;
    const int index;
    // The document this thread renders from (null until its first
    // rendering), `loaded->doc` or own.doc; the thread's alone.
    Poppler::Document *document = nullptr;
    OpenedPdf own;
    // Set by rendering_abandoned when it answers yes, cleared before each
    // rendering; this thread's alone.
    bool gave_way = false;
    // Pages rendered while other requests waited, whose links and text are
    // made once the queue is empty. The render thread's alone.
    std::set<int> deferred;
};
