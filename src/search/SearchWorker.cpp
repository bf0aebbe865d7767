#include "search/SearchWorker.h"

#include "search/OrderedResults.h"

#include <poppler-qt5.h>

#include <QChar>
#include <QFile>

#include <algorithm>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace {

// Settings/search_threads = 0: one slice per core, but no more than this.
constexpr int max_automatic_slices = 8;

}  // namespace

struct SearchWorker::Pass {
    Pass(const Request &request, int page_count, int first, const QString &case_word)
        : term(request.term),
          flags(is_case_sensitive(request.term) ? Poppler::Page::SearchFlags()
                                                : Poppler::Page::IgnoreCase),
          page_count(page_count),
          first(first),
          forward(request.forward),
          case_word(case_word),
          results(page_count) {}

    // The page at `position` in the pass's order.
    int page_at(int position) const {
        return forward ? (first + position) % page_count
                       : (first - position + page_count) % page_count;
    }

    const QString term;
    const Poppler::Page::SearchFlags flags;
    const int page_count;
    const int first;
    const bool forward;
    const QString case_word;
    // The first position in the pass's order that no slice has taken yet.
    std::atomic<int> next_position{0};
    // Guards `results` and `hits`, and is held while a slice emits, so that
    // the signals of all slices leave in one order.
    std::mutex mutex;
    OrderedResults results;
    // The hits sent so far.
    int hits = 0;
};

SearchWorker::SearchWorker(OpenedPdf pdf, const QString &file, int slices)
    : QThread(nullptr),
      pdf(std::move(pdf)),
      file(file),
      file_identity(identity_of(this->pdf.source.get())),
      slices(std::max(slices, 1)),
      helper_pdfs(std::size_t(this->slices - 1)),
      helper_documents(std::size_t(this->slices - 1)) {
    own_document_open = bool(this->pdf.doc);
}

SearchWorker::SearchWorker(const QString &file, const QByteArray &password, const QByteArray &data,
                           int slices)
    : QThread(nullptr),
      open_password(password),
      open_data(data),
      opens_on_thread(true),
      file(file),
      slices(std::max(slices, 1)),
      helper_pdfs(std::size_t(this->slices - 1)),
      helper_documents(std::size_t(this->slices - 1)) {}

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

void SearchWorker::retire() {
    die = true;
    stop = true;
    wake_gate.release();
}

void SearchWorker::acquire_hits() const {
    std::lock_guard<std::mutex> lock(handover_mutex);
}

int SearchWorker::slice_count(int setting, int cores) {
    if (setting > 0) {
        return setting;
    }
    return std::clamp(cores, 1, max_automatic_slices);
}

SearchWorker::FileIdentity SearchWorker::identity_of(const QFile *file) {
    FileIdentity identity;
    struct stat st {};
    if (file && file->handle() >= 0 && ::fstat(file->handle(), &st) == 0) {
        identity = {quint64(st.st_dev), quint64(st.st_ino), true};
    }
    return identity;
}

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

bool SearchWorker::open_own_document() {
    pdf = open_pdf(file, open_password, open_data);
    if (!pdf.doc || pdf.doc->isLocked()) {
        pdf = OpenedPdf();
        return false;
    }
    file_identity = identity_of(pdf.source.get());
    own_document_open = true;
    return true;
}

