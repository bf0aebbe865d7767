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
#include <iostream>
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

void Worker::run() {
    for (;;) {
        if (deferred.empty()) {
            loaded->request_semaphore.acquire();
        } else if (!loaded->request_semaphore.tryAcquire()) {
            // Nothing queued: the links and text of a page rendered while
            // others waited, one page between looks at the queue.
            extract_deferred();
            continue;
        }
        std::optional<PickedRequest> picked;
        int r;
        {
            std::lock_guard<std::mutex> lock(loaded->request_mutex);
            if (die) {
                break;
            }
            picked = pick_request(loaded->requests, loaded->center_page);
            if (picked) {
                loaded->rendering_page.store(picked->page);
                if (picked->slot == 0 && picked->page == loaded->wanted_page.load()) {
                    loaded->wanted_page.store(-1);
                }
            }
            if (picked && picked->pending) {
                // The entry stays queued, and keeps a unit for its other slot.
                loaded->request_semaphore.release();
            }
            r = loaded->rotation.load();
        }
        // collapse can remove the entry whose unit we took before we got the
        // lock (it cannot take that unit back); then there is nothing to do.
        if (picked) {
            serve(*picked, r);
            loaded->rendering_page.store(-1);
        }
    }
    // Whoever deletes the load waits for this; ThreadSanitizer does not see
    // QThread::wait's own synchronisation. From here on neither the load nor
    // this object may be touched: nothing is connected to QThread::finished,
    // whose emission would read it.
    returned.store(true, std::memory_order_release);
}

void Worker::serve(const PickedRequest &request, const int r) {
    const int n = request.page;
    const int s = request.slot;
    PageData &record = loaded->pages[n];
    // The size may still change once it is read in the background; the GUI
    // thread writes it under the page lock.
    float page_width, page_height;
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        page_width = record.width;
        page_height = record.height;
    }
    // Requests arrive within the budget; the rotation may have changed since,
    // and this is where the image is allocated.
    const int w =
        fit_render_width(request.width, r % 2 == 1 ? page_height : page_width,
                         r % 2 == 1 ? page_width : page_height, settings.max_render_pixels);
    if (w <= 0) {
        // Nothing to draw at no width; the layout asks again once it has one.
        return;
    }

    // Every use of the Poppler page, its deletion included, is under
    // doc_mutex: the GUI thread reads the same document for the outline.
    // Declared before the page lock, so that it goes after it.
    auto release_page = [this](Poppler::Page *p) {
        std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
        delete p;
    };
    std::unique_ptr<Poppler::Page, decltype(release_page)> page(nullptr, release_page);
    std::unique_lock<std::mutex> lock(record.mutex);
    // The non-inverted rendering this cycle stores or converts.
    QImage plain;
    // Poppler's rendering is kept as img_other while the record is shown
    // inverted; without it (the other colour mode was dropped off screen)
    // only Poppler can give it again.
    const bool have_plain = record.inverted_colors && !record.img_other[s].isNull();
    const bool rendered = record.img_width[s] != w || record.rotation[s] != r ||
                          (record.img[s].isNull() && !have_plain);
    if (rendered) {
        lock.unlock();
        QString label;
        {
            std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
            page.reset(loaded->doc->page(n));
            if (page) {
                // The page exists now; its label costs a look into the
                // catalogue, and the overlay wants it with the image.
                label = page->label();
                double points = r % 2 == 1 ? page_height : page_width;
                float resolution = float(w * 72.0 / points);
                plain = page->renderToImage(
                    resolution, resolution, -1, -1, -1, -1, Poppler::Page::Rotation(r), nullptr,
                    nullptr, should_abandon_rendering,
                    QVariant::fromValue(static_cast<void *>(const_cast<Worker *>(this))));
            }
        }
        // A stopped rendering is cut short (a null image); the load is being
        // let go, so nothing of this cycle is kept.
        if (die) {
            return;
        }
        // Given up for the page under the view; the next paint that still
        // wants this page queues it again.
        if (plain.isNull() && rendering_abandoned()) {
            return;
        }
        if (!page) {
            loaded->report_page_failure("failed to load page ", n);
            return;
        }
        loaded->store_label(n, label);
        if (plain.isNull()) {
            loaded->report_page_failure("failed to render page ", n);
            return;
        }
        lock.lock();
    } else if (!record.img[s].isNull()) {
        return;
    } else {
        // The slot matches but a colour toggle swapped in its empty inverted
        // half: convert the stored rendering without Poppler.
        plain = record.img_other[s];
    }

    // The inverted copy and the thumbnail are made without the page lock,
    // which the paint of this page waits for, in the colour mode the record
    // has now; should a toggle change it meanwhile, they are made again.
    for (;;) {
        const bool inverted = record.inverted_colors;
        const bool need_thumbnail = record.thumbnail.isNull();
        lock.unlock();
        // One pass from the rendering into a new image: no copy to invert.
        QImage inverted_copy =
            inverted ? inverted_image(plain, settings.contrast, settings.brightening) : QImage();
        // The first thumbnail, in the record's colour mode. The plain one is
        // the scaled rendering itself and is always kept; an inverted one is
        // made only when the record is first shown inverted (here, or by
        // get_page at the first switch).
        QImage thumbnail, thumbnail_inverted;
        if (need_thumbnail) {
            thumbnail = plain.scaled(
                settings.thumbnail_size, settings.thumbnail_size, Qt::IgnoreAspectRatio,
                settings.thumbnail_filter ? Qt::SmoothTransformation : Qt::FastTransformation);
            // Thumbnails are kept across rotations, so they are stored
            // unrotated.
            if (r != 0) {
                thumbnail = thumbnail.transformed(QTransform().rotate(-90.0 * r, Qt::ZAxis),
                                                  Qt::FastTransformation);
            }
            if (inverted) {
                thumbnail_inverted =
                    inverted_image(thumbnail, settings.contrast, settings.brightening);
            }
        }
        lock.lock();
        if (record.inverted_colors != inverted) {
            continue;
        }
        if (rendered) {
            // An older inverted copy no longer matches the new rendering.
            if (inverted) {
                record.img[s] = std::move(inverted_copy);
                record.img_other[s] = plain;
            } else {
                record.img[s] = plain;
                record.img_other[s] = QImage();
            }
            record.img_width[s] = w;
            record.rotation[s] = std::int8_t(r);
        } else {
            // collapse may have dropped the slot, or another cycle filled it.
            if (record.img_width[s] != w || record.rotation[s] != r ||
                record.img_other[s].cacheKey() != plain.cacheKey() || !record.img[s].isNull()) {
                return;
            }
            record.img[s] = std::move(inverted_copy);
        }
        if (need_thumbnail && record.thumbnail.isNull()) {
            if (inverted) {
                record.thumbnail = std::move(thumbnail_inverted);
                record.thumbnail_other = std::move(thumbnail);
            } else {
                record.thumbnail = std::move(thumbnail);
            }
        }
        break;
    }
    lock.unlock();

    {
        std::lock_guard<std::mutex> rendered_lock(loaded->rendered_mutex);
        loaded->rendered_pages[s].insert(n);
    }
    if (die) {
        return;
    }
    emit page_rendered(n);

    // Only a cycle that rendered has a Poppler page to extract from; a
    // conversion follows an earlier rendering, which did it already.
    if (!page) {
        return;
    }
    // Links and text wait until the queue is empty: the next image comes
    // first.
    bool queue_empty;
    {
        std::lock_guard<std::mutex> request_lock(loaded->request_mutex);
        queue_empty = loaded->requests.empty();
    }
    if (queue_empty) {
        extract(n, page.get());
    } else {
        deferred.insert(n);
    }
}

