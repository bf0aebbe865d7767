#include "document/Worker.h"

#include "document/LoadedDocument.h"
#include "document/PageData.h"
#include "document/RenderRequest.h"
#include "document/TextLine.h"
#include "document/fit_render_width.h"
#include "document/invert_colors.h"

#include <poppler-qt5.h>

#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// Poppler's abort callback for renderings: the closure carries the worker.
bool should_abandon_rendering(const QVariant &closure) {
    return static_cast<const Worker *>(closure.value<void *>())->rendering_abandoned();
}

}  // namespace

bool Worker::rendering_abandoned() const {
    if (die.load()) {
        return true;
    }
    const int wanted = loaded->wanted_page.load();
    return wanted >= 0 && wanted != loaded->rendering_page.load();
}

Worker::Worker(LoadedDocument *loaded, const RenderSettings &settings)
    : QThread(nullptr), loaded(loaded), settings(settings) {}

void Worker::PageRelease::operator()(Poppler::Page *page) const {
    std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
    delete page;
}

void Worker::run() {
    for (;;) {
        wait_for_request();
        std::optional<Job> job;
        {
            std::lock_guard<std::mutex> lock(loaded->request_mutex);
            if (die) {
                break;
            }
            job = take_request();
        }
        // collapse can remove the entry whose unit we took before we got the
        // lock (it cannot take that unit back); then there is nothing to do.
        if (!job) {
            continue;
        }
        if (fit_to_page(&*job)) {
            serve(*job);
        }
        loaded->rendering_page.store(-1);
    }
    // Whoever deletes the load waits for this; ThreadSanitizer does not see
    // QThread::wait's own synchronisation. From here on neither the load nor
    // this object may be touched: nothing is connected to QThread::finished,
    // whose emission would read it.
    returned.store(true, std::memory_order_release);
}

void Worker::wait_for_request() {
    // Nothing queued: the links and text of a page rendered while others
    // waited, one page between looks at the queue.
    while (!deferred.empty()) {
        if (loaded->request_semaphore.tryAcquire()) {
            return;
        }
        extract_deferred();
    }
    loaded->request_semaphore.acquire();
}

std::optional<Worker::Job> Worker::take_request() {
    const std::optional<PickedRequest> picked = pick_request(loaded->requests, loaded->center_page);
    if (!picked) {
        return std::nullopt;
    }
    loaded->rendering_page.store(picked->page);
    if (picked->slot == main_view_slot && picked->page == loaded->wanted_page.load()) {
        loaded->wanted_page.store(-1);
    }
    if (picked->pending) {
        // The entry stays queued, and keeps a unit for its other slot.
        loaded->request_semaphore.release();
    }
    return Job{picked->page, picked->slot, picked->width, loaded->rotation.load(), 0.0};
}

bool Worker::fit_to_page(Job *job) {
    // The size may still change once it is read in the background; the GUI
    // thread writes it under the page lock.
    float page_width, page_height;
    {
        PageData &record = loaded->pages[job->page];
        std::lock_guard<std::mutex> lock(record.mutex);
        page_width = record.width;
        page_height = record.height;
    }
    const bool turned = job->rotation % 2 == 1;
    const float wide = turned ? page_height : page_width;
    const float high = turned ? page_width : page_height;
    // Requests arrive within the budget; the rotation may have changed since,
    // and this is where the image is allocated.
    job->width = fit_render_width(job->width, wide, high, settings.max_render_pixels);
    job->points_wide = wide;
    // Nothing to draw at no width; the layout asks again once it has one.
    return job->width > 0;
}

