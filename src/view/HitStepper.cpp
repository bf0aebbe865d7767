/*
 * Moves a position through the store's map, which is ordered by page, wrapping from the last page
 * with hits to the first and back. Choosing a hit goes through set_current, which records
 * rectangle and generation together; settle later compares that generation to decide whether the
 * index still holds. Stepping relies on the store keeping no empty lists, so index 0 and size - 1
 * exist on any page found in the map.
 */
#include "view/HitStepper.h"

#include "view/HitStore.h"

#include <QList>

#include <algorithm>

bool HitStepper::has_hits() const {
    return store != nullptr && !store->empty();
}

bool HitStepper::is_search_forward() const {
    return store == nullptr || store->is_search_forward();
}

// The generation comes along, so that settle still notices a list replaced before the takeover,
// provided both steppers use the same store.
void HitStepper::adopt(const HitStepper &other) {
    page = other.page;
    index = other.index;
    rect = other.rect;
    generation = other.generation;
}

void HitStepper::set_current(int hit_page, int hit_index) {
    page = hit_page;
    index = hit_index;
    const QList<QRectF> *list = store != nullptr ? store->get(hit_page) : nullptr;
    // An index outside the list is kept as given but leaves a null rectangle, which settle turns
    // into -1 once the generation changes.
    rect = list != nullptr && hit_index >= 0 && hit_index < list->size() ? list->at(hit_index)
                                                                         : QRectF();
    generation = store != nullptr ? store->get_generation() : 0;
}

void HitStepper::settle() {
    if (store == nullptr || store->get_generation() == generation) {
        return;
    }
    const QList<QRectF> *list = store->get(page);
    index = list != nullptr && !rect.isNull() ? list->indexOf(rect) : -1;
    generation = store->get_generation();
}

bool HitStepper::first_from(int from_page) {
    if (!has_hits()) {
        return false;
    }
    const HitStore::Map &hits = store->get_hits();
    auto it = hits.lower_bound(from_page);
    if (is_search_forward()) {
        if (it == hits.end()) {
            it = hits.begin();
        }
        set_current(it->first, 0);
    } else if (it != hits.end() && it->first == from_page) {
        set_current(from_page, it->second->size() - 1);
    } else {
        // With hits on pages 2 and 5, going back from 3 finds 5 and steps down to 2; from 1 it
        // finds 2, the beginning, and wraps to 5.
        if (it == hits.begin()) {
            it = hits.end();
        }
        --it;
        set_current(it->first, it->second->size() - 1);
    }
    return true;
}

bool HitStepper::step(bool forward) {
    if (!has_hits()) {
        return false;
    }
    settle();
    const HitStore::Map &hits = store->get_hits();
    const QList<QRectF> *list = store->get(page);
    const int size = list != nullptr ? list->size() : 0;
    // Equal flags mean towards higher pages: after a backward search, forward = true walks down.
    if (forward == is_search_forward()) {
        if (index + 1 < size) {
            set_current(page, index + 1);
        } else {
            // Searching by page number works even when the current page has lost its entry.
            auto it = hits.upper_bound(page);
            if (it == hits.end()) {
                it = hits.begin();
            }
            set_current(it->first, 0);
        }
    } else if (index <= 0 || size == 0) {
        auto it = hits.lower_bound(page);
        if (it == hits.begin()) {
            it = hits.end();
        }
        --it;
        set_current(it->first, it->second->size() - 1);
    } else {
        set_current(page, std::min(index, size) - 1);
    }
    return true;
}

void HitStepper::stand_at_page_end(bool forward) {
    const QList<QRectF> *list = store != nullptr ? store->get(page) : nullptr;
    if (forward == is_search_forward()) {
        set_current(page, list != nullptr ? list->size() - 1 : -1);
    } else {
        set_current(page, 0);
    }
}