void Worker::extract_deferred() {
    const int n = *deferred.begin();
    deferred.erase(deferred.begin());
    // A page whose images were all dropped meanwhile is far from every view;
    // it is rendered and extracted again should it come back.
    {
        std::lock_guard<std::mutex> lock(loaded->rendered_mutex);
        const bool stored =
            std::any_of(std::begin(loaded->rendered_pages), std::end(loaded->rendered_pages),
                        [n](const std::set<int> &pages) { return pages.count(n); });
        if (!stored) {
            return;
        }
    }
    auto release_page = [this](Poppler::Page *p) {
        std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
        delete p;
    };
    std::unique_ptr<Poppler::Page, decltype(release_page)> page(nullptr, release_page);
    {
        std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
        page.reset(loaded->doc->page(n));
    }
    if (page) {
        extract(n, page.get());
    }
}

void Worker::extract(int n, Poppler::Page *page) {
    PageData &record = loaded->pages[n];
    bool need_links;
    bool need_text;
    {
        std::lock_guard<std::mutex> link_lock(loaded->link_mutex);
        need_links = !record.links;
        need_text = !record.text;
    }
    // Poppler's link extraction takes no abort callback; it is not started
    // once the load is being let go.
    PageLinks links;
    if (need_links && !die) {
        std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
        links = make_page_links(page->links());
    }
    PageText text;
    if (need_text && !die) {
        {
            std::lock_guard<std::mutex> doc_lock(loaded->doc_mutex);
            text = make_page_text(build_page_text(page, &die));
        }
        // A stopped extraction is incomplete; nobody reads it any more.
        if (die) {
            text.reset();
        }
    }
    // What the GUI thread built meanwhile stays.
    loaded->install_page_extras(n, std::move(links), std::move(text));
}
