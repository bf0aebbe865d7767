#include "document/PageModelReader.h"

#include "document/TextLine.h"
#include "document/open_pdf.h"

#include <poppler-qt5.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>

namespace {

// Threads of stopped readers that have not returned yet.
std::atomic<int> stopped_threads{0};

}  // namespace

struct PageModelReader::State : ReaderState {
    // Signalled when a request arrives or the reader stops.
    std::condition_variable wake;
    std::set<int> wanted;
    std::set<int> labels_wanted;
    std::vector<QString> finds;
    int centre = 0;
    std::vector<Model> models;
    std::vector<Model> labels;
    std::vector<Found> found;
};

namespace {

using State = PageModelReader::State;

// The page of `pages` nearest `centre` (the lower one on a tie); `pages` is
// not empty.
int nearest(const std::set<int> &pages, int centre) {
    auto above = pages.lower_bound(centre);
    if (above == pages.end()) {
        return *std::prev(above);
    }
    if (above == pages.begin()) {
        return *above;
    }
    const int below = *std::prev(above);
    return centre - below <= *above - centre ? below : *above;
}

PageModelReader::Model build_model(Poppler::Document *doc, int page,
                                   const std::atomic<bool> &stopped) {
    std::unique_ptr<Poppler::Page> p(doc ? doc->page(page) : nullptr);
    PageModelReader::Model model{page, nullptr, nullptr, QString()};
    model.links = make_page_links(p ? p->links() : QList<Poppler::Link *>());
    model.text = make_page_text(p ? build_page_text(p.get(), &stopped) : new QList<TextLine *>());
    if (!model.text) {
        model.text = make_page_text(new QList<TextLine *>());
    }
    if (p) {
        model.label = p->label();
    }
    return model;
}

PageModelReader::Found find(Poppler::Document *doc, const QString &label) {
    PageModelReader::Found found{label, -1};
    if (!doc || label.isEmpty()) {
        return found;
    }
    std::unique_ptr<Poppler::Page> p(doc->page(label));
    // Poppler's reverse lookup guesses at some inputs (a 0 for a roman
    // range); only a page that really carries the label counts.
    if (p && p->label().compare(label, Qt::CaseInsensitive) == 0) {
        found.page = p->index();
    }
    return found;
}

void serve(State &state, const QString &file, const QByteArray &password, const QByteArray &data,
           int page_count) {
    const OpenedPdf opened = open_pdf(file, password, data);
    Poppler::Document *doc = opened.doc.get();
    // A file changed in between answers every request with nothing, so
    // that nobody waits for it.
    if (doc && (doc->isLocked() || doc->numPages() != page_count)) {
        doc = nullptr;
    }
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.wake.wait(lock, [&] {
            return state.stopped.load() || !state.wanted.empty() || !state.labels_wanted.empty() ||
                   !state.finds.empty();
        });
        if (state.stopped.load()) {
            return;
        }
        // A typed label and a click are waited for; a label for the overlay
        // is not.
        if (!state.finds.empty()) {
            const QString label = state.finds.front();
            state.finds.erase(state.finds.begin());
            lock.unlock();
            const PageModelReader::Found found = find(doc, label);
            lock.lock();
            state.found.push_back(found);
        } else if (!state.wanted.empty()) {
            const int page = nearest(state.wanted, state.centre);
            state.wanted.erase(page);
            state.labels_wanted.erase(page);
            lock.unlock();
            PageModelReader::Model model = build_model(doc, page, state.stopped);
            lock.lock();
            // A stopped text model is incomplete; nobody reads it any more.
            if (state.stopped.load()) {
                return;
            }
            state.models.push_back(std::move(model));
        } else {
            const int page = nearest(state.labels_wanted, state.centre);
            state.labels_wanted.erase(page);
            lock.unlock();
            QString label;
            if (doc) {
                std::unique_ptr<Poppler::Page> p(doc->page(page));
                if (p) {
                    label = p->label();
                }
            }
            lock.lock();
            state.labels.push_back({page, nullptr, nullptr, label});
        }
        state.post_locked();
    }
}

}  // namespace

PageModelReader::PageModelReader(const QString &file, const QByteArray &password, int page_count,
                                 DeliverModels deliver_models, DeliverLabels deliver_labels,
                                 DeliverFound deliver_found, const QByteArray &data)
    : state(std::make_shared<State>()),
      deliver_models(std::move(deliver_models)),
      deliver_labels(std::move(deliver_labels)),
      deliver_found(std::move(deliver_found)),
      thread(
          state, [this] { take(); }, stopped_threads, ReaderThread::Counted::once_stopped) {
    thread.start([state = state, file, password, data,
                  page_count] { serve(*state, file, password, data, page_count); },
                 // Built models are deleted here, on this thread, not on the
                 // GUI thread's.
                 [state = state] { state->models.clear(); });
}

PageModelReader::~PageModelReader() {
    // The thread waits for requests: it must be woken to see the stop.
    stop();
}

void PageModelReader::take() {
    std::vector<Model> models;
    std::vector<Model> labels;
    std::vector<Found> found;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A post made just before stop() may still be on its way.
        if (!state->receiver) {
            return;
        }
        models.swap(state->models);
        labels.swap(state->labels);
        found.swap(state->found);
    }
    if (!models.empty()) {
        deliver_models(models);
    }
    if (!labels.empty()) {
        deliver_labels(labels);
    }
    for (const Found &one : found) {
        deliver_found(one);
    }
}

void PageModelReader::request(int page) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->wanted.insert(page).second) {
        state->wake.notify_one();
    }
}

void PageModelReader::request_label(int page) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->labels_wanted.insert(page).second) {
        state->wake.notify_one();
    }
}

void PageModelReader::find_label(const QString &label) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finds.push_back(label);
    state->wake.notify_one();
}

void PageModelReader::set_centre(int page) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->centre = page;
}

bool PageModelReader::wait(int wait_ms) {
    return thread.wait(wait_ms);
}

int PageModelReader::threads_left() {
    return stopped_threads.load();
}

void PageModelReader::stop() {
    thread.stop([this] { state->wake.notify_all(); });
}
