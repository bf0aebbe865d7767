#pragma once

#include <QList>
#include <QRectF>

#include <atomic>
#include <map>

// The search hits of one window: page -> that page's hits, in points of the
// unrotated page, origin top left, in the order the search found them. Owned
// by the search bar, changed and read on the GUI thread only; the layouts are
// handed a const pointer to it. A page has an entry only while it has hits.
class HitStore {
public:
    using Map = std::map<int, QList<QRectF> *>;

    HitStore() = default;
    ~HitStore() { clear(); }
    HitStore(const HitStore &) = delete;
    HitStore &operator=(const HitStore &) = delete;

    const Map &get_hits() const { return hits; }
    bool empty() const { return hits.empty(); }
    // The page's list, or null when it has no hits.
    const QList<QRectF> *get(int page) const {
        auto found = hits.find(page);
        return found == hits.end() ? nullptr : found->second;
    }

    // Takes ownership of `list`; a list the page had before is deleted. An
    // empty list only removes the page's entry.
    void insert(int page, QList<QRectF> *list) {
        auto found = hits.find(page);
        if (found != hits.end()) {
            delete found->second;
            hits.erase(found);
            ++generation;
        }
        if (list->isEmpty()) {
            delete list;
            return;
        }
        hits.emplace(page, list);
    }
    void clear() {
        for (auto &entry : hits) {
            delete entry.second;
        }
        hits.clear();
        ++generation;
    }

    // Changes whenever a list is replaced or the store is cleared, so that a
    // position into a list can tell it is out of date.
    unsigned get_generation() const { return generation; }

    // The direction of the last search started; "next hit" follows it.
    bool is_search_forward() const { return forward.load(); }
    void set_search_forward(bool value) { forward = value; }

private:
    Map hits;
    unsigned generation = 0;
    // Read by the search thread when a pass starts.
    std::atomic<bool> forward{true};
};
