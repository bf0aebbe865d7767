#include "document/ResourceManager.h"

#include "document/DocumentOpener.h"
#include "document/LoadedDocument.h"
#include "document/PageData.h"
#include "document/PendingRenders.h"
#include "document/TextLine.h"
#include "document/Worker.h"
#include "document/fit_render_width.h"
#include "document/invert_colors.h"
#include "document/open_pdf.h"

#include <poppler-qt5.h>

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>

namespace {

// A4 in points, for a document none of whose pages Poppler can create.
constexpr float fallback_width = 595.0f;
constexpr float fallback_height = 842.0f;

// How long the window's end waits for a render thread that does not stop at
// once (Poppler does not poll the stop flag everywhere).
constexpr int exit_grace_ms = 250;

// Slots come from callers as numbers; a bad one is answered with nothing.
bool is_view_slot(ViewSlot slot) {
    return slot >= 0 && slot < view_slot_count;
}

}  // namespace

ResourceManager::ResourceManager(const QString &file, const RenderSettings &settings,
                                 int first_page)
    : settings(settings), file(file), first_page(first_page), cur_jump(jumps.end()) {
    OpenedDocument opened = open_document(file, {QByteArray()}, first_page);
    install(opened);
}

ResourceManager::ResourceManager(OpenedDocument &opened, const RenderSettings &settings,
                                 int first_page)
    : settings(settings), file(opened.file), first_page(first_page), cur_jump(jumps.end()) {
    install(opened);
}

ResourceManager::~ResourceManager() {
    opener.reset();
    done_opener.reset();
    if (model_reader) {
        model_reader->stop();
        model_reader->wait(exit_grace_ms);
    }
    if (size_reader) {
        size_reader->stop();
        size_reader->wait(exit_grace_ms);
    }
    if (outline_reader) {
        outline_reader->stop();
        outline_reader->wait(exit_grace_ms);
    }
    shutdown(false);
    // Most pages stop within milliseconds; one that does not is left to run
    // until the process ends.
    LoadedDocument::reap(exit_grace_ms);
}

void ResourceManager::load(const QString &new_file, const QByteArray &new_password) {
    replace(new_file, {new_password});
}

namespace {

QList<QByteArray> typed_passwords(const QString &text) {
    QList<QByteArray> passwords{text.toLatin1()};
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        passwords << text.toUtf8();
    }
    return passwords;
}

}  // namespace

void ResourceManager::load_with_password(const QString &new_file, const QString &text) {
    replace(new_file, typed_passwords(text));
}

void ResourceManager::load_in_background(const QString &new_file, const QString &text) {
    next_open = PendingOpen{new_file, typed_passwords(text)};
    // One open at a time: the one in progress is given up, and only the
    // latest request is opened after it.
    if (opener) {
        opener->stop();
        return;
    }
    start_next_open();
}

bool ResourceManager::is_loading() const {
    return opener != nullptr || next_open.has_value();
}

void ResourceManager::start_next_open() {
    if (!next_open) {
        return;
    }
    const PendingOpen request = std::move(*next_open);
    next_open.reset();
    const int centre = open_centre(request.file);
    opener = std::make_unique<DocumentOpener>(
        request.file, request.passwords, centre, renders_for_reload(request.file, centre),
        [this](OpenedDocument &opened) { finish_open(opened); },
        [this] {
            // Called from the opener's own timer: it is deleted later.
            done_opener = std::move(opener);
            start_next_open();
        });
}

FirstRenders ResourceManager::renders_for_reload(const QString &new_file, int centre) {
    FirstRenders renders;
    renders.rotation = rotation.load();
    renders.inverted = inverted_colors;
    renders.settings = settings;
    // Only the page shown of the same file, at the widths its slots hold it
    // at: a page whose size changed in the new version is laid out anew,
    // and the first paint asks for what it needs.
    if (!loaded || loaded->file != new_file || centre < 0 || centre >= loaded->page_count) {
        return renders;
    }
    PageData &record = loaded->pages[centre];
    std::lock_guard<std::mutex> lock(record.mutex);
    const bool turned = renders.rotation % 2 == 1;
    const float wide = turned ? record.height : record.width;
    const float high = turned ? record.width : record.height;
    for (int k = 0; k < view_slot_count; ++k) {
        const ViewSlot slot = ViewSlot(k);
        const int width = record.img_width[slot];
        if (width <= 0 || record.rotation[slot] != renders.rotation) {
            continue;
        }
        renders.pages.push_back({centre, slot, [width, wide, high](float w, float h) {
                                     return w == wide && h == high ? width : 0;
                                 }});
    }
    return renders;
}

int ResourceManager::open_centre(const QString &new_file) {
    if (!loaded || loaded->file != new_file) {
        return first_page;
    }
    if (loaded->page_count > 0) {
        std::lock_guard<std::mutex> lock(loaded->request_mutex);
        return loaded->center_page;
    }
    // A load without pages kept the place of the one before it.
    return previous_centre >= 0 ? previous_centre : first_page;
}

