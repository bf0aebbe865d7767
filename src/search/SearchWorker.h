#pragma once

#include "document/open_pdf.h"
#include "search/WakeGate.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QFile;
namespace Poppler {
class Document;
}

// The search thread of one window, over a search document of its own. A
// pass starts at the page search() was given, visits every page once in its
// direction, wrapping around, and streams each page's hits and a progress
// text to the GUI thread; between passes the thread sleeps on its wake gate.
// Results cross as queued signals; a list sent with search_done belongs to
// the receiver.
//
// A pass runs in slices: this thread and up to `slices` - 1 helper threads
// started for the pass, each over a Poppler document of its own, take the
// pages in the pass's order from a shared counter. Hits still reach the
// receiver page by page in that order (OrderedResults): a page finished
// early waits for the pages before it, so that the first list received is
// the first in the pass. A progress text follows every page finished, in
// any order. The helpers' documents are opened from the same file by the
// helpers themselves, at the first pass that has a page for them, and kept
// for later passes.
//
// The public calls run on the GUI thread. They share with the thread the
// request (`term`, `start_page`, `forward`, under request_mutex, which each
// side holds only to write or copy them), the wake gate, and the atomic
// `stop`, `die` and `returned` flags, which every slice reads after each
// page. The documents are the search threads' alone while the thread runs
// (a worker made from a file opens its own first, on its thread); this
// thread joins the helpers before a pass ends.
class SearchWorker : public QThread {
    Q_OBJECT

public:
    // Takes the search document, which must be open and unlocked, opened
    // from `file` (which the helper slices open again); a pass runs in at
    // most `slices` slices (at least one). The gate starts open: the first
    // pass, with no term, clears the receiver's hits and says "done.".
    SearchWorker(OpenedPdf pdf, const QString &file, int slices);
    // The same, with the search document opened on the thread at the first
    // search (from `data` when it is not null), so that no caller waits for
    // Poppler to read it; `unavailable` says when it does not open unlocked.
    SearchWorker(const QString &file, const QByteArray &password, const QByteArray &data,
                 int slices);
    // The Poppler documents the worker holds: its own and its slices'. Any
    // thread.
    int documents_open() const;
    // shut_down().
    ~SearchWorker() override;

    // Starts a pass for `term` from `start_page` (clamped to the document)
    // in the given direction. A pass in progress ends after the pages in
    // hand; several calls before the thread looks start one pass, with the
    // last request. An empty term only clears the hits.
    void search(const QString &term, int start_page, bool forward);
    // Ends the thread after the pages in hand and waits for it. Nothing is
    // emitted once it returns; what was emitted before may still be queued.
    void shut_down();
    // Asks the thread to end after the pages in hand, without waiting;
    // has_returned says when it is safe to delete (nothing more is emitted).
    void retire();
    bool has_returned() const { return returned.load(std::memory_order_acquire); }
    // To be called by the receiver of search_done before it reads the list.
    void acquire_hits() const;

    // Case-sensitive exactly when the term holds an upper-case code unit:
    // A to Z, or one above U+007F of category Lu.
    static bool is_case_sensitive(const QString &term);
    // The slices a pass runs in for the value of Settings/search_threads on a
    // machine with `cores` cores: 0 means one per core, at most 8.
    static int slice_count(int setting, int cores);

signals:
    void clear_hits();
    void update_label_text(const QString &text);
    void search_done(int page, QList<QRectF> *hits);
    // The search document of a worker made from a file did not open at the
    // first search, or is locked; the thread has ended.
    void unavailable();

protected:
    void run() override;

private:
    struct Request {
        QString term;
        int start_page;
        bool forward;
    };

    // The request of the pass about to start.
    Request take_request();
    // What the slices of one pass share.
    struct Pass;
    // Opens the search document when the worker was made from a file; false
    // when it is not there unlocked.
    bool open_own_document();
    // Which file an open descriptor reads: a document opened again by name
    // reads the same bytes only if this is unchanged (and known).
    struct FileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        bool known = false;

        bool operator==(const FileIdentity &other) const {
            return known && other.known && device == other.device && inode == other.inode;
        }
    };
    static FileIdentity identity_of(const QFile *file);

    // One pass over the document; returns the hits reported.
    int search_pass(const Request &request, const QString &case_word);
    // Searches pages of `pass` on `doc` until none is left or the pass is
    // stopped.
    void search_slice(Pass &pass, Poppler::Document *doc);
    // Hands on a finished page and what became next in order, and the
    // progress text.
    void deliver(Pass &pass, int position, std::unique_ptr<QList<QRectF>> hits, bool failed);
    // The document of helper slice `slice` (from 1), opened on first use on
    // the helper's thread; null when it cannot be opened or is not the same
    // file with `page_count` pages.
    Poppler::Document *helper_document(int slice, int page_count);

    OpenedPdf pdf;
    // What the search document opens from when the thread opens it.
    QByteArray open_password;
    QByteArray open_data;
    bool opens_on_thread = false;
    std::atomic<bool> own_document_open{false};
    // The search document's file, by name and by identity.
    QString file;
    FileIdentity file_identity;
    const int slices;
    // Element `slice` - 1 belongs to helper slice `slice`: only its thread
    // touches it during a pass, and the pass joins it before it ends.
    std::vector<OpenedPdf> helper_pdfs;
    // Whether each slice's document is open; read by documents_open.
    std::vector<std::atomic<bool>> helper_documents;
    WakeGate wake_gate{true};
    std::mutex request_mutex;
    QString term;
    int start_page = 0;
    bool forward = true;
    // Abandon the pass after the pages in hand; cleared when a pass starts.
    std::atomic<bool> stop{false};
    // End the thread.
    std::atomic<bool> die{false};
    // Set last by the thread: nothing of it runs any more.
    std::atomic<bool> returned{false};
    // Taken by a slice once a list is filled, before it is sent, and by
    // acquire_hits before the receiver reads it. The queued signal already
    // orders the two, but under a lock of Qt's own that ThreadSanitizer
    // cannot see.
    mutable std::mutex handover_mutex;
};
