#include "document/ResourceManager.h"

#include "document/PageData.h"
#include "document/Worker.h"
#include "document/fit_render_width.h"
#include "document/invert_colors.h"
#include "document/open_regular_file.h"
#include "document/pdf_password.h"

#include <poppler-qt5.h>

#include <QDomDocument>
#include <QFile>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <iterator>

namespace {

// A4 in points, for a document none of whose pages Poppler can create.
constexpr float fallback_width = 595.0f;
constexpr float fallback_height = 842.0f;

}  // namespace

ResourceManager::ResourceManager(const QString &file, const RenderSettings &settings)
    : settings(settings), file(file), cur_jump(jumps.end()) {
    initialize(file, QByteArray());
}

ResourceManager::~ResourceManager() {
    shutdown();
}

void ResourceManager::load(const QString &new_file, const QByteArray &password) {
    shutdown();
    initialize(new_file, password);
}

void ResourceManager::set_render_hints(Poppler::Document *doc) {
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    doc->setRenderHint(Poppler::Document::TextHinting, true);
    doc->setRenderHint(Poppler::Document::TextSlightHinting, true);
    doc->setRenderHint(Poppler::Document::ThinLineSolid, true);
}

void ResourceManager::initialize(const QString &new_file, const QByteArray &password) {
    file = new_file;
    page_count = 0;
    pages = nullptr;
    doc = nullptr;
    // Meaningless without pages; a square keeps any caller's division finite.
    min_aspect = max_aspect = 1.0f;

    // Started before the document is opened, so that the thread is up and
    // waiting when the first request comes instead of starting behind it.
    // It touches nothing here until a request exists.
    worker = new Worker(this, settings);
    // Emitted on the render thread; the manager lives on the GUI thread, so
    // the forwarded signal arrives there, queued.
    connect(worker, &Worker::page_rendered, this, &ResourceManager::page_rendered);
    worker->start();

    if (!file.isNull()) {
        // Poppler reads through our descriptor: only a regular file is
        // opened, and by the bytes the name was given as.
        source = open_regular_file(file);
        if (source) {
            doc = Poppler::Document::load(source.get(), QByteArray(), pdf_password(password));
        }
    }

    if (!doc || doc->isLocked()) {
        return;
    }
    set_render_hints(doc);

    // No request can exist yet, so the worker does not look at any of this.
    page_count = std::max(doc->numPages(), 0);
    pages = new PageData[page_count];
    for (int i = 0; i < page_count; ++i) {
        Poppler::Page *page = doc->page(i);
        if (!page) {
            report_page_failure("failed to load page ", i);
            continue;
        }
        QSizeF size = page->pageSizeF();
        delete page;
        pages[i].width = float(size.width());
        pages[i].height = float(size.height());
    }

    // A page without a usable size takes its neighbour's (the one before, or
    // after for leading pages), so the layouts never divide by zero and the
    // aspect extremes stay those of the pages that could be read.
    auto usable = [this](int i) {
        const float w = pages[i].width;
        const float h = pages[i].height;
        // A box too large for a float comes out infinite.
        return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0;
    };
    int previous = -1;
    for (int i = 0; i < page_count && previous < 0; ++i) {
        if (usable(i)) {
            previous = i;
        }
    }
    max_aspect = FLT_MIN;
    min_aspect = FLT_MAX;
    for (int i = 0; i < page_count; ++i) {
        PageData &record = pages[i];
        if (usable(i)) {
            previous = i;
        } else {
            record.width = previous >= 0 ? pages[previous].width : fallback_width;
            record.height = previous >= 0 ? pages[previous].height : fallback_height;
        }
        float aspect = record.width / record.height;
        min_aspect = std::min(min_aspect, aspect);
        max_aspect = std::max(max_aspect, aspect);
    }
}

void ResourceManager::shutdown() {
    if (worker) {
        worker->die = true;
        request_semaphore.release();
        worker->wait();
    }
    {
        std::lock_guard<std::mutex> lock(rendered_mutex);
        for (auto &slot : rendered_pages) {
            slot.clear();
        }
    }
    {
        // The worker has returned; the lock orders its last writes before
        // the deletions below.
        std::lock_guard<std::mutex> lock(request_mutex);
        requests.clear();
    }
    request_semaphore.tryAcquire(request_semaphore.available());

    delete doc;
    doc = nullptr;
    source.reset();
    reported_pages.clear();
    delete[] pages;
    pages = nullptr;
    page_count = 0;
    delete worker;
    worker = nullptr;
}

void ResourceManager::report_page_failure(const char *message, int page) {
    if (reported_pages.insert(page).second) {
        std::cerr << message << page << std::endl;
    }
}

bool ResourceManager::is_valid() const {
    return doc != nullptr;
}

bool ResourceManager::is_locked() const {
    return doc && doc->isLocked();
}