void ResourceManager::finish_open(OpenedDocument &opened) {
    // Called from the opener's own timer: it is deleted later.
    done_opener = std::move(opener);
    // A newer request came while this one was opened.
    if (next_open) {
        start_next_open();
        return;
    }
    // A file caught half written, replaced by something else or gone: the
    // last good document stays, and the next reload tries again.
    if (!opened.failure.isEmpty() && loaded && loaded->page_count > 0 &&
        loaded->file == opened.file) {
        emit reload_failed(opened.file, opened.failure);
        return;
    }
    shutdown(loaded && loaded->file == opened.file);
    install(opened);
    if (loaded->page_count > 0) {
        previous_images.clear();
        previous_centre = -1;
    }
    emit document_replaced();
}

void ResourceManager::replace(const QString &new_file, const QList<QByteArray> &passwords) {
    // Whatever is being opened in the background is overtaken by this.
    opener.reset();
    next_open.reset();
    OpenedDocument opened = open_document(new_file, passwords, open_centre(new_file));
    // Only a reload of the same file shows its old pages meanwhile.
    shutdown(loaded && loaded->file == new_file);
    install(opened);
    // A load without pages keeps them for the next one.
    if (loaded->page_count > 0) {
        previous_images.clear();
        previous_centre = -1;
    }
}

void ResourceManager::place_previous_images() {
    // Before any request of this load exists the worker does not look at
    // the records; the locks are for form's sake.
    for (const PreviousImage &image : previous_images) {
        if (image.page >= loaded->page_count) {
            continue;
        }
        PageData &record = loaded->pages[image.page];
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            record.inverted_colors = image.inverted_colors;
            record.plain_image(image.slot) = image.plain;
            record.inverted_copy(image.slot) = image.inverted;
            record.rotation[image.slot] = image.rotation;
            // img_width stays 0: stale whatever its size, so the page is
            // rendered anew and the old image is drawn scaled meanwhile.
        }
        std::lock_guard<std::mutex> lock(loaded->rendered_mutex);
        loaded->rendered_pages[image.slot].insert(image.page);
    }
}

void ResourceManager::place_rendered_pages(std::vector<OpenedDocument::Rendered> &pages) {
    // As the render thread stores a rendering, under the same locks.
    for (OpenedDocument::Rendered &rendered : pages) {
        if (rendered.page < 0 || rendered.page >= loaded->page_count ||
            !is_view_slot(rendered.slot)) {
            continue;
        }
        PageData &record = loaded->pages[rendered.page];
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            // What the render thread stored is at least as recent; an image
            // of the last load (width 0) is only a fallback.
            if (record.img_width[rendered.slot] > 0) {
                continue;
            }
            if (record.inverted_colors != rendered.inverted) {
                // The old images of the other slots are in the other colour
                // mode, which the record can no longer tell.
                for (int k = 0; k < view_slot_count; ++k) {
                    record.drop_images(ViewSlot(k));
                }
                record.inverted_colors = rendered.inverted;
            }
            const ViewSlot slot = rendered.slot;
            record.plain_image(slot) = std::move(rendered.plain);
            record.inverted_copy(slot) = std::move(rendered.inverted_copy);
            record.img_width[slot] = rendered.width;
            record.rotation[slot] = std::int8_t(rendered.rotation);
            if (record.shown_thumbnail().isNull()) {
                record.plain_thumbnail() = std::move(rendered.thumbnail);
                record.inverted_thumbnail() = std::move(rendered.inverted_thumbnail);
            }
        }
        {
            std::lock_guard<std::mutex> lock(loaded->rendered_mutex);
            loaded->rendered_pages[rendered.slot].insert(rendered.page);
        }
        loaded->store_label(rendered.page, rendered.label);
    }
}

bool ResourceManager::queue_previous_centre() {
    const int centre = previous_centre;
    if (centre < 0 || centre >= loaded->page_count || !size_read[centre]) {
        return false;
    }
    const PageData &record = loaded->pages[centre];
    bool queued = false;
    for (const PreviousImage &image : previous_images) {
        if (image.page == centre && image.width > 0 && image.page_width == record.width &&
            image.page_height == record.height && image.rotation == rotation.load()) {
            if (!queued) {
                std::lock_guard<std::mutex> lock(loaded->request_mutex);
                loaded->center_page = centre;
            }
            queued = true;
            // On its way from the opener, which renders it from the document.
            if (worker_start_deferred) {
                continue;
            }
            enqueue(centre, image.width, image.slot);
        }
    }
    return queued;
}

int ResourceManager::render_threads_left() {
    // The openers and the page size, outline and model readers use Poppler
    // as well.
    return LoadedDocument::reap(0) + PageSizeReader::threads_left() +
           OutlineReader::threads_left() + PageModelReader::threads_left() +
           DocumentOpener::threads_left() + PendingRenders::threads_left();
}