void Worker::serve(const Job &job) {
    OwnedPage page(nullptr, PageRelease{loaded});
    QImage plain;
    const SlotState state = slot_state(job, &plain);
    if (state == SlotState::up_to_date) {
        return;
    }
    const bool rendered = state == SlotState::stale;
    if (rendered) {
        plain = render(job, &page);
        if (plain.isNull()) {
            return;
        }
    }
    if (!store(job, plain, rendered)) {
        return;
    }
    announce(job);
    // Only a cycle that rendered has a Poppler page to extract from; a
    // conversion follows an earlier rendering, which did it already.
    if (page && !die) {
        extract_when_idle(job.page, page.get());
    }
}

Worker::SlotState Worker::slot_state(const Job &job, QImage *stored_plain) {
    PageData &record = loaded->pages[job.page];
    std::lock_guard<std::mutex> lock(record.mutex);
    const ViewSlot slot = job.slot;
    const bool same_size =
        record.img_width[slot] == job.width && record.rotation[slot] == job.rotation;
    // While the record is shown inverted its plain rendering is kept beside
    // the inverted copy; once both are dropped only Poppler can give it again.
    if (!same_size || (record.shown_image(slot).isNull() && record.plain_image(slot).isNull())) {
        return SlotState::stale;
    }
    if (!record.shown_image(slot).isNull()) {
        return SlotState::up_to_date;
    }
    *stored_plain = record.plain_image(slot);
    return SlotState::convert;
}

QImage Worker::render(const Job &job, OwnedPage *page) {
    QImage plain;
    QString label;
    {
        std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
        page->reset(loaded->doc->page(job.page));
        if (*page) {
            // The page exists now; its label costs a look into the
            // catalogue, and the overlay wants it with the image.
            label = (*page)->label();
            const float resolution = float(job.width * 72.0 / job.points_wide);
            plain = (*page)->renderToImage(resolution, resolution, -1, -1, -1, -1,
                                           Poppler::Page::Rotation(job.rotation), nullptr, nullptr,
                                           should_abandon_rendering,
                                           QVariant::fromValue(static_cast<void *>(this)));
        }
    }
    // A stopped rendering is cut short (a null image); the load is being
    // stopped, so nothing of this cycle is kept.
    if (die) {
        return QImage();
    }
    // Given up for the page under the view; the next paint that still wants
    // this page queues it again.
    if (plain.isNull() && rendering_abandoned()) {
        return QImage();
    }
    if (!*page) {
        loaded->report_page_failure("failed to load page ", job.page);
        return QImage();
    }
    loaded->store_label(job.page, label);
    if (plain.isNull()) {
        loaded->report_page_failure("failed to render page ", job.page);
    }
    return plain;
}

Worker::Derived Worker::derive(const QImage &plain, bool inverted, bool with_thumbnail,
                               int rotation) const {
    Derived derived{inverted, QImage(), with_thumbnail, QImage(), QImage()};
    // One pass from the rendering into a new image: no copy to invert.
    if (inverted) {
        derived.inverted_copy = inverted_image(plain, settings.contrast, settings.brightening);
    }
    if (!with_thumbnail) {
        return derived;
    }
    // The plain thumbnail is the scaled rendering itself and is always kept;
    // an inverted one is made only when the record is first shown inverted
    // (here, or by get_page at the first switch).
    derived.thumbnail =
        plain.scaled(settings.thumbnail_size, settings.thumbnail_size, Qt::IgnoreAspectRatio,
                     settings.thumbnail_filter ? Qt::SmoothTransformation : Qt::FastTransformation);
    // Thumbnails are kept across rotations, so they are stored unrotated.
    if (rotation != 0) {
        derived.thumbnail = derived.thumbnail.transformed(
            QTransform().rotate(-90.0 * rotation, Qt::ZAxis), Qt::FastTransformation);
    }
    if (inverted) {
        derived.inverted_thumbnail =
            inverted_image(derived.thumbnail, settings.contrast, settings.brightening);
    }
    return derived;
}

