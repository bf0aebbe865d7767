#include "document/Worker.h"

#include "document/LoadedDocument.h"
#include "document/PageData.h"
#include "document/RenderRequest.h"
#include "document/ResourceManager.h"
#include "document/TextLine.h"
#include "document/fit_render_width.h"
#include "document/invert_colors.h"

#include <poppler-qt5.h>

#include <QFile>
#include <QTransform>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Poppler's abort callback for renderings: the closure carries the worker.
bool should_abandon_rendering(const QVariant &closure) {
    return static_cast<Worker *>(closure.value<void *>())->rendering_abandoned();
}

// Whether two open files are the same file with the same contents as far as
// the system tells: a copy of the document opened later must show what the
// load's shows.
bool same_file(QFile &a, QFile &b) {
    struct stat sa, sb;
    if (fstat(a.handle(), &sa) != 0 || fstat(b.handle(), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_size == sb.st_size &&
           sa.st_mtim.tv_sec == sb.st_mtim.tv_sec && sa.st_mtim.tv_nsec == sb.st_mtim.tv_nsec;
}

// Above this many pixels a point, tiles are drawn by Poppler's QPainter
// backend: Splash leaves out glyphs larger than several thousand pixels (at
// 400 pixels a point it already fails to allocate some, at 1667 a page keeps
// no text at all), and up to here even a 72-point heading stays below that.
constexpr double splash_scale_limit = 64;

}  // namespace

bool Worker::rendering_abandoned() {
    if (die.load() || tile_dropped.load()) {
        gave_way = true;
        return true;
    }
    // The threads first, then the wanted page: a thread that takes the
    // wanted page clears it before it says which page it serves, so a thread
    // seen serving it is never paired with that page still waiting.
    const int started = loaded->started_workers.load();
    std::vector<int> serving(started);
    for (int k = 0; k < started; ++k) {
        serving[k] = loaded->workers[k]->serving_page.load();
    }
    const int wanted = loaded->wanted_page.load();
    if (wanted < 0) {
        return false;
    }
    if (gives_way(wanted, serving, index)) {
        gave_way = true;
    }
    return gave_way;
}

Worker::Worker(LoadedDocument *loaded, const RenderSettings &settings, int index)
    : QThread(nullptr), loaded(loaded), settings(settings), index(index) {}

Worker::~Worker() = default;

void Worker::PageRelease::operator()(Poppler::Page *page) const {
    std::unique_lock<std::mutex> doc_lock = worker->lock_document();
    delete page;
}

void Worker::run() {
    std::unique_lock<std::mutex> lock(loaded->request_mutex);
    for (;;) {
        serving_page.store(-1);
        const std::optional<Job> job = next_request(lock);
        if (!job) {
            break;
        }
        lock.unlock();
        Job fitted = *job;
        if (fit_to_page(&fitted)) {
            serve(fitted);
        }
        lock.lock();
        if (index == 0 && !loaded->first_request_served) {
            loaded->first_request_served = true;
            loaded->wake_workers();
        }
    }
    lock.unlock();
    // Closed here, not by whoever deletes the load: a long document's copy
    // takes a while to take apart.
    own = OpenedPdf();
    document = nullptr;
    // Whoever deletes the load waits for this; ThreadSanitizer does not see
    // QThread::wait's own synchronisation. From here on neither the load nor
    // this object may be touched: nothing is connected to QThread::finished,
    // whose emission would read it.
    returned.store(true, std::memory_order_release);
}

std::optional<Worker::Job> Worker::next_request(std::unique_lock<std::mutex> &lock) {
    for (;;) {
        if (die) {
            return std::nullopt;
        }
        if (std::optional<Job> job = take_request()) {
            return job;
        }
        if (deferred.empty()) {
            loaded->request_ready.wait(lock);
            continue;
        }
        // Nothing to take: the links and text of a page rendered while
        // others waited, one page between looks at the queue.
        lock.unlock();
        extract_deferred();
        lock.lock();
    }
}

std::optional<Worker::Job> Worker::take_request() {
    // What the other threads serve is not taken twice.
    std::vector<SlotInProgress> in_progress;
    const int started = loaded->started_workers.load();
    for (int k = 0; k < started; ++k) {
        const Worker &other = *loaded->workers[k];
        if (k != index && other.serving_page.load() >= 0) {
            in_progress.emplace_back(other.serving_page.load(), other.serving_slot,
                                     other.serving_tile);
        }
    }
    const std::optional<PickedRequest> picked =
        pick_request(loaded->requests, loaded->center_page, in_progress);
    if (!picked) {
        return std::nullopt;
    }
    // Cleared before serving_page says so (see rendering_abandoned).
    if (picked->slot == main_view_slot && picked->page == loaded->wanted_page.load()) {
        loaded->wanted_page.store(-1);
    }
    serving_page.store(picked->page);
    serving_slot = picked->slot;
    serving_tile = picked->tile;
    tile_dropped.store(false);
    // One wake per queued request may have gone to this thread while more
    // wait; the next free thread looks too.
    if (!loaded->requests.empty()) {
        loaded->request_ready.notify_one();
    }
    const int rotation = picked->tile ? picked->tile->rotation : loaded->rotation.load();
    return Job{picked->page, picked->slot, picked->width, rotation, 0.0, 0.0, picked->tile};
}

void Worker::open_document() {
    if (document) {
        return;
    }
    if (index > 0) {
        // From the load's own bytes when it was read into memory; otherwise
        // from the file, if it is still the one the load opened.
        OpenedPdf opened = open_pdf(loaded->file, loaded->password, loaded->data);
        const bool same_version =
            !loaded->data.isNull() ||
            (loaded->source && opened.source && same_file(*opened.source, *loaded->source));
        if (opened.doc && !opened.doc->isLocked() && same_version &&
            opened.doc->numPages() == loaded->page_count) {
            ResourceManager::set_render_hints(opened.doc.get());
            own = std::move(opened);
            document = own.doc.get();
            return;
        }
    }
    document = loaded->doc;
}

std::unique_lock<std::mutex> Worker::lock_document() {
    if (document && document == own.doc.get()) {
        return std::unique_lock<std::mutex>();
    }
    return std::unique_lock<std::mutex>(loaded->doc_mutex);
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
    job->points_wide = wide;
    job->points_high = high;
    if (job->tile) {
        return job->width > 0 && wide > 0 && high > 0;
    }
    // Requests arrive within the budget; the rotation may have changed since,
    // and this is where the image is allocated.
    job->width = fit_render_width(job->width, wide, high, settings.max_render_pixels);
    // Nothing to draw at no width; the layout asks again once it has one.
    return job->width > 0;
}

void Worker::serve(const Job &job) {
    if (job.tile) {
        serve_tile(job);
        return;
    }
    OwnedPage page(nullptr, PageRelease{this});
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
    open_document();
    gave_way = false;
    {
        std::unique_lock<std::mutex> doc_lock = lock_document();
        page->reset(document->page(job.page));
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
    // Given up for the page under the view (what Poppler drew until then is
    // not the page); the next paint that still wants this page queues it
    // again.
    if (gave_way) {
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

Worker::Derived Worker::derive(const RenderSettings &settings, const QImage &plain, bool inverted,
                               bool with_thumbnail, int rotation) {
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
        derived = derive(settings, plain, inverted, with_thumbnail, job.rotation);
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

void Worker::serve_tile(const Job &job) {
    QImage plain;
    const SlotState state = tile_state(job, &plain);
    if (state == SlotState::up_to_date) {
        return;
    }
    const bool rendered = state == SlotState::stale;
    if (rendered) {
        plain = render_tile(job);
        if (plain.isNull()) {
            return;
        }
    }
    if (store_tile(job, plain, rendered)) {
        announce(job);
    }
}

Worker::SlotState Worker::tile_state(const Job &job, QImage *stored_plain) {
    PageData &record = loaded->pages[job.page];
    std::lock_guard<std::mutex> lock(record.mutex);
    // The view has moved on from it: nothing to render.
    const std::vector<TileKey> &wanted = record.tiles_wanted[job.slot];
    if (std::find(wanted.begin(), wanted.end(), *job.tile) == wanted.end()) {
        return SlotState::up_to_date;
    }
    PageTile *tile = record.find_tile(job.slot, *job.tile);
    if (tile == nullptr ||
        (record.shown_image(*tile).isNull() && record.plain_image(*tile).isNull())) {
        return SlotState::stale;
    }
    if (!record.shown_image(*tile).isNull()) {
        return SlotState::up_to_date;
    }
    *stored_plain = record.plain_image(*tile);
    return SlotState::convert;
}

QImage Worker::render_tile(const Job &job) {
    const TileKey &key = *job.tile;
    const double resolution = job.width * 72.0 / job.points_wide;
    // The height Poppler gives the whole page at this resolution.
    const long long page_height = std::llround(std::ceil(job.points_high * resolution / 72.0));
    const long long x = (long long)key.column * tile_size;
    const long long y = (long long)key.row * tile_size;
    const int w = int(std::min<long long>(tile_size, job.width - x));
    const int h = int(std::min<long long>(tile_size, page_height - y));
    if (w <= 0 || h <= 0 || x > INT_MAX || y > INT_MAX) {
        return QImage();
    }
    open_document();
    gave_way = false;
    QImage plain;
    bool created = false;
    {
        std::unique_lock<std::mutex> doc_lock = lock_document();
        std::unique_ptr<Poppler::Page> page(document->page(job.page));
        if (page) {
            created = true;
            // Splash draws no glyph several thousand pixels high (it
            // rasterises whole glyphs); Qt's painter draws them as paths.
            const bool huge = resolution / 72.0 > splash_scale_limit;
            if (huge) {
                document->setRenderBackend(Poppler::Document::QPainterBackend);
            }
            plain = page->renderToImage(resolution, resolution, int(x), int(y), w, h,
                                        Poppler::Page::Rotation(job.rotation), nullptr, nullptr,
                                        should_abandon_rendering,
                                        QVariant::fromValue(static_cast<void *>(this)));
            if (huge) {
                document->setRenderBackend(Poppler::Document::SplashBackend);
            }
        }
    }
    // Stopped, given way or left the view: what Poppler drew is not the tile.
    if (die || gave_way) {
        return QImage();
    }
    if (!created) {
        loaded->report_page_failure("failed to load page ", job.page);
    } else if (plain.isNull()) {
        loaded->report_page_failure("failed to render page ", job.page);
    }
    return plain;
}

bool Worker::store_tile(const Job &job, const QImage &plain, bool rendered) {
    PageData &record = loaded->pages[job.page];
    const ViewSlot slot = job.slot;
    std::unique_lock<std::mutex> lock(record.mutex);
    // Inverted without the page lock, in the colour mode the record has now,
    // as store() does.
    QImage inverted_copy;
    for (;;) {
        const bool inverted = record.inverted_colors;
        lock.unlock();
        inverted_copy =
            inverted ? derive(settings, plain, true, false, job.rotation).inverted_copy : QImage();
        lock.lock();
        if (record.inverted_colors == inverted) {
            break;
        }
    }
    // The view may have moved or zoomed on, or collapse dropped the page.
    const std::vector<TileKey> &wanted = record.tiles_wanted[slot];
    if (std::find(wanted.begin(), wanted.end(), *job.tile) == wanted.end()) {
        return false;
    }
    PageTile *tile = record.find_tile(slot, *job.tile);
    if (rendered) {
        if (tile == nullptr) {
            record.tiles[slot].push_back(PageTile{*job.tile, QImage(), QImage()});
            tile = &record.tiles[slot].back();
        }
        record.plain_image(*tile) = plain;
        record.inverted_copy(*tile) = std::move(inverted_copy);
    } else {
        if (tile == nullptr || record.plain_image(*tile).cacheKey() != plain.cacheKey() ||
            !record.shown_image(*tile).isNull()) {
            return false;
        }
        record.inverted_copy(*tile) = std::move(inverted_copy);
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
    open_document();
    OwnedPage poppler_page(nullptr, PageRelease{this});
    {
        std::unique_lock<std::mutex> doc_lock = lock_document();
        poppler_page.reset(document->page(page));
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
        std::unique_lock<std::mutex> doc_lock = lock_document();
        links = make_page_links(poppler_page->links());
    }
    PageText text;
    if (need_text && !die) {
        {
            std::unique_lock<std::mutex> doc_lock = lock_document();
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