void ResourceManager::set_render_hints(Poppler::Document *doc) {
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    doc->setRenderHint(Poppler::Document::TextHinting, true);
    doc->setRenderHint(Poppler::Document::TextSlightHinting, true);
    doc->setRenderHint(Poppler::Document::ThinLineSolid, true);
}

void ResourceManager::install(OpenedDocument &opened) {
    file = opened.file;
    password = opened.pdf.password;

    loaded = new LoadedDocument(settings, rotation.load());
    loaded->file = file;
    // The pages drawn as tiles were those of the load before.
    for (int slot = 0; slot < view_slot_count; ++slot) {
        tiled_pages[slot].clear();
        tiles_asked[slot].clear();
    }
    // Emitted on the render threads; the manager lives on the GUI thread, so
    // the forwarded signal arrives there, queued.
    for (const auto &worker : loaded->workers) {
        connect(worker.get(), &Worker::page_rendered, this, &ResourceManager::page_rendered);
    }
    // The opener still renders from the document: the render threads start
    // once its pages are in.
    worker_start_deferred = opened.pending && opened.pending_reads_document;
    if (!worker_start_deferred) {
        loaded->start_first_worker();
    }

    loaded->source = std::move(opened.pdf.source);
    loaded->data = opened.pdf.data;
    loaded->memory = std::move(opened.pdf.memory);
    Poppler::Document *doc = opened.pdf.doc.release();
    loaded->password = password;
    loaded->doc = doc;

    if (!doc || doc->isLocked()) {
        return;
    }

    // No request exists yet, so the worker does not look at any of this.
    const int page_count = opened.page_count;
    PageData *pages = new PageData[page_count];
    loaded->pages = pages;
    loaded->page_count = page_count;
    place_previous_images();

    size_read.assign(page_count, 0);
    const quint64 this_load = ++load_number;
    // Only the sizes the first view needs were read with the document:
    // Poppler builds every page's dictionary to give its size, a good part
    // of a second for a long book. The rest come from a document of their
    // own, nearest the view first.
    for (const OpenedDocument::Size &size : opened.sizes) {
        if (size.page < 0 || size.page >= page_count) {
            continue;
        }
        if (size.width == 0 && size.height == 0) {
            loaded->report_page_failure("failed to load page ", size.page);
        }
        pages[size.page].width = size.width;
        pages[size.page].height = size.height;
        size_read[size.page] = 1;
    }
    // The page that was on screen, if its size is the same, is rendered
    // while the other sizes are read.
    queue_previous_centre();
    const int centre = first_view_page();
    std::vector<int> later;
    later.reserve(page_count);
    for (int d = 0; d < page_count; ++d) {
        for (int i : {centre + d, centre - d}) {
            if (i >= 0 && i < page_count && (d > 0 || i == centre + d) && !size_read[i]) {
                later.push_back(i);
            }
        }
        if (centre - d < 0 && centre + d >= page_count) {
            break;
        }
    }
    fill_page_sizes();
    if (!later.empty()) {
        size_reader = std::make_unique<PageSizeReader>(
            file, password, page_count, std::move(later),
            [this, this_load](const std::vector<PageSizeReader::Size> &batch) {
                install_page_sizes(this_load, batch);
            },
            loaded->data);
    }
    model_reader = std::make_unique<PageModelReader>(
        file, password, page_count,
        [this, this_load](const std::vector<PageModelReader::Model> &models) {
            install_models(this_load, models);
        },
        [this, this_load](const std::vector<PageModelReader::Model> &labels) {
            install_labels(this_load, labels);
        },
        [this, this_load](const PageModelReader::Found &found) {
            if (this_load == load_number) {
                emit page_label_found(found.label, found.page);
            }
        },
        loaded->data);
    // The pages rendered for the first view come through the event loop.
    if (opened.pending) {
        pending_renders = opened.pending;
        pending_renders->receive(this,
                                 [this, this_load](std::vector<OpenedDocument::Rendered> &pages) {
                                     if (this_load != load_number || !loaded) {
                                         return;
                                     }
                                     take_pending_renders(pages);
                                     for (const OpenedDocument::Rendered &rendered : pages) {
                                         emit page_rendered(rendered.page);
                                     }
                                 });
    }
}

void ResourceManager::place_arrived_renders() {
    if (!pending_renders || !loaded) {
        return;
    }
    std::optional<std::vector<OpenedDocument::Rendered>> pages = pending_renders->take_if_ready();
    if (pages) {
        take_pending_renders(*pages);
    }
}

void ResourceManager::take_pending_renders(std::vector<OpenedDocument::Rendered> &pages) {
    pending_renders.reset();
    place_rendered_pages(pages);
    request_rendered_models(pages);
    if (worker_start_deferred) {
        worker_start_deferred = false;
        loaded->start_first_worker();
    }
}

