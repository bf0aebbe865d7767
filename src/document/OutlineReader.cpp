#include "document/OutlineReader.h"

#include "document/open_pdf.h"

#include <poppler-qt5.h>

#include <QFile>

#include <atomic>
#include <mutex>

namespace {

// Looked-up entries per delivery: enough that a long outline comes in a few
// dozen, few enough that each one is a short step for the receiver.
constexpr size_t batch_entries = 256;

std::atomic<int> running_threads{0};

}  // namespace

struct OutlineReader::State : ReaderState {
    bool tree_ready = false;
    std::vector<OutlineEntry> tree;
    std::vector<OutlineReader::Resolved> resolved;
    // Entries resolve() asked for, not yet taken by the thread.
    std::vector<int> urgent;
};

namespace {

using State = OutlineReader::State;

void post_tree(State &state, std::vector<OutlineEntry> &entries) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.tree = std::move(entries);
    state.tree_ready = true;
    state.post_locked();
}

void post_resolved(State &state, std::vector<OutlineReader::Resolved> &batch) {
    if (batch.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.resolved.insert(state.resolved.end(), batch.begin(), batch.end());
    state.post_locked();
    batch.clear();
}

// Walks the outline one level at a time with a stack of sibling lists:
// Poppler reads an item's children only when asked for them, so nothing
// below max_depth is read at all. `items` gets the Poppler item of every
// entry, for the destinations.
void walk(const State &state, Poppler::Document &doc, std::vector<OutlineEntry> &entries,
          std::vector<Poppler::OutlineItem> &items) {
    struct Level {
        QVector<Poppler::OutlineItem> siblings;
        int next;
        int parent;
    };
    std::vector<Level> stack;
    stack.push_back({doc.outline(), 0, -1});
    bool too_deep = false;
    bool too_many = false;
    while (!stack.empty() && !state.stopped.load()) {
        Level &level = stack.back();
        if (level.next >= level.siblings.size()) {
            stack.pop_back();
            continue;
        }
        if (entries.size() >= size_t(OutlineReader::max_entries)) {
            too_many = true;
            break;
        }
        const Poppler::OutlineItem item = level.siblings[level.next++];
        OutlineEntry entry;
        entry.title = item.name();
        entry.parent = level.parent;
        entry.pending = true;
        const int index = int(entries.size());
        entries.push_back(std::move(entry));
        items.push_back(item);
        if (item.hasChildren()) {
            if (stack.size() < size_t(OutlineReader::max_depth)) {
                stack.push_back({item.children(), 0, index});
            } else {
                too_deep = true;
            }
        }
    }
    if (too_many || too_deep) {
        OutlineEntry note;
        note.title = too_many
                         ? QString("(outline cut after %1 entries)").arg(entries.size())
                         : QString("(outline cut below %1 levels)").arg(OutlineReader::max_depth);
        note.note = true;
        entries.push_back(std::move(note));
    }
}

OutlineReader::Resolved resolve_item(int index, const Poppler::OutlineItem &item) {
    OutlineReader::Resolved resolved{index, QString(), 0};
    // A destination in another file carries that file's page number, never
    // one of ours.
    if (!item.externalFileName().isEmpty()) {
        return resolved;
    }
    // For a named destination this is where Poppler looks the name up.
    const QSharedPointer<const Poppler::LinkDestination> destination = item.destination();
    // Poppler answers a name it cannot resolve with page 0: nowhere to go.
    if (destination && destination->pageNumber() >= 1) {
        resolved.destination = destination->toString();
        resolved.page = destination->pageNumber();
    }
    return resolved;
}

void read(State &state, const QString &file, const QByteArray &password, const QByteArray &data,
          int page_count) {
    std::vector<OutlineEntry> entries;
    const OpenedPdf pdf = open_pdf(file, password, data);
    Poppler::Document *doc = pdf.doc.get();
    if (!doc || doc->isLocked() || doc->numPages() != page_count) {
        post_tree(state, entries);
        return;
    }
    std::vector<Poppler::OutlineItem> items;
    walk(state, *doc, entries, items);
    if (state.stopped.load()) {
        return;
    }
    post_tree(state, entries);

    std::vector<char> done(items.size(), 0);
    std::vector<OutlineReader::Resolved> batch;
    size_t next = 0;
    while (!state.stopped.load()) {
        std::vector<int> urgent;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            urgent.swap(state.urgent);
        }
        if (!urgent.empty()) {
            // Whoever asked waits for these: send what is ready with them.
            for (int i : urgent) {
                if (i >= 0 && size_t(i) < items.size() && !done[i]) {
                    batch.push_back(resolve_item(i, items[i]));
                    done[i] = 1;
                }
            }
            post_resolved(state, batch);
            continue;
        }
        while (next < items.size() && done[next]) {
            ++next;
        }
        if (next >= items.size()) {
            break;
        }
        batch.push_back(resolve_item(int(next), items[next]));
        done[next] = 1;
        if (batch.size() >= batch_entries) {
            post_resolved(state, batch);
        }
    }
    post_resolved(state, batch);
}

}  // namespace

OutlineReader::OutlineReader(const QString &file, const QByteArray &password, int page_count,
                             DeliverTree deliver_tree, DeliverResolved deliver_resolved,
                             const QByteArray &data)
    : state(std::make_shared<State>()),
      deliver_tree(std::move(deliver_tree)),
      deliver_resolved(std::move(deliver_resolved)),
      thread(
          state, [this] { take(); }, running_threads, ReaderThread::Counted::while_running) {
    thread.start([state = state, file, password, data, page_count] {
        read(*state, file, password, data, page_count);
    });
}

void OutlineReader::take() {
    bool tree_ready = false;
    std::vector<OutlineEntry> tree;
    std::vector<Resolved> resolved;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A post made just before stop() may still be on its way.
        if (!state->receiver) {
            return;
        }
        if (state->tree_ready) {
            tree_ready = true;
            state->tree_ready = false;
            tree.swap(state->tree);
        }
        resolved.swap(state->resolved);
    }
    // The tree is posted before any of its destinations.
    if (tree_ready) {
        deliver_tree(tree);
    }
    if (!resolved.empty()) {
        deliver_resolved(resolved);
    }
}

void OutlineReader::resolve(int entry) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->urgent.push_back(entry);
}

bool OutlineReader::wait(int wait_ms) {
    return thread.wait(wait_ms);
}

int OutlineReader::threads_left() {
    return running_threads.load();
}

void OutlineReader::stop() {
    thread.stop();
}
