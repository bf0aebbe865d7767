#include "document/PageSizeReader.h"

#include "document/open_pdf.h"

#include <poppler-qt5.h>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Pages per delivery: each one makes the layouts rebuild.
constexpr size_t batch_pages = 256;

std::atomic<int> running_threads{0};

}  // namespace

struct PageSizeReader::State {
    std::mutex mutex;
    std::condition_variable returned_changed;
    // Cleared by stop(); posting happens under `mutex`, so the receiver
    // cannot be deleted between the check and the post.
    QObject *receiver = nullptr;
    std::vector<std::vector<PageSizeReader::Size>> pending;
    std::atomic<bool> stopped{false};
    bool returned = false;
};

namespace {

void post(const std::shared_ptr<PageSizeReader::State> &state,
          std::vector<PageSizeReader::Size> &batch) {
    if (batch.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->receiver) {
        state->pending.push_back(std::move(batch));
        QMetaObject::invokeMethod(state->receiver, "start", Qt::QueuedConnection);
    }
    batch.clear();
}

void read_sizes(const std::shared_ptr<PageSizeReader::State> &state, const QString &file,
                const QByteArray &password, int page_count, const std::vector<int> &pages) {
    const OpenedPdf opened = open_pdf(file, password);
    Poppler::Document *doc = opened.doc.get();
    if (!doc || doc->isLocked() || doc->numPages() != page_count) {
        return;
    }
    std::vector<PageSizeReader::Size> batch;
    for (int i : pages) {
        if (state->stopped.load()) {
            return;
        }
        std::unique_ptr<Poppler::Page> page(doc->page(i));
        const QSizeF size = page ? page->pageSizeF() : QSizeF();
        batch.push_back({i, float(size.width()), float(size.height())});
        if (batch.size() >= batch_pages) {
            post(state, batch);
        }
    }
    post(state, batch);
}

}  // namespace

PageSizeReader::PageSizeReader(const QString &file, const QByteArray &password, int page_count,
                               std::vector<int> pages, Deliver deliver)
    : state(std::make_shared<State>()), deliver(std::move(deliver)), inbox(new QTimer) {
    inbox->setSingleShot(true);
    inbox->setInterval(0);
    QObject::connect(inbox.get(), &QTimer::timeout, [this] { take(); });
    state->receiver = inbox.get();
    running_threads.fetch_add(1);
    std::thread([state = state, file, password, page_count, pages = std::move(pages)] {
        read_sizes(state, file, password, page_count, pages);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->returned = true;
            state->returned_changed.notify_all();
        }
        running_threads.fetch_sub(1);
    }).detach();
}

PageSizeReader::~PageSizeReader() {
    stop();
}

void PageSizeReader::take() {
    std::vector<std::vector<Size>> batches;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        batches.swap(state->pending);
    }
    for (const std::vector<Size> &batch : batches) {
        deliver(batch);
    }
}

bool PageSizeReader::wait(int wait_ms) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->returned_changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                                            [this] { return state->returned; });
}

int PageSizeReader::threads_left() {
    return running_threads.load();
}

void PageSizeReader::stop() {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->receiver = nullptr;
    state->stopped.store(true);
}
