#include "search/SearchWorker.h"

#include <poppler-qt5.h>

#include <QChar>

#include <algorithm>
#include <iostream>
#include <memory>
#include <utility>

SearchWorker::SearchWorker(OpenedPdf pdf) : QThread(nullptr), pdf(std::move(pdf)) {}

SearchWorker::~SearchWorker() {
    shut_down();
}

void SearchWorker::search(const QString &new_term, int new_start_page, bool new_forward) {
    {
        std::lock_guard<std::mutex> lock(request_mutex);
        term = new_term;
        start_page = new_start_page;
        forward = new_forward;
    }
    // After the request is stored, so that the pass it stops is followed by
    // one that sees it.
    stop = true;
    wake_gate.release();
}

void SearchWorker::shut_down() {
    die = true;
    wake_gate.release();
    wait();
    // Pairs with the thread's last pass through the lock, for
    // ThreadSanitizer, which does not see wait()'s own synchronisation.
    { std::lock_guard<std::mutex> lock(request_mutex); }
}

void SearchWorker::acquire_hits() const {
    std::lock_guard<std::mutex> lock(handover_mutex);
}

bool SearchWorker::is_case_sensitive(const QString &term) {
    for (const QChar c : term) {
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u > 0x7f && c.category() == QChar::Letter_Uppercase)) {
            return true;
        }
    }
    return false;
}

void SearchWorker::run() {
    for (;;) {
        wake_gate.acquire();
        stop = false;
        if (die) {
            // Passing through the lock orders everything this thread did
            // before shut_down's return.
            std::lock_guard<std::mutex> lock(request_mutex);
            return;
        }
        emit clear_hits();

        const Request request = take_request();
        if (request.term.isEmpty()) {
            emit update_label_text("done.");
            continue;
        }
        const QString case_word = is_case_sensitive(request.term) ? "Case" : "no case";
        emit update_label_text(QString("[%1] 0% searched, 0 hits").arg(case_word));
        const int count = search_pass(request, case_word);
        emit update_label_text(QString("[%1] done, %2 hits").arg(case_word).arg(count));
    }
}

SearchWorker::Request SearchWorker::take_request() {
    std::lock_guard<std::mutex> lock(request_mutex);
    return Request{term, start_page, forward};
}

int SearchWorker::search_pass(const Request &request, const QString &case_word) {
    Poppler::Document *doc = pdf.doc.get();
    const int page_count = doc->numPages();
    if (page_count <= 0) {
        return 0;
    }
    // The start page comes from the main document's view; should the file
    // have changed between the two opens it may lie outside this one, and a
    // pass must still end where it began.
    const int first = std::max(0, std::min(request.start_page, page_count - 1));
    const Poppler::Page::SearchFlags flags =
        is_case_sensitive(request.term) ? Poppler::Page::SearchFlags() : Poppler::Page::IgnoreCase;

    int count = 0;
    int page = first;
    do {
        std::unique_ptr<Poppler::Page> poppler_page(doc->page(page));
        if (!poppler_page) {
            std::cerr << "failed to load page " << page << std::endl;
        } else {
            auto *list = new QList<QRectF>(
                poppler_page->search(request.term, flags, Poppler::Page::Rotate0));
            poppler_page.reset();
            if (stop || die) {
                delete list;
                break;
            }
            if (list->isEmpty()) {
                delete list;
            } else {
                count += list->size();
                { std::lock_guard<std::mutex> lock(handover_mutex); }
                emit search_done(page, list);
            }
            // The pages searched before this one, as a share of all.
            const int done = request.forward ? page - first : first - page;
            const int percent = (page_count + done) % page_count * 100 / page_count;
            emit update_label_text(
                QString("[%1] %2% searched, %3 hits").arg(case_word).arg(percent).arg(count));
        }
        page = request.forward ? (page + 1) % page_count : (page + page_count - 1) % page_count;
    } while (page != first);
    return count;
}
