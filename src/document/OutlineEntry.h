#pragma once

#include <QString>

// One entry of a document's outline as the outline reader hands it over: the
// entries of a tree in document order (an entry's children follow it), each
// knowing its parent, so that the tree is built and walked without recursion.
struct OutlineEntry {
    QString title;
    // Index of the parent entry, -1 at the top level.
    int parent = -1;
    // The destination as Poppler::LinkDestination::toString() gives it, empty
    // while a named destination is not resolved yet or when there is none.
    QString destination;
    // The 1-based page of the destination, 0 when it goes nowhere (no
    // destination, a name that resolves to nothing, another file).
    int page = 0;
    // A named destination not looked up yet: the page and the destination
    // arrive later.
    bool pending = false;
    // The line that says the outline was cut here; it goes nowhere.
    bool note = false;
};
