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

    initialize(file, QByteArray(), data);
}

SearchBar::~SearchBar() {
    shutdown();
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
    if (!pdf.doc || pdf.doc->isLocked()) {
        return;
    }
    const int setting = Config::get_instance()->get_value("Settings/search_threads").toInt();
    worker = std::make_unique<SearchWorker>(
        std::move(pdf), file, SearchWorker::slice_count(setting, QThread::idealThreadCount()));
    // Connected before the thread starts, so that its first pass is heard.
    connect(worker.get(), SIGNAL(update_label_text(const QString &)), this,
            SLOT(set_progress_text(const QString &)), Qt::UniqueConnection);
    connect(worker.get(), SIGNAL(search_done(int, QList<QRectF> *)), this,
            SLOT(insert_hits(int, QList<QRectF> *)), Qt::UniqueConnection);
    connect(worker.get(), SIGNAL(clear_hits()), this, SLOT(clear_hits()), Qt::UniqueConnection);
    worker->start();
}

void SearchBar::load(const QString &file, const QByteArray &password, const QByteArray &data) {
    shutdown();
    initialize(file, password, data);
}

void SearchBar::shutdown() {
    if (worker) {
        worker->shut_down();
        // What the worker sent before it ended is still queued for this bar;
        // delivered later it would put the old document's hits and texts
        // over the new ones. Deliver it now and drop it (the lists too).
        draining = true;
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        draining = false;
    }
    worker.reset();
}

void SearchBar::focus_search(bool forward) {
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
    worker->search(term, current ? current->get_page() : 0, forward_tmp);
    if (canvas) {
        canvas->setFocus();
    }
}

void SearchBar::insert_hits(int page, QList<QRectF> *list) {
    if (worker) {
        worker->acquire_hits();
    }
    if (draining) {
        delete list;
        return;
    }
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
    if (draining) {
        return;
    }
    hits.clear();
    if (canvas) {
        canvas->update();
    }
}

void SearchBar::reset_search() {
    clear_hits();
    term.clear();
    progress->setText("done.");
    if (canvas) {
        canvas->set_search_visible(false);
        canvas->setFocus();
    }
    hide();
}

void SearchBar::set_progress_text(const QString &text) {
    if (!draining) {
        progress->setText(text);
    }
}

bool SearchBar::event(QEvent *event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        if (canvas) {
            canvas->set_search_visible(event->type() == QEvent::Show);
        }
        return true;
    }
    return QWidget::event(event);
}
