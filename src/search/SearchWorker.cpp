/*
 * Searches the document page by page off the GUI thread. Each opening of the bar's gate makes
 * run() copy the request and hand it to search_pass(), which emits the hits as it goes. A new term
 * or a shutdown raises a flag and opens the gate, so a running pass breaks off and the loop comes
 * round to act on it.
 */
#include "search/SearchWorker.h"

#include "search/SearchBar.h"

#include <poppler-qt5.h>

#include <QChar>

#include <iostream>
#include <memory>
#include <mutex>

SearchWorker::SearchWorker(SearchBar *bar) : QThread(nullptr), bar(bar) {}

bool SearchWorker::is_case_sensitive(const QString &term) {
    for (const QChar c : term) {
        const ushort u = c.unicode();
        // "É" (U+00C9) counts through its category; a capital outside the BMP does not, as it
        // arrives as two surrogates.
        if ((u >= 'A' && u <= 'Z') || (u > 0x7f && c.category() == QChar::Letter_Uppercase)) {
            return true;
        }
    }
    return false;
}

void SearchWorker::run() {
    for (;;) {
        bar->wake_gate.acquire();
        // Cleared before the term is copied, so that a stop raised for a term set after the copy
        // survives and ends the outdated pass.
        stop = false;
        if (die) {
            // Passing through term_mutex orders everything this thread did
            // before the bar's use of it after wait(); ThreadSanitizer does
            // not see QThread::wait's own synchronisation.
            std::lock_guard<std::mutex> lock(bar->term_mutex);
            return;
        }
        emit clear_hits();

        QString term;
        int start_page = 0;
        {
            std::lock_guard<std::mutex> lock(bar->term_mutex);
            term = bar->term;
            start_page = bar->start_page;
            forward = bar->hits.is_search_forward();
        }
        if (term.isEmpty()) {
            emit update_label_text("done.");
            continue;
        }

        const QString case_word = is_case_sensitive(term) ? "Case" : "no case";
        emit update_label_text(QString("[%1] 0% searched, 0 hits").arg(case_word));
        const int count = search_pass(term, start_page, case_word);
        emit update_label_text(QString("[%1] done, %2 hits").arg(case_word).arg(count));
    }
}

int SearchWorker::search_pass(const QString &term, int start_page, const QString &case_word) {
    Poppler::Document *doc = bar->doc;
    const int n = doc->numPages();
    if (n <= 0) {
        return 0;
    }
    // The start page comes from the main document's view; should the file
    // have changed between the two opens it may lie outside this one, and a
    // pass must still end where it began.
    if (start_page < 0) {
        start_page = 0;
    } else if (start_page >= n) {
        start_page = n - 1;
    }
    const Poppler::Page::SearchFlags flags =
        is_case_sensitive(term) ? Poppler::Page::SearchFlags() : Poppler::Page::IgnoreCase;

    int count = 0;
    int page = start_page;
    do {
        std::unique_ptr<Poppler::Page> p(doc->page(page));
        if (!p) {
            std::cerr << "failed to load page " << page << std::endl;
        } else {
            auto *list = new QList<QRectF>(p->search(term, flags, Poppler::Page::Rotate0));
            p.reset();
            // A page search cannot be interrupted, so the flags are read after it; the unsent list
            // is still this thread's to delete.
            if (stop || die) {
                delete list;
                break;
            }
            if (list->isEmpty()) {
                delete list;
            } else {
                // Counted before the emit, after which the receiver may already have deleted the
                // list.
                count += list->size();
                { std::lock_guard<std::mutex> lock(bar->handover_mutex); }
                emit search_done(page, list);
            }
            const int d = forward ? page - start_page : start_page - page;
            // Adding n keeps the distance from going negative after the wrap: with 10 pages, start
            // 8 and page 1 going forward, d is -7, (10 - 7) % 10 is 3, giving 30%.
            const int percent = (n + d) % n * 100 / n;
            emit update_label_text(
                QString("[%1] %2% searched, %3 hits").arg(case_word).arg(percent).arg(count));
        }
        // Backwards, adding n - 1 avoids a negative remainder: page 0 of 10 goes to 9.
        page = forward ? (page + 1) % n : (page + n - 1) % n;
    } while (page != start_page);
    return count;
}