void SearchWorker::run() {
    // A retired worker is deleted a while after its thread returns; its
    // documents and the file's bytes go as the thread returns, so that the
    // next reload's read of the file can take their memory.
    const auto close_documents = [this] {
        for (std::size_t k = 0; k < helper_pdfs.size(); ++k) {
            helper_pdfs[k] = OpenedPdf();
            helper_documents[k].store(false);
        }
        pdf = OpenedPdf();
        own_document_open.store(false);
        open_data = QByteArray();
    };
    for (;;) {
        wake_gate.acquire();
        stop = false;
        if (die) {
            close_documents();
            // Passing through the lock orders everything this thread did
            // before shut_down's return.
            std::lock_guard<std::mutex> lock(request_mutex);
            returned.store(true, std::memory_order_release);
            return;
        }
        emit clear_hits();

        const Request request = take_request();
        if (request.term.isEmpty()) {
            emit update_label_text("done.");
            continue;
        }
        // Opened at the first search rather than with the worker: a reload
        // then reads the file once, and its page on screen renders alone.
        if (opens_on_thread && !own_document_open.load() && !open_own_document()) {
            if (!die) {
                emit unavailable();
            }
            close_documents();
            std::lock_guard<std::mutex> lock(request_mutex);
            returned.store(true, std::memory_order_release);
            return;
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
    Pass pass(request, page_count, first, case_word);

    // No more helpers than pages beyond the first: a short document opens
    // no documents it would not search.
    const int helpers = std::min(slices, page_count) - 1;
    std::vector<std::thread> threads;
    for (int slice = 1; slice <= helpers; ++slice) {
        try {
            threads.emplace_back([this, &pass, slice, page_count] {
                if (Poppler::Document *own = helper_document(slice, page_count)) {
                    search_slice(pass, own);
                }
            });
        } catch (const std::system_error &) {
            // Out of threads: the slices that started share the pages.
            break;
        }
    }
    search_slice(pass, doc);
    for (std::thread &thread : threads) {
        thread.join();
    }
    return pass.hits;
}

void SearchWorker::search_slice(Pass &pass, Poppler::Document *doc) {
    while (!stop && !die) {
        const int position = pass.next_position++;
        if (position >= pass.page_count) {
            return;
        }
        std::unique_ptr<Poppler::Page> page(doc->page(pass.page_at(position)));
        if (!page) {
            deliver(pass, position, nullptr, true);
            continue;
        }
        auto list = std::make_unique<QList<QRectF>>(
            page->search(pass.term, pass.flags, Poppler::Page::Rotate0));
        page.reset();
        // The page just searched is not reported.
        if (stop || die) {
            return;
        }
        deliver(pass, position, std::move(list), false);
    }
}

void SearchWorker::deliver(Pass &pass, int position, std::unique_ptr<QList<QRectF>> hits,
                           bool failed) {
    std::lock_guard<std::mutex> lock(pass.mutex);
    if (failed) {
        std::cerr << "failed to load page " << pass.page_at(position) << std::endl;
    }
    std::vector<std::pair<int, OrderedResults::Hits>> ready =
        pass.results.finish(position, std::move(hits));
    // A stop that came while this page was searched holds back what waited
    // for it too: nothing of a stopped pass leaves after its stop was seen.
    if (stop || die) {
        return;
    }
    for (auto &[ready_position, list] : ready) {
        pass.hits += list->size();
        { std::lock_guard<std::mutex> handover(handover_mutex); }
        emit search_done(pass.page_at(ready_position), list.release());
    }
    if (!failed) {
        // The pages finished before this one, as a share of all.
        const int percent =
            int((pass.results.finished_count() - 1) * qint64(100) / pass.page_count);
        emit update_label_text(
            QString("[%1] %2% searched, %3 hits").arg(pass.case_word).arg(percent).arg(pass.hits));
    }
}

Poppler::Document *SearchWorker::helper_document(int slice, int page_count) {
    OpenedPdf &own = helper_pdfs[std::size_t(slice - 1)];
    if (!own.doc) {
        // From the bytes the search document was read from, when it was read
        // into memory: the file may have been rewritten since.
        own = open_pdf(file, pdf.password, pdf.data);
        // Replaced since the search document was opened: its pages are not
        // the ones this pass searches.
        if (own.doc && (own.doc->isLocked() ||
                        (pdf.data.isNull() && !(identity_of(own.source.get()) == file_identity)))) {
            own = OpenedPdf();
        }
    }
    if (own.doc && own.doc->numPages() != page_count) {
        own = OpenedPdf();
    }
    helper_documents[std::size_t(slice - 1)].store(bool(own.doc));
    return own.doc.get();
}

int SearchWorker::documents_open() const {
    int count = own_document_open.load() ? 1 : 0;
    for (const std::atomic<bool> &open : helper_documents) {
        count += open.load() ? 1 : 0;
    }
    return count;
}
