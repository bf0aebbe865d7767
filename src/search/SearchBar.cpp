/*
 * Turns Enter in the line into a request to the search thread, and the thread's queued signals
 * into hits, progress text and canvas moves. Loading a document moves the old worker to `retired`,
 * then connects and starts a new one if there is a document to search; a timer deletes the old one
 * after its thread has returned. The slots for worker signals check the sender against `retired`
 * first, since what an old worker queued can arrive after the swap.
 */
#include "search/SearchBar.h"

#include "config/Config.h"
#include "document/open_pdf.h"
#include "search/SearchWorker.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <poppler-qt5.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaType>
#include <QThread>
#include <QTimer>

#include <algorithm>

SearchBar::SearchBar(const QString &file, QWidget *parent, const QByteArray &data)
    : QWidget(parent) {
    // search_done carries the list as a pointer value through the queue.
    qRegisterMetaType<QList<QRectF> *>("QList<QRectF>*");

    line = new QLineEdit(this);
    progress = new QLabel("done.", this);
    layout = new QHBoxLayout(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    progress->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(line);
    layout->addWidget(progress);
    connect(line, SIGNAL(returnPressed()), this, SLOT(set_text()), Qt::UniqueConnection);
    reap_timer = new QTimer(this);
    reap_timer->setInterval(50);
    connect(reap_timer, &QTimer::timeout, this, &SearchBar::reap_workers);

    initialize(file, QByteArray(), data);
}

SearchBar::~SearchBar() {
    // The window is closing: here the threads are waited for, each after
    // its page in hand, and what they sent is dropped (the lists too).
    retire_worker();
    for (const std::unique_ptr<SearchWorker> &old : retired) {
        old->shut_down();
    }
    // Must come before retired.clear(): insert_hits finds the sender in `retired` and deletes the
    // list there. The lists travel as bare pointers, so an event discarded undelivered would leak
    // its list.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    retired.clear();
    if (canvas) {
        canvas->set_hit_store(nullptr);
    }
    delete layout;
    delete progress;
    delete line;
}

void SearchBar::set_canvas(Canvas *new_canvas) {
    canvas = new_canvas;
    if (canvas) {
        canvas->set_hit_store(&hits);
    }
}

void SearchBar::initialize(const QString &file, const QByteArray &password,
                           const QByteArray &data) {
    if (file.isEmpty()) {
        return;
    }
    // Opened as the main document is.
    OpenedPdf pdf = open_pdf(file, password, data);
    // `worker` stays null here, so is_valid() is false and Enter does nothing until a later load
    // succeeds.
    if (!pdf.doc || pdf.doc->isLocked()) {
        return;
    }
    // A positive setting is the slice count itself; otherwise the core count is used, kept within
    // 1 to 8, so 0 on 16 cores gives 8.
    const int setting = Config::get_instance()->get_value("Settings/search_threads").toInt();
    start_worker(std::make_unique<SearchWorker>(
        std::move(pdf), file, SearchWorker::slice_count(setting, QThread::idealThreadCount())));
}

void SearchBar::start_worker(std::unique_ptr<SearchWorker> new_worker) {
    worker = std::move(new_worker);
    // Connected before the thread starts, so that its first pass is heard.
    connect(worker.get(), SIGNAL(update_label_text(const QString &)), this,
            SLOT(set_progress_text(const QString &)), Qt::UniqueConnection);
    connect(worker.get(), SIGNAL(search_done(int, QList<QRectF> *)), this,
            SLOT(insert_hits(int, QList<QRectF> *)), Qt::UniqueConnection);
    connect(worker.get(), SIGNAL(clear_hits()), this, SLOT(clear_hits()), Qt::UniqueConnection);
    connect(worker.get(), SIGNAL(unavailable()), this, SLOT(worker_unavailable()),
            Qt::UniqueConnection);
    worker->start();
}

void SearchBar::load(const QString &file, const QByteArray &password, const QByteArray &data) {
    retire_worker();
    initialize(file, password, data);
}

void SearchBar::load_in_background(const QString &file, const QByteArray &password,
                                   const QByteArray &data) {
    retire_worker();
    if (file.isEmpty()) {
        return;
    }
    const int setting = Config::get_instance()->get_value("Settings/search_threads").toInt();
    start_worker(std::make_unique<SearchWorker>(
        file, password, data, SearchWorker::slice_count(setting, QThread::idealThreadCount())));
}

void SearchBar::unload() {
    retire_worker();
}

void SearchBar::retire_worker() {
    if (!worker) {
        return;
    }
    // Only sets flags and wakes the thread, so nothing waits here. The move to `retired` must
    // follow before the event loop runs again, or signals already queued would pass for current
    // ones.
    worker->retire();
    retired.push_back(std::move(worker));
    reap_timer->start();
}

bool SearchBar::from_retired_worker() const {
    // Outside a signal delivery sender() is null and the answer is false, which lets
    // reset_search() call clear_hits() directly.
    const QObject *from = sender();
    return from != nullptr && std::any_of(retired.begin(), retired.end(),
                                          [from](const std::unique_ptr<SearchWorker> &old) {
                                              return old.get() == from;
                                          });
}

void SearchBar::worker_unavailable() {
    if (from_retired_worker()) {
        return;
    }
    retire_worker();
    emit availability_changed();
}

void SearchBar::reap_workers() {
    const bool any_returned =
        std::any_of(retired.begin(), retired.end(),
                    [](const std::unique_ptr<SearchWorker> &old) { return old->has_returned(); });
    if (!any_returned) {
        return;
    }
    // What a returned worker sent is all queued by now: dropped here, before
    // the worker is deleted, so that no delivery names a deleted sender.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // The iterator is taken after the delivery above, because worker_unavailable() may run in it
    // and append to `retired`.
    for (auto it = retired.begin(); it != retired.end();) {
        if ((*it)->has_returned()) {
            (*it)->wait();
            it = retired.erase(it);
        } else {
            ++it;
        }
    }
    if (retired.empty()) {
        reap_timer->stop();
    }
}

void SearchBar::focus_search(bool forward) {
    // Held back until Enter, so that opening the bar alone does not turn the direction of "next
    // hit".
    forward_tmp = forward;
    window()->activateWindow();
    line->setText(term);
    line->setFocus(Qt::OtherFocusReason);
    line->selectAll();
    show();
}

void SearchBar::set_text() {
    if (!worker) {
        return;
    }
    // Set before the terms are compared: the same term with the other direction keeps its hits and
    // only changes how they are stepped through.
    hits.set_search_forward(forward_tmp);
    Layout *current = canvas ? canvas->get_layout() : nullptr;
    if (line->text() == term) {
        if (canvas) {
            canvas->setFocus();
            current->goto_first_hit();
        }
        return;
    }
    term = line->text();
    // This also stops a pass still running. An empty term is sent too: the worker then clears the
    // hits and reports "done.".
    worker->search(term, current ? current->get_page() : 0, forward_tmp);
    if (canvas) {
        canvas->setFocus();
    }
}

void SearchBar::insert_hits(int page, QList<QRectF> *list) {
    if (from_retired_worker()) {
        static_cast<const SearchWorker *>(sender())->acquire_hits();
        delete list;
        return;
    }
    if (worker) {
        worker->acquire_hits();
    }
    // Only the first hits of a pass move the view. They arrive in the pass's order, so these are
    // the nearest to the start page, and later ones leave the reader in place.
    const bool was_empty = hits.empty();
    hits.insert(page, list);
    if (canvas == nullptr) {
        return;
    }
    Layout *current = canvas->get_layout();
    if (current->page_visible(page)) {
        canvas->update();
    }
    if (was_empty) {
        current->goto_first_hit();
    }
}

void SearchBar::clear_hits() {
    if (from_retired_worker()) {
        return;
    }
    // A worker's signals arrive in the order sent, so the hits of the pass before are already in
    // the store and go with it, while those of the new pass follow.
    hits.clear();
    if (canvas) {
        canvas->update();
    }
}

void SearchBar::reset_search() {
    clear_hits();
    // Without this, entering the same word after a reload would count as a repeat and jump within
    // an empty store instead of searching.
    term.clear();
    progress->setText("done.");
    if (canvas) {
        canvas->set_search_visible(false);
        canvas->setFocus();
    }
    hide();
}

void SearchBar::set_progress_text(const QString &text) {
    if (!from_retired_worker()) {
        progress->setText(text);
    }
}

bool SearchBar::event(QEvent *event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        if (canvas) {
            canvas->set_search_visible(event->type() == QEvent::Show);
        }
        // QWidget::event is not reached for these two, so showEvent and hideEvent are not called
        // for the bar.
        return true;
    }
    return QWidget::event(event);
}