void ResourceManager::request_rendered_models(const std::vector<OpenedDocument::Rendered> &pages) {
    // The render thread would have built their links and text after them.
    for (const OpenedDocument::Rendered &rendered : pages) {
        if (model_reader && rendered.page >= 0 && rendered.page < loaded->page_count) {
            model_reader->request(rendered.page);
        }
    }
}

int ResourceManager::first_view_page() const {
    const int count = loaded->page_count;
    int page = previous_centre;
    if (page < 0) {
        page = first_page;
    }
    return std::max(0, std::min(page, count - 1));
}

void ResourceManager::set_image_budget(ViewSlot slot, qint64 bytes, int shown_first, int shown_last,
                                       int keep_first, int keep_last) {
    if (is_view_slot(slot)) {
        image_budget[slot] = {bytes, shown_first, shown_last, keep_first, keep_last};
    }
}

qint64 ResourceManager::image_bytes(ViewSlot slot) {
    if (!is_view_slot(slot) || !loaded) {
        return 0;
    }
    qint64 bytes = 0;
    std::lock_guard<std::mutex> lock(loaded->rendered_mutex);
    for (int p : loaded->rendered_pages[slot]) {
        PageData &record = loaded->pages[p];
        std::lock_guard<std::mutex> page_lock(record.mutex);
        bytes += record.image_bytes(slot);
    }
    return bytes;
}

bool ResourceManager::is_page_size_known(int page) const {
    return page >= 0 && page < int(size_read.size()) && size_read[page];
}

void ResourceManager::fill_page_sizes() {
    const int page_count = loaded->page_count;
    PageData *pages = loaded->pages;
    // A page without a usable size takes its nearest neighbour's (the one
    // before on a tie), so the layouts never divide by zero and the aspect
    // extremes stay those of the pages that could be read.
    auto usable = [&](int i) {
        const float w = pages[i].width;
        const float h = pages[i].height;
        // A box too large for a float comes out infinite.
        return size_read[i] && std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0;
    };
    std::vector<int> nearest(page_count, -1);
    int previous = -1;
    for (int i = 0; i < page_count; ++i) {
        if (usable(i)) {
            previous = i;
        }
        nearest[i] = previous;
    }
    int next = -1;
    for (int i = page_count - 1; i >= 0; --i) {
        if (usable(i)) {
            next = i;
            continue;
        }
        if (next >= 0 && (nearest[i] < 0 || next - i < i - nearest[i])) {
            nearest[i] = next;
        }
    }
    float max_aspect = FLT_MIN;
    float min_aspect = FLT_MAX;
    for (int i = 0; i < page_count; ++i) {
        PageData &record = pages[i];
        if (nearest[i] != i) {
            const float w = nearest[i] >= 0 ? pages[nearest[i]].width : fallback_width;
            const float h = nearest[i] >= 0 ? pages[nearest[i]].height : fallback_height;
            if (record.width != w || record.height != h) {
                // The render thread reads the size under the page lock.
                std::lock_guard<std::mutex> lock(record.mutex);
                record.width = w;
                record.height = h;
            }
        }
        const float aspect = record.width / record.height;
        min_aspect = std::min(min_aspect, aspect);
        max_aspect = std::max(max_aspect, aspect);
    }
    if (page_count > 0) {
        loaded->min_aspect = min_aspect;
        loaded->max_aspect = max_aspect;
    }
}

void ResourceManager::install_page_sizes(quint64 load,
                                         const std::vector<PageSizeReader::Size> &batch) {
    if (load != load_number || !loaded) {
        return;
    }
    bool changed = false;
    for (const PageSizeReader::Size &size : batch) {
        if (size.page < 0 || size.page >= loaded->page_count || size_read[size.page]) {
            continue;
        }
        PageData &record = loaded->pages[size.page];
        if (size.width == 0 && size.height == 0) {
            loaded->report_page_failure("failed to load page ", size.page);
        }
        changed = changed || record.width != size.width || record.height != size.height;
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            record.width = size.width;
            record.height = size.height;
        }
        size_read[size.page] = 1;
    }
    fill_page_sizes();
    if (changed) {
        emit page_sizes_changed();
    }
}

