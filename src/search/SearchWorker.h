#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QThread>

#include <atomic>

class SearchBar;

// The search thread of one window. A pass starts at the bar's start page,
// visits every page of the bar's search document once in the bar's
// direction, wrapping around, and streams each page's hits and a progress
// text to the GUI thread; between passes it sleeps on the bar's wake gate.
//
// Shares with the GUI thread only the bar's term, start page and direction
// (copied under term_mutex at the start of a pass), the wake gate, and the
// two atomic flags below, which it reads after each page. The search
// document is this thread's alone while it runs. Results cross as queued
// signals; a list sent with search_done belongs to the receiver.
class SearchWorker : public QThread {
    Q_OBJECT

public:
    explicit SearchWorker(SearchBar *bar);

    // Case-sensitive exactly when the term holds an upper-case code unit:
    // A to Z, or one above U+007F of category Lu.
    static bool is_case_sensitive(const QString &term);

    // Abandon the pass after the page in hand; cleared when a pass starts.
    std::atomic<bool> stop{false};
    // End the thread.
    std::atomic<bool> die{false};

signals:
    void clear_hits();
    void update_label_text(const QString &text);
    void search_done(int page, QList<QRectF> *hits);

protected:
    void run() override;

private:
    // One pass over the document; returns the hits reported.
    int search_pass(const QString &term, int start_page, const QString &case_word);

    SearchBar *bar;
    // The direction of the pass in hand.
    bool forward = true;
};
