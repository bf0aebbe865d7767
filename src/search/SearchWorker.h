#pragma once

#include "document/open_pdf.h"
#include "search/WakeGate.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

// The search thread of one window, over a search document of its own. A
// pass starts at the page search() was given, visits every page once in its
// direction, wrapping around, and streams each page's hits and a progress
// text to the GUI thread; between passes the thread sleeps on its wake gate.
// Results cross as queued signals; a list sent with search_done belongs to
// the receiver.
//
// The public calls run on the GUI thread. They share with the thread the
// request (`term`, `start_page`, `forward`, under request_mutex, which each
// side holds only to write or copy them), the wake gate, and the atomic
// `stop` and `die` flags, which the thread reads after each page. The search
// document is the thread's alone while it runs.
class SearchWorker : public QThread {
    Q_OBJECT

public:
    // Takes the search document, which must be open and unlocked. The gate
    // starts open: the first pass, with no term, clears the receiver's hits
    // and says "done.".
    explicit SearchWorker(OpenedPdf pdf);
    // shut_down().
    ~SearchWorker() override;

    // Starts a pass for `term` from `start_page` (clamped to the document)
    // in the given direction. A pass in progress ends after the page in
    // hand; several calls before the thread looks start one pass, with the
    // last request. An empty term only clears the hits.
    void search(const QString &term, int start_page, bool forward);
    // Ends the thread after the page in hand and waits for it. Nothing is
    // emitted once it returns; what was emitted before may still be queued.
    void shut_down();
    // To be called by the receiver of search_done before it reads the list.
    void acquire_hits() const;

    // Case-sensitive exactly when the term holds an upper-case code unit:
    // A to Z, or one above U+007F of category Lu.
    static bool is_case_sensitive(const QString &term);

signals:
    void clear_hits();
    void update_label_text(const QString &text);
    void search_done(int page, QList<QRectF> *hits);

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
    // One pass over the document; returns the hits reported.
    int search_pass(const Request &request, const QString &case_word);

    OpenedPdf pdf;
    WakeGate wake_gate{true};
    std::mutex request_mutex;
    QString term;
    int start_page = 0;
    bool forward = true;
    // Abandon the pass after the page in hand; cleared when a pass starts.
    std::atomic<bool> stop{false};
    // End the thread.
    std::atomic<bool> die{false};
    // Taken by the thread once a list is filled, before it is sent, and by
    // acquire_hits before the receiver reads it. The queued signal already
    // orders the two, but under a lock of Qt's own that ThreadSanitizer
    // cannot see.
    mutable std::mutex handover_mutex;
};