PageData *ResourceManager::get_page(int page, int width, int index) {
    if (page < 0 || page >= page_count || index < 0 || index > 2) {
        return nullptr;
    }
    // Zoom asks for any size; what is queued, and so what freshness is
    // measured against, stays within the pixel budget.
    width = fit_render_width(width, get_page_width(page), get_page_height(page),
                             settings.max_render_pixels);
    PageData &record = pages[page];
    record.mutex.lock();
    // A swap brings the other colour mode's images in at once, but they are
    // stale until the worker has made the missing inverted copies.
    bool swapped = record.inverted_colors != inverted_colors;
    if (swapped) {
        record.swap_colors();
        // The inverted thumbnail is made the first time the record is shown
        // inverted, so that a page seen before still has a picture while its
        // images are made; a small image, inverted in one pass.
        if (record.inverted_colors && record.thumbnail.isNull() &&
            !record.thumbnail_other.isNull()) {
            record.thumbnail =
                inverted_image(record.thumbnail_other, settings.contrast, settings.brightening);
        }
    }
    bool fresh = !record.img[index].isNull() && record.img_width[index] == width && !swapped &&
                 record.rotation[index] == rotation.load();
    if (!fresh) {
        enqueue(page, width, index);
    }
    return &record;
}

void ResourceManager::unlock_page(int page) {
    pages[page].mutex.unlock();
}

void ResourceManager::enqueue(int page, int width, int index) {
    std::lock_guard<std::mutex> lock(request_mutex);
    auto found = requests.find(page);
    if (found != requests.end()) {
        found->second.width[index] = width;
        return;
    }
    RenderRequest request;
    request.width[index] = width;
    requests.emplace(page, request);
    request_semaphore.release();
}

void ResourceManager::collapse(int first, int last, int index) {
    if (index < 0 || index > 2) {
        return;
    }
    if (index == 0) {
        std::lock_guard<std::mutex> lock(request_mutex);
        center_page = (first + last) / 2;
    }
    {
        std::lock_guard<std::mutex> lock(rendered_mutex);
        std::set<int> &rendered = rendered_pages[index];
        for (auto it = rendered.begin(); it != rendered.end();) {
            int p = *it;
            if (p >= first && p <= last) {
                ++it;
                continue;
            }
            it = rendered.erase(it);
            PageData &record = pages[p];
            std::lock_guard<std::mutex> page_lock(record.mutex);
            record.img[index] = QImage();
            record.img_other[index] = QImage();
            record.img_width[index] = 0;
            record.rotation[index] = 0;
        }
    }
    if (last < first) {
        return;
    }
    std::lock_guard<std::mutex> lock(request_mutex);
    for (auto it = requests.begin(); it != requests.end();) {
        RenderRequest &request = it->second;
        if ((it->first >= first && it->first <= last) || request.width[index] == -1) {
            ++it;
            continue;
        }
        request.width[index] = -1;
        if (request.width[0] == -1 && request.width[1] == -1 && request.width[2] == -1) {
            // Never block here: the worker may hold this entry's unit already
            // and be waiting for request_mutex; it then finds the entry gone.
            request_semaphore.tryAcquire();
            it = requests.erase(it);
        } else {
            ++it;
        }
    }
}

const QList<Poppler::Link *> *ResourceManager::get_links(int page) {
    if (page < 0 || page >= page_count) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(link_mutex);
    return pages[page].links;
}

const QList<TextLine *> *ResourceManager::get_text(int page) {
    if (page < 0 || page >= page_count) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(link_mutex);
    return pages[page].text;
}

QDomDocument *ResourceManager::get_toc() {
    if (!doc || doc->isLocked()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(doc_mutex);
    // Deprecated in favour of outline(), but the table of contents is built
    // from this DOM form, which the caller owns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return doc->toc();
#pragma GCC diagnostic pop
}

Poppler::LinkDestination *ResourceManager::resolve_link_destination(const QString &name) {
    if (!doc || doc->isLocked()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(doc_mutex);
    return doc->linkDestination(name);
}

float ResourceManager::get_page_width(int page, bool rotated) const {
    if (page < 0 || page >= page_count) {
        return -1;
    }
    bool turned = rotated && rotation.load() % 2 == 1;
    return turned ? pages[page].height : pages[page].width;
}

float ResourceManager::get_page_height(int page, bool rotated) const {
    if (page < 0 || page >= page_count) {
        return -1;
    }
    bool turned = rotated && rotation.load() % 2 == 1;
    return turned ? pages[page].width : pages[page].height;
}

float ResourceManager::get_page_aspect(int page, bool rotated) const {
    if (page < 0 || page >= page_count) {
        return -1;
    }
    return get_page_width(page, rotated) / get_page_height(page, rotated);
}

float ResourceManager::get_min_aspect(bool rotated) const {
    return rotated && rotation.load() % 2 == 1 ? 1 / max_aspect : min_aspect;
}

float ResourceManager::get_max_aspect(bool rotated) const {
    return rotated && rotation.load() % 2 == 1 ? 1 / min_aspect : max_aspect;
}

void ResourceManager::rotate(int value, bool relative) {
    // The remainder keeps the sign of value; an absolute -1 means a quarter
    // turn left, i.e. 3.
    int r = value % 4;
    rotation = ((relative ? rotation.load() : 0) + r + 4) % 4;
}

void ResourceManager::store_jump(int page) {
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