void ResourceManager::shutdown(bool keep_images) {
    if (pending_renders) {
        pending_renders->cancel();
        // Its render threads never started: the document goes to the
        // rendering thread, which deletes it once it has stopped reading it.
        if (worker_start_deferred && loaded) {
            OpenedPdf held;
            held.doc.reset(loaded->doc);
            loaded->doc = nullptr;
            held.source = std::move(loaded->source);
            held.data = loaded->data;
            held.memory = std::move(loaded->memory);
            pending_renders->adopt(std::move(held));
        }
        pending_renders.reset();
    }
    worker_start_deferred = false;
    // Stopped, not waited for: they return at their next page.
    size_reader.reset();
    model_reader.reset();
    size_read.clear();
    // An outline read for the old load is abandoned the same way.
    outline_reader.reset();
    outline.clear();
    outline_started = false;
    outline_ready = false;
    LoadedDocument *old = loaded;
    loaded = nullptr;
    if (!old) {
        return;
    }
    old->stop();
    // Whatever the old thread still finishes is of no interest here.
    for (const auto &worker : old->workers) {
        disconnect(worker.get(), nullptr, this, nullptr);
    }
    if (!keep_images) {
        previous_images.clear();
        previous_centre = -1;
    } else if (old->page_count > 0) {
        // A load without pages leaves the images of the one before it.
        previous_images.clear();
        {
            std::lock_guard<std::mutex> lock(old->request_mutex);
            previous_centre = old->center_page;
        }
        std::lock_guard<std::mutex> lock(old->rendered_mutex);
        for (int k = 0; k < view_slot_count; ++k) {
            const ViewSlot slot = ViewSlot(k);
            for (int p : old->rendered_pages[slot]) {
                PageData &record = old->pages[p];
                std::lock_guard<std::mutex> page_lock(record.mutex);
                if (!record.plain_image(slot).isNull() || !record.inverted_copy(slot).isNull()) {
                    previous_images.push_back({p, slot, record.plain_image(slot),
                                               record.inverted_copy(slot), record.rotation[slot],
                                               record.inverted_colors, record.img_width[slot],
                                               record.width, record.height});
                }
            }
        }
    }
    LoadedDocument::abandon(old);
}

QString ResourceManager::get_shown_file() const {
    return loaded ? loaded->file : file;
}

int ResourceManager::get_page_count() const {
    return loaded->page_count;
}

bool ResourceManager::is_valid() const {
    return loaded->doc != nullptr;
}

bool ResourceManager::is_locked() const {
    return loaded->doc && loaded->doc->isLocked();
}

PageData *ResourceManager::get_page(int page, int width, ViewSlot slot) {
    if (page < 0 || page >= loaded->page_count || !is_view_slot(slot)) {
        return nullptr;
    }
    // Zoom asks for any size; what is queued, and so what freshness is
    // measured against, stays within the pixel budget.
    width = fit_render_width(width, get_page_width(page), get_page_height(page),
                             settings.max_render_pixels);
    PageData &record = loaded->pages[page];
    record.mutex.lock();
    const bool swapped = match_colors(record);
    bool fresh = !record.shown_image(slot).isNull() && record.img_width[slot] == width &&
                 !swapped && record.rotation[slot] == rotation.load();
    if (!fresh) {
        enqueue(page, width, slot);
    }
    return &record;
}

bool ResourceManager::match_colors(PageData &record) {
    // A swap brings the other colour mode's images in at once, but they are
    // stale until the worker has made the missing inverted copies.
    if (record.inverted_colors == inverted_colors) {
        return false;
    }
    record.swap_colors();
    // The inverted thumbnail is made the first time the record is shown
    // inverted, so that a page seen before still has a picture while its
    // images are made; a small image, inverted in one pass.
    if (record.inverted_colors && record.inverted_thumbnail().isNull() &&
        !record.plain_thumbnail().isNull()) {
        record.inverted_thumbnail() =
            inverted_image(record.plain_thumbnail(), settings.contrast, settings.brightening);
    }
    return true;
}

std::vector<ShownTile> ResourceManager::get_tiles(int page, ViewSlot slot,
                                                  const std::vector<TileKey> &wanted) {
    std::vector<ShownTile> shown;
    if (page < 0 || page >= loaded->page_count || !is_view_slot(slot)) {
        return shown;
    }
    tiles_asked[slot].insert(page);
    const int width = wanted.empty() ? 0 : wanted.front().page_width;
    const int turns = wanted.empty() ? 0 : wanted.front().rotation;
    std::vector<TileKey> missing;
    {
        PageData &record = loaded->pages[page];
        std::lock_guard<std::mutex> lock(record.mutex);
        match_colors(record);
        std::vector<PageTile> &tiles = record.tiles[slot];
        if (record.tile_width[slot] != width) {
            // Zoomed on before the tiles came: the ones drawn still stay.
            const int current = record.tile_width[slot];
            if (std::any_of(tiles.begin(), tiles.end(),
                            [current](const PageTile &t) { return t.key.page_width == current; })) {
                record.tile_width_before[slot] = current;
            }
            record.tile_width[slot] = width;
        }
        record.tiles_wanted[slot] = wanted;
        const int before = record.tile_width_before[slot];
        // Of the zooms before only the width asked last stays, to be drawn
        // scaled under the new tiles; another rotation's tiles never fit.
        auto stays = [&](const PageTile &tile) {
            return tile.key.rotation == turns &&
                   (tile.key.page_width == width || tile.key.page_width == before);
        };
        tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                                   [&](const PageTile &tile) { return !stays(tile); }),
                    tiles.end());
        for (const TileKey &key : wanted) {
            const PageTile *tile = record.find_tile(slot, key);
            if (tile == nullptr || tile->img.isNull()) {
                missing.push_back(key);
            }
        }
        auto is_wanted = [&](const PageTile &tile) {
            return std::find(wanted.begin(), wanted.end(), tile.key) != wanted.end();
        };
        // Tiles of this width outside the view go at once: their number is
        // bounded by the window. The older width's go once the new ones
        // cover the view.
        tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                                   [&](const PageTile &tile) {
                                       return !is_wanted(tile) &&
                                              (tile.key.page_width == width || missing.empty());
                                   }),
                    tiles.end());
        if (missing.empty()) {
            record.tile_width_before[slot] = 0;
        }
        // The older width first, so that the new tiles are drawn over it.
        for (const PageTile &tile : tiles) {
            if (tile.key.page_width != width && !tile.img.isNull()) {
                shown.push_back({tile.key, tile.img});
            }
        }
        for (const TileKey &key : wanted) {
            const PageTile *tile = record.find_tile(slot, key);
            if (tile != nullptr && !tile->img.isNull()) {
                shown.push_back({key, tile->img});
            }
        }
    }
    enqueue_tiles(page, slot, wanted, missing);
    return shown;
}

