#pragma once

#include <QList>
#include <QRectF>

#include <memory>
#include <utility>
#include <vector>

// The hits of one pass's pages, which its slices finish in any order, handed
// on in the pass's order: a page's hits are released only once every page
// before it in the pass is finished, so that the first hits the receiver sees
// are the first in the pass. Positions count pages in the pass's order from
// 0 (the start page). Not locked: the pass that owns it takes its lock.
class OrderedResults {
public:
    using Hits = std::unique_ptr<QList<QRectF>>;

    explicit OrderedResults(int page_count);

    // Records the page at `position` as finished with `hits` (null or empty
    // for none, or for a page that could not be searched). Returns the hits
    // that are now next in order, with their positions, in order: those of
    // `position` and of the finished positions after it that waited for it.
    std::vector<std::pair<int, Hits>> finish(int position, Hits hits);
    // The pages finished so far, in any order.
    int finished_count() const { return finished; }

private:
    std::vector<Hits> waiting;
    std::vector<bool> is_finished;
    // Every position before it is finished and handed on.
    int next_in_order = 0;
    int finished = 0;
};
