/*
 * Opens a Poppler document on the reader thread, measures the listed pages and passes their sizes
 * back in batches. read_sizes fills a batch, post moves it into the shared pending list, and
 * take() empties that list and calls deliver. The mutex in State guards the list on both sides.
 */
#include "document/PageSizeReader.h"

#include "document/open_pdf.h"

#include <poppler-qt5.h>

#include <atomic>
#include <mutex>

namespace {

// Pages per delivery: each one makes the layouts rebuild.
constexpr size_t batch_pages = 256;

std::atomic<int> running_threads{0};

}  // namespace

struct PageSizeReader::State : ReaderState {
    std::vector<std::vector<PageSizeReader::Size>> pending;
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
        state->post_locked();
    }
    // A moved-from vector has no promised content: this makes it empty for the next batch.
    batch.clear();
}

void read_sizes(const std::shared_ptr<PageSizeReader::State> &state, const QString &file,
                const QByteArray &password, const QByteArray &data, int page_count,
                const std::vector<int> &pages) {
    const OpenedPdf opened = open_pdf(file, password, data);
    Poppler::Document *doc = opened.doc.get();
    // The indexes in `pages` were made for the caller's document, so a file with another page
    // count is not read.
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
    // Sends the remainder: 600 pages go out as 256, 256 and 88, while after exactly 512 the batch
    // is empty and post returns at once.
    post(state, batch);
}

}  // namespace

PageSizeReader::PageSizeReader(const QString &file, const QByteArray &password, int page_count,
                               std::vector<int> pages, Deliver deliver, const QByteArray &data)
    : state(std::make_shared<State>()),
      deliver(std::move(deliver)),
      thread(
          state, [this] { take(); }, running_threads, ReaderThread::Counted::while_running) {
    // Captures the shared state, not the reader, which may be gone while the thread still runs.
    thread.start([state = state, file, password, data, page_count, pages = std::move(pages)] {
        read_sizes(state, file, password, data, page_count, pages);
    });
}

void PageSizeReader::take() {
    std::vector<std::vector<Size>> batches;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Swapped out so that deliver runs without the lock and the thread can go on posting.
        batches.swap(state->pending);
    }
    for (const std::vector<Size> &batch : batches) {
        deliver(batch);
    }
}

bool PageSizeReader::wait(int wait_ms) {
    return thread.wait(wait_ms);
}

int PageSizeReader::threads_left() {
    return running_threads.load();
}

void PageSizeReader::stop() {
    thread.stop();
}
