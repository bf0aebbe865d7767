#pragma once

#include "search/SearchBar.h"
#include "search/SearchWorker.h"

#include <QLabel>
#include <QLineEdit>

// What the search tests look at and drive inside a SearchBar.
class SearchBarProbe {
public:
    static SearchWorker *worker(SearchBar &bar) { return bar.worker.get(); }
    static QString label(SearchBar &bar) { return bar.progress->text(); }
    static QString term(SearchBar &bar) { return bar.term; }
    // Workers asked to end that are not deleted yet.
    static int retired(SearchBar &bar) { return int(bar.retired.size()); }
    // Enter with `text` in the line, as if the bar had been opened for a
    // search in that direction, without showing it.
    static void enter(SearchBar &bar, const QString &text, bool forward = true) {
        bar.forward_tmp = forward;
        bar.line->setText(text);
        bar.set_text();
    }
};
