#include "document/LoadedDocument.h"

#include "document/PageData.h"
#include "document/Worker.h"
#include "document/display_label.h"

#include <poppler-qt5.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

// Loads abandoned while their render thread was still busy, process-wide: a
// window may be deleted before the thread returns.
std::mutex abandoned_mutex;
std::vector<LoadedDocument *> abandoned;

constexpr int reap_interval_ms = 50;

}  // namespace

LoadedDocument::LoadedDocument(const RenderSettings &settings, int rotation) : rotation(rotation) {
    const int count = std::max(settings.render_threads, 1);
    workers.reserve(count);
    for (int k = 0; k < count; ++k) {
        workers.push_back(std::make_unique<Worker>(this, settings, k));
    }
    std::fill(std::begin(kept_window), std::end(kept_window), std::pair<int, int>(0, -1));
}

LoadedDocument::~LoadedDocument() {
    // Each thread closes its own document before it returns; the shared one
    // goes once none of them can use it.
    for (const auto &worker : workers) {
        worker->wait();
    }
    delete doc;
    delete[] pages;
}

void LoadedDocument::stop() {
    {
        // Under the lock the workers pick requests with, so that once this
        // returns none takes another one.
        std::lock_guard<std::mutex> lock(request_mutex);
        for (const auto &worker : workers) {
            worker->die = true;
        }
    }
    request_ready.notify_all();
}

void LoadedDocument::start_first_worker() {
    // Before any request exists, so no other thread reads it yet.
    started_workers.store(1);
    workers.front()->start();
}

void LoadedDocument::wake_workers() {
    request_ready.notify_one();
    int started = started_workers.load();
    if (started == 0 || !first_request_served || workers.front()->die) {
        return;
    }
    // A page's slots want one thread (they share a page), its tiles one
    // each.
    int tiles = 0;
    for (const auto &entry : requests) {
        tiles += int(entry.second.tiles.size());
    }
    const int jobs = int(requests.size()) + tiles;
    const int limit = std::min(int(workers.size()), std::max(page_count, tiles));
    int free = 0;
    for (int k = 0; k < started; ++k) {
        free += workers[k]->serving_page.load() < 0;
    }
    // A thread that is starting counts as free: it looks at the queue first.
    while (started < limit && jobs > free) {
        // Counted first, so that the thread finds itself among the started.
        started_workers.store(started + 1);
        workers[started]->start();
        ++started;
        ++free;
    }
}

void LoadedDocument::install_links_and_text(int page, PageLinks links, PageText text) {
    std::lock_guard<std::mutex> lock(link_mutex);
    PageData &record = pages[page];
    if (links && !record.links) {
        record.links = std::move(links);
    }
    if (text && !record.text) {
        record.text = std::move(text);
    }
    if (record.links || record.text) {
        pages_with_links_or_text.insert(page);
    }
}

bool LoadedDocument::is_page_kept(int page) const {
    for (const auto &window : kept_window) {
        if (page >= window.first && page <= window.second) {
            return true;
        }
    }
    return false;
}

void LoadedDocument::keep_links_and_text(int first, int last, ViewSlot slot) {
    kept_window[slot] = {first, last};
    // Deleted once the lock is given back: a model of a dense page is
    // thousands of allocations.
    std::vector<PageLinks> released_links;
    std::vector<PageText> released_text;
    std::lock_guard<std::mutex> lock(link_mutex);
    for (auto it = pages_with_links_or_text.begin(); it != pages_with_links_or_text.end();) {
        if (is_page_kept(*it)) {
            ++it;
            continue;
        }
        PageData &record = pages[*it];
        released_links.push_back(std::move(record.links));
        released_text.push_back(std::move(record.text));
        it = pages_with_links_or_text.erase(it);
    }
}

void LoadedDocument::store_label(int page, const QString &poppler_label) {
    // Without page labels Poppler answers the page number.
    const bool own = !poppler_label.isEmpty() && poppler_label != QString::number(page + 1);
    QString label;
    if (own) {
        // Shown on one line of the overlay, whatever the document holds.
        label = display_label(poppler_label, max_label_length);
    }
    std::lock_guard<std::mutex> lock(link_mutex);
    PageData &record = pages[page];
    if (!record.label_read) {
        record.label = label;
        record.label_read = true;
    }
}

void LoadedDocument::report_page_failure(const char *message, int page) {
    std::lock_guard<std::mutex> lock(report_mutex);
    if (reported_pages.insert(page).second) {
        std::cerr << message << page << std::endl;
    }
}

void LoadedDocument::abandon(LoadedDocument *loaded) {
    {
        std::lock_guard<std::mutex> lock(abandoned_mutex);
        abandoned.push_back(loaded);
    }
    // Polled from the GUI thread while any is left: a thread that has
    // returned can tell nobody without touching objects that may be deleted,
    // and the deletion waits behind what the window has to do, a reload's
    // first paint above all.
    static QTimer *reaper = nullptr;
    if (!reaper && QCoreApplication::instance()) {
        reaper = new QTimer(QCoreApplication::instance());
        reaper->setInterval(reap_interval_ms);
        QObject::connect(reaper, &QTimer::timeout, [] {
            if (reap(0) == 0) {
                reaper->stop();
            }
        });
        QObject::connect(reaper, &QObject::destroyed, [] { reaper = nullptr; });
    }
    if (reaper && !reaper->isActive()) {
        reaper->start();
    }
}

int LoadedDocument::reap(int wait_ms) {
    std::vector<LoadedDocument *> pending;
    {
        std::lock_guard<std::mutex> lock(abandoned_mutex);
        pending.swap(abandoned);
    }
    QDeadlineTimer deadline(wait_ms);
    std::vector<LoadedDocument *> running;
    for (LoadedDocument *loaded : pending) {
        // No thread is started once the load is stopped.
        const int started = loaded->started_workers.load();
        bool all_returned = true;
        for (int k = 0; k < started; ++k) {
            Worker &worker = *loaded->workers[k];
            if (wait_ms > 0) {
                worker.wait(deadline);
            }
            // The acquire pairs with the thread's last store, which orders
            // all it did before the deletion (ThreadSanitizer does not see
            // QThread's own synchronisation).
            all_returned = all_returned && worker.returned.load(std::memory_order_acquire);
        }
        if (all_returned) {
            delete loaded;
        } else {
            running.push_back(loaded);
        }
    }
    std::lock_guard<std::mutex> lock(abandoned_mutex);
    abandoned.insert(abandoned.end(), running.begin(), running.end());
    return int(abandoned.size());
}