void ResourceManager::enqueue_tiles(int page, ViewSlot slot, const std::vector<TileKey> &wanted,
                                    const std::vector<TileKey> &missing) {
    std::lock_guard<std::mutex> lock(loaded->request_mutex);
    stop_unwanted_tiles(page, slot, wanted);
    auto found = loaded->requests.find(page);
    if (found == loaded->requests.end()) {
        if (missing.empty()) {
            return;
        }
        found = loaded->requests.emplace(page, RenderRequest()).first;
    }
    std::vector<TileRequest> &tiles = found->second.tiles;
    tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                               [slot](const TileRequest &tile) { return tile.slot == slot; }),
                tiles.end());
    for (const TileKey &key : missing) {
        tiles.push_back({slot, key});
    }
    if (!found->second.pending()) {
        loaded->requests.erase(found);
        return;
    }
    loaded->wake_workers();
}

void ResourceManager::stop_unwanted_tiles(int page, ViewSlot slot,
                                          const std::vector<TileKey> &wanted) {
    const int started = loaded->started_workers.load();
    for (int k = 0; k < started; ++k) {
        Worker &worker = *loaded->workers[k];
        if (worker.serving_page.load() == page && worker.serving_slot == slot &&
            worker.serving_tile &&
            std::find(wanted.begin(), wanted.end(), *worker.serving_tile) == wanted.end()) {
            worker.tile_dropped.store(true);
        }
    }
}

void ResourceManager::unlock_page(int page) {
    loaded->pages[page].mutex.unlock();
}

void ResourceManager::enqueue(int page, int width, ViewSlot slot) {
    // Behind the first page, so that it does not delay it.
    start_outline_reader();
    std::lock_guard<std::mutex> lock(loaded->request_mutex);
    auto found = loaded->requests.find(page);
    if (found != loaded->requests.end()) {
        found->second.width[slot] = width;
    } else {
        RenderRequest request;
        request.width[slot] = width;
        loaded->requests.emplace(page, request);
    }
    loaded->wake_workers();
}