bool Worker::store(const Job &job, const QImage &plain, bool rendered) {
    PageData &record = loaded->pages[job.page];
    const ViewSlot slot = job.slot;
    std::unique_lock<std::mutex> lock(record.mutex);
    // The inverted copy and the thumbnail are made without the page lock,
    // which the paint of this page waits for, in the colour mode the record
    // has now; should a toggle change it meanwhile, they are made again.
    Derived derived;
    for (;;) {
        const bool inverted = record.inverted_colors;
        const bool with_thumbnail = record.shown_thumbnail().isNull();
        lock.unlock();
        derived = derive(plain, inverted, with_thumbnail, job.rotation);
        lock.lock();
        if (record.inverted_colors == inverted) {
            break;
        }
    }
    if (rendered) {
        // An older inverted copy no longer matches the new rendering; in the
        // plain colour mode there is no new one.
        record.plain_image(slot) = plain;
        record.inverted_copy(slot) = std::move(derived.inverted_copy);
        record.img_width[slot] = job.width;
        record.rotation[slot] = std::int8_t(job.rotation);
    } else {
        // collapse may have dropped the slot, or another cycle filled it.
        if (record.img_width[slot] != job.width || record.rotation[slot] != job.rotation ||
            record.plain_image(slot).cacheKey() != plain.cacheKey() ||
            !record.shown_image(slot).isNull()) {
            return false;
        }
        record.inverted_copy(slot) = std::move(derived.inverted_copy);
    }
    if (derived.with_thumbnail && record.shown_thumbnail().isNull()) {
        record.plain_thumbnail() = std::move(derived.thumbnail);
        if (derived.inverted) {
            record.inverted_thumbnail() = std::move(derived.inverted_thumbnail);
        }
    }
    return true;
}

void Worker::announce(const Job &job) {
    {
        std::lock_guard<std::mutex> rendered_lock(loaded->rendered_mutex);
        loaded->rendered_pages[job.slot].insert(job.page);
    }
    if (!die) {
        emit page_rendered(job.page);
    }
}

void Worker::extract_when_idle(int page, Poppler::Page *poppler_page) {
    // Links and text wait until the queue is empty: the next image comes
    // first.
    bool queue_empty;
    {
        std::lock_guard<std::mutex> request_lock(loaded->request_mutex);
        queue_empty = loaded->requests.empty();
    }
    if (queue_empty) {
        extract(page, poppler_page);
    } else {
        deferred.insert(page);
    }
}

void Worker::extract_deferred() {
    const int page = *deferred.begin();
    deferred.erase(deferred.begin());
    // A page whose images were all dropped meanwhile is far from every view;
    // it is rendered and extracted again should it come back.
    {
        std::lock_guard<std::mutex> lock(loaded->rendered_mutex);
        const bool stored =
            std::any_of(std::begin(loaded->rendered_pages), std::end(loaded->rendered_pages),
                        [page](const std::set<int> &pages) { return pages.count(page); });
        if (!stored) {
            return;
        }
    }
    OwnedPage poppler_page(nullptr, PageRelease{loaded});
    {
        std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
        poppler_page.reset(loaded->doc->page(page));
    }
    if (poppler_page) {
        extract(page, poppler_page.get());
    }
}

void Worker::extract(int page, Poppler::Page *poppler_page) {
    PageData &record = loaded->pages[page];
    bool need_links;
    bool need_text;
    {
        std::lock_guard<std::mutex> link_lock(loaded->link_mutex);
        need_links = !record.links;
        need_text = !record.text;
    }
    // Poppler's link extraction takes no abort callback; it is not started
    // once the load is being stopped.
    PageLinks links;
    if (need_links && !die) {
        std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
        links = make_page_links(poppler_page->links());
    }
    PageText text;
    if (need_text && !die) {
        {
            std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
            text = make_page_text(build_page_text(poppler_page, &die));
        }
        // A stopped extraction is incomplete; nobody reads it any more.
        if (die) {
            text.reset();
        }
    }
    // What the GUI thread built meanwhile stays.
    loaded->install_links_and_text(page, std::move(links), std::move(text));
}
