/*
 * Parks each page's hits by position and releases them in runs once the gap before them closes.
 */
#include "search/OrderedResults.h"

#include <algorithm>

OrderedResults::OrderedResults(int page_count)
    : waiting(std::max(page_count, 0)), is_finished(std::max(page_count, 0), false) {}

std::vector<std::pair<int, OrderedResults::Hits>> OrderedResults::finish(int position, Hits hits) {
    std::vector<std::pair<int, Hits>> ready;
    if (position < 0 || position >= int(is_finished.size()) || is_finished[position]) {
        return ready;
    }
    is_finished[position] = true;
    ++finished;
    if (hits && !hits->isEmpty()) {
        waiting[position] = std::move(hits);
    }
    // If positions 1 and 2 finish first, both calls return nothing; finish(0) then moves
    // next_in_order to 3 and returns what the three hold.
    while (next_in_order < int(is_finished.size()) && is_finished[next_in_order]) {
        if (waiting[next_in_order]) {
            ready.emplace_back(next_in_order, std::move(waiting[next_in_order]));
        }
        ++next_in_order;
    }
    return ready;
}