void ResourceManager::collapse(int first, int last, ViewSlot slot) {
    if (!is_view_slot(slot)) {
        return;
    }
    if (slot == main_view_slot) {
        std::lock_guard<std::mutex> lock(loaded->request_mutex);
        const int centre = (first + last) / 2;
        loaded->center_page = centre;
        auto found = loaded->requests.find(centre);
        const bool waiting =
            found != loaded->requests.end() && found->second.width[main_view_slot] != -1;
        loaded->wanted_page.store(waiting ? centre : -1);
        if (model_reader) {
            model_reader->set_centre(centre);
        }
    }
    {
        std::lock_guard<std::mutex> lock(loaded->rendered_mutex);
        std::set<int> &rendered = loaded->rendered_pages[slot];
        for (auto it = rendered.begin(); it != rendered.end();) {
            int p = *it;
            if (p >= first && p <= last) {
                ++it;
                continue;
            }
            it = rendered.erase(it);
            PageData &record = loaded->pages[p];
            std::lock_guard<std::mutex> page_lock(record.mutex);
            record.drop_images(slot);
        }
        // A page in the window the view no longer draws as tiles keeps its
        // whole image only.
        for (int p : tiled_pages[slot]) {
            if (p < loaded->page_count && !tiles_asked[slot].count(p)) {
                PageData &record = loaded->pages[p];
                std::lock_guard<std::mutex> page_lock(record.mutex);
                record.tiles[slot].clear();
                record.tile_width[slot] = 0;
                record.tile_width_before[slot] = 0;
                record.tiles_wanted[slot].clear();
            }
        }
        // Within the window, the pages farthest from its middle are dropped first
        // while the slot holds more bytes than its budget; the middle stays.
        const ImageBudget &limit = image_budget[slot];
        const qint64 budget = limit.bytes;
        if (budget > 0 && !rendered.empty()) {
            const int middle = first + (last - first) / 2;
            std::vector<std::pair<int, int>> by_distance;
            qint64 bytes = 0;
            for (int p : rendered) {
                PageData &record = loaded->pages[p];
                std::lock_guard<std::mutex> page_lock(record.mutex);
                // The other colour mode only for the pages on screen (a
                // record not shown since a toggle is still in the old mode).
                if (p < limit.shown_first || p > limit.shown_last) {
                    record.drop_other_colors(slot, inverted_colors);
                }
                bytes += record.image_bytes(slot);
                by_distance.push_back({std::abs(p - middle), p});
            }
            std::sort(by_distance.begin(), by_distance.end(), std::greater<>());
            for (const auto &entry : by_distance) {
                const int p = entry.second;
                if (bytes <= budget) {
                    break;
                }
                // What the view shows and prefetches would only be asked
                // for again.
                if (p == middle || (p >= limit.keep_first && p <= limit.keep_last)) {
                    continue;
                }
                rendered.erase(p);
                PageData &record = loaded->pages[p];
                std::lock_guard<std::mutex> page_lock(record.mutex);
                bytes -= record.image_bytes(slot);
                record.drop_images(slot);
            }
        }
    }
    loaded->keep_links_and_text(first, last, slot);
    std::lock_guard<std::mutex> lock(loaded->request_mutex);
    // The tiles of pages not drawn as tiles any more are not rendered.
    for (int p : tiled_pages[slot]) {
        if (!tiles_asked[slot].count(p) || p < first || p > last) {
            stop_unwanted_tiles(p, slot, {});
        }
    }
    tiled_pages[slot] = std::move(tiles_asked[slot]);
    tiles_asked[slot].clear();
    if (last < first) {
        return;
    }
    for (auto it = loaded->requests.begin(); it != loaded->requests.end();) {
        RenderRequest &request = it->second;
        std::vector<TileRequest> &tiles = request.tiles;
        const bool drawn_as_tiles = tiled_pages[slot].count(it->first) != 0;
        if (!drawn_as_tiles || it->first < first || it->first > last) {
            tiles.erase(
                std::remove_if(tiles.begin(), tiles.end(),
                               [slot](const TileRequest &tile) { return tile.slot == slot; }),
                tiles.end());
        }
        if ((it->first >= first && it->first <= last) || request.width[slot] == -1) {
            if (!request.pending()) {
                it = loaded->requests.erase(it);
            } else {
                ++it;
            }
            continue;
        }
        request.width[slot] = -1;
        if (!request.pending()) {
            it = loaded->requests.erase(it);
        } else {
            ++it;
        }
    }
}

PageLinks ResourceManager::get_links(int page) {
    if (page < 0 || page >= loaded->page_count) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(loaded->link_mutex);
    return loaded->pages[page].links;
}

PageText ResourceManager::get_text(int page) {
    if (page < 0 || page >= loaded->page_count) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(loaded->link_mutex);
    return loaded->pages[page].text;
}

PageLinks ResourceManager::need_links(int page) {
    PageLinks links = get_links(page);
    if (!links) {
        request_model(page);
    }
    return links;
}

PageText ResourceManager::need_text(int page) {
    PageText text = get_text(page);
    if (!text) {
        request_model(page);
    }
    return text;
}

bool ResourceManager::request_model(int page) {
    if (page < 0 || page >= loaded->page_count || !model_reader) {
        return false;
    }
    model_reader->request(page);
    return true;
}

void ResourceManager::install_models(quint64 load,
                                     const std::vector<PageModelReader::Model> &models) {
    if (load != load_number || !loaded) {
        return;
    }
    for (const PageModelReader::Model &model : models) {
        if (model.page < 0 || model.page >= loaded->page_count) {
            continue;
        }
        // Kept until the next collapse, which keeps it if the page lies in a
        // view's window; whoever asked takes a copy at once.
        loaded->install_links_and_text(model.page, model.links, model.text);
        loaded->store_label(model.page, model.label);
    }
    for (const PageModelReader::Model &model : models) {
        emit page_model_ready(model.page);
    }
}

void ResourceManager::install_labels(quint64 load,
                                     const std::vector<PageModelReader::Model> &labels) {
    if (load != load_number || !loaded) {
        return;
    }
    for (const PageModelReader::Model &label : labels) {
        if (label.page >= 0 && label.page < loaded->page_count) {
            loaded->store_label(label.page, label.label);
            emit page_label_read(label.page);
        }
    }
}

const std::vector<OutlineEntry> *ResourceManager::get_outline() {
    start_outline_reader();
    return outline_ready ? &outline : nullptr;
}

void ResourceManager::resolve_outline_entry(int entry) {
    if (outline_reader && entry >= 0 && entry < int(outline.size()) && outline[entry].pending) {
        outline_reader->resolve(entry);
    }
}

