#pragma once

#include "document/RenderSettings.h"
#include "document/ViewSlot.h"

#include <QImage>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <set>

struct LoadedDocument;
namespace Poppler {
class Page;
}

// The render thread of one load of a document: serves the queued request
// nearest the centre page, stores the image (and its inverted copy) in the
// page's record, makes the thumbnail once, then extracts links and text once.
// Shares only what LoadedDocument documents, under its locks, and touches
// nothing outside its own load; reads no configuration, only the settings it
// was given.
class Worker : public QThread {
    Q_OBJECT

public:
    Worker(LoadedDocument *loaded, const RenderSettings &settings);

    // The stop flag: set (under request_mutex) to make the thread return.
    // Poppler polls it through the abort callbacks while it renders or
    // extracts text, so that a slow page is abandoned at once.
    std::atomic<bool> die{false};
    // Set as the last thing run() does; after it the thread touches nothing.
    std::atomic<bool> returned{false};

    // Whether the rendering in progress should give way: the load is being
    // stopped, or the page under the view waits behind another page. Polled
    // by Poppler from this thread.
    bool rendering_abandoned() const;

signals:
    void page_rendered(int page);

protected:
    void run() override;

private:
    // Deletes a Poppler page under doc_mutex, as every use of the document.
    struct PageRelease {
        LoadedDocument *loaded;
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
        // The page's width in points at `rotation`.
        double points_wide;
    };

    // What a slot's record needs for a job, decided under the page lock.
    enum class SlotState {
        up_to_date,
        // Same width and rotation, but a colour toggle swapped in an empty
        // inverted half: made from the stored rendering, without Poppler.
        convert,
        stale,
    };

    // The images a job derives from the plain rendering, made without the
    // page lock.
    struct Derived {
        bool inverted;
        QImage inverted_copy;
        bool with_thumbnail;
        QImage thumbnail;
        QImage inverted_thumbnail;
    };

    // The steps of one cycle of run(), in order.

    // Returns once a unit of request_semaphore is taken; while nothing is
    // queued, extracts the deferred pages one at a time between looks.
    void wait_for_request();
    // Takes the next request off the queue; nothing when collapse removed it
    // first. Called with request_mutex held.
    std::optional<Job> take_request();
    // Fits the job's width to the page's size and the pixel budget at its
    // rotation; false when nothing is left to draw.
    bool fit_to_page(Job *job);
    void serve(const Job &job);
    SlotState slot_state(const Job &job, QImage *stored_plain);
    // Renders the page with Poppler, keeping the page in *page for the
    // extraction; a null image when there is nothing to store (reported
    // where it is a failure).
    QImage render(const Job &job, OwnedPage *page);
    Derived derive(const QImage &plain, bool inverted, bool with_thumbnail, int rotation) const;
    // Stores the plain image and what derive makes of it in the record's
    // current colour mode; false when the record no longer wants them.
    bool store(const Job &job, const QImage &plain, bool rendered);
    // Records the slot's image and emits page_rendered.
    void announce(const Job &job);
    // Extracts the links and text now when no other request waits, or
    // defers them until the queue is empty.
    void extract_when_idle(int page, Poppler::Page *poppler_page);

    // Extracts the links and builds the text model of `page`, once each.
    void extract(int page, Poppler::Page *poppler_page);
    // extract() for one page of `deferred`, which it removes.
    void extract_deferred();

    LoadedDocument *loaded;
    const RenderSettings settings;
    // Pages rendered while other requests waited, whose links and text are
    // made once the queue is empty. The render thread's alone.
    std::set<int> deferred;
};
