#pragma once

#include <QRectF>

class HitStore;

// Which search hit is current, and stepping from it through a hit store.
// GUI thread only, like the store. The hit is held as (page, index into that
// page's list) and its rectangle: when the store has replaced or cleared
// lists since the hit was chosen, the index is looked up again by the
// rectangle (settle), so that a replaced list is never followed.
class HitStepper {
public:
    // The hits to step through; null (the default) means none.
    void set_store(const HitStore *hits) { store = hits; }
    const HitStore *get_store() const { return store; }
    // True when the store holds at least one hit.
    bool has_hits() const;
    // The direction of the last search; forward without a store.
    bool is_search_forward() const;

    // Takes the current hit of another stepper (not its store).
    void adopt(const HitStepper &other);

    // Page of the current hit, and its index as last chosen (not settled).
    int get_page() const { return page; }
    int get_index() const { return index; }
    // Makes (page, index) the current hit, remembering what it points at.
    void set_current(int hit_page, int hit_index);
    // Call before the index is used: when the store has replaced or cleared
    // lists since the current hit was chosen, finds that hit again in its
    // page's new list, or, when it is gone, stands just before that page's
    // hits (-1), so that the next step lands on its first one.
    void settle();

    // The first hit in the search direction from `from_page`: the first hit
    // on or after it going forward, the last on or before it going back,
    // wrapping around. False without hits.
    bool first_from(int from_page);
    // One hit on, wrapping around; false without hits.
    bool step(bool forward);
    // Stands on the last (or first) hit of the current page, so that the
    // next step in that direction leaves the page.
    void stand_at_page_end(bool forward);

private:
    const HitStore *store = nullptr;
    int page = 0;
    // Index into the hit list of `page`; -1 for none. An index rather than
    // an iterator so that a replaced list is never followed: it is bounded
    // against the list it is used with.
    int index = -1;
    // What the index pointed at, and the store's generation then.
    QRectF rect;
    unsigned generation = 0;
};