void ResourceManager::start_outline_reader() {
    if (outline_started) {
        return;
    }
    outline_started = true;
    if (!loaded->doc || loaded->doc->isLocked()) {
        outline_ready = true;
        return;
    }
    const quint64 this_load = load_number;
    // The path this load opened: set_file may have named another since.
    outline_reader = std::make_unique<OutlineReader>(
        loaded->file, password, loaded->page_count,
        [this, this_load](std::vector<OutlineEntry> &entries) {
            install_outline(this_load, entries);
        },
        [this, this_load](const std::vector<OutlineReader::Resolved> &batch) {
            install_destinations(this_load, batch);
        },
        loaded->data);
}

void ResourceManager::install_outline(quint64 load, std::vector<OutlineEntry> &entries) {
    if (load != load_number || outline_ready) {
        return;
    }
    outline = std::move(entries);
    outline_ready = true;
    emit outline_read();
}

void ResourceManager::install_destinations(quint64 load,
                                           const std::vector<OutlineReader::Resolved> &batch) {
    if (load != load_number || !outline_ready) {
        return;
    }
    QVector<int> changed;
    changed.reserve(int(batch.size()));
    for (const OutlineReader::Resolved &resolved : batch) {
        if (resolved.entry < 0 || resolved.entry >= int(outline.size())) {
            continue;
        }
        OutlineEntry &entry = outline[resolved.entry];
        entry.destination = resolved.destination;
        entry.page = resolved.page;
        entry.pending = false;
        changed.append(resolved.entry);
    }
    if (!changed.isEmpty()) {
        emit outline_resolved(changed);
    }
}

QString ResourceManager::get_page_label(int page) {
    if (page < 0 || page >= loaded->page_count) {
        return QString();
    }
    {
        std::lock_guard<std::mutex> lock(loaded->link_mutex);
        if (loaded->pages[page].label_read) {
            return loaded->pages[page].label;
        }
    }
    // The render thread records the label with the page's rendering; asked
    // for before that, it is read by the model reader.
    if (model_reader) {
        model_reader->request_label(page);
    }
    return QString();
}

void ResourceManager::find_page_label(const QString &label) {
    if (!model_reader || label.isEmpty()) {
        emit page_label_found(label, -1);
        return;
    }
    model_reader->find_label(label);
}

float ResourceManager::get_page_width(int page, bool rotated) const {
    if (page < 0 || page >= loaded->page_count) {
        return -1;
    }
    bool turned = rotated && rotation.load() % 2 == 1;
    return turned ? loaded->pages[page].height : loaded->pages[page].width;
}

float ResourceManager::get_page_height(int page, bool rotated) const {
    if (page < 0 || page >= loaded->page_count) {
        return -1;
    }
    bool turned = rotated && rotation.load() % 2 == 1;
    return turned ? loaded->pages[page].width : loaded->pages[page].height;
}

float ResourceManager::get_page_aspect(int page, bool rotated) const {
    if (page < 0 || page >= loaded->page_count) {
        return -1;
    }
    return get_page_width(page, rotated) / get_page_height(page, rotated);
}

float ResourceManager::get_min_aspect(bool rotated) const {
    return rotated && rotation.load() % 2 == 1 ? 1 / loaded->max_aspect : loaded->min_aspect;
}

float ResourceManager::get_max_aspect(bool rotated) const {
    return rotated && rotation.load() % 2 == 1 ? 1 / loaded->min_aspect : loaded->max_aspect;
}

void ResourceManager::rotate(int value, bool relative) {
    // The remainder keeps the sign of value; an absolute -1 means a quarter
    // turn left, i.e. 3.
    int r = value % 4;
    rotation = ((relative ? rotation.load() : 0) + r + 4) % 4;
    loaded->rotation = rotation.load();
}

void ResourceManager::store_jump(int page) {
    // A view without pages has no place to come back to.
    if (page < 0) {
        return;
    }
    auto found = jump_map.find(page);
    if (found != jump_map.end()) {
        jumps.erase(found->second);
        jump_map.erase(found);
    }
    jump_map[page] = jumps.insert(jumps.end(), page);
    cur_jump = jumps.end();
}

int ResourceManager::jump_back(int current_page) {
    if (jumps.empty() || cur_jump == jumps.begin()) {
        return -1;
    }
    if (cur_jump == jumps.end()) {
        // So that jump_forward can come back here. Without a page (a
        // document without pages) the last entry stands for it.
        if (current_page >= 0) {
            store_jump(current_page);
        }
        cur_jump = std::prev(jumps.end());
        if (cur_jump == jumps.begin()) {
            return -1;
        }
    }
    --cur_jump;
    return *cur_jump;
}

int ResourceManager::jump_forward() {
    if (cur_jump == jumps.end() || std::next(cur_jump) == jumps.end()) {
        return -1;
    }
    ++cur_jump;
    return *cur_jump;
}

void ResourceManager::clear_jumps() {
    jumps.clear();
    jump_map.clear();
    cur_jump = jumps.end();
}

QByteArray ResourceManager::get_data() const {
    return loaded ? loaded->data : QByteArray();
}
