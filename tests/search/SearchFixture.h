#pragma once

#include "PdfBuilder.h"
#include "test_main.h"

#include "SearchBarProbe.h"

#include "document/ResourceManager.h"
#include "search/SearchBar.h"
#include "search/SearchWorker.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>
#include <mutex>
#include <vector>

namespace search_test {

inline QString write_pdf(const PdfBuilder &pdf, const QString &name) {
    return pdf.write(test_support::scratch_dir() + "/" + name);
}

// Everything a worker emits, in the order it emitted it, as text:
// "clear", "hits P: N" (page P, N rectangles) and the label texts as they
// are. Connected directly, so it runs on the search thread as the signal is
// emitted (a list is still the worker's then) and keeps the order across the
// three signals; a mutex guards it, unlike QSignalSpy, whose direct
// connection would race with the test thread. Make it before the thread it
// listens to starts, so that ThreadSanitizer sees it built before it is used.
class SignalLog : public QObject {
    Q_OBJECT

public:
    void attach(SearchWorker *worker) {
        connect(worker, &SearchWorker::clear_hits, this, &SignalLog::on_clear,
                Qt::DirectConnection);
        connect(worker, &SearchWorker::update_label_text, this, &SignalLog::on_text,
                Qt::DirectConnection);
        connect(worker, &SearchWorker::search_done, this, &SignalLog::on_hits,
                Qt::DirectConnection);
    }

    QStringList entries() const {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    // The rectangles of every search_done, in order.
    std::vector<QList<QRectF>> lists() const {
        std::lock_guard<std::mutex> lock(mutex);
        return rects;
    }
    int size() const { return entries().size(); }
    QString last() const {
        const QStringList all = entries();
        return all.isEmpty() ? QString() : all.last();
    }
    // Forgets what came so far.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
        rects.clear();
    }

private:
    void on_clear() { add("clear"); }
    void on_text(const QString &text) { add(text); }
    void on_hits(int page, QList<QRectF> *list) {
        std::lock_guard<std::mutex> lock(mutex);
        log << QString("hits %1: %2").arg(page).arg(list->size());
        rects.push_back(*list);
    }
    void add(const QString &entry) {
        std::lock_guard<std::mutex> lock(mutex);
        log << entry;
    }

    mutable std::mutex mutex;
    QStringList log;
    std::vector<QList<QRectF>> rects;
};

// A search bar over a document, with a canvas (never shown) over the same
// file for the bar's current layout, as the main window has it, and a log of
// the bar's worker.
struct SearchHost {
    // `search_file` is what the bar opens, when it is not the shown file.
    explicit SearchHost(const QString &file, const QString &search_file = QString())
        : res(new ResourceManager(file)),
          canvas(new Canvas(res.get(), nullptr)),
          log(new SignalLog),
          spare_logs(make_logs()),
          bar(new SearchBar(search_file.isNull() ? file : search_file, nullptr)) {
        bar->set_canvas(canvas.get());
        attach_log();
    }
    ~SearchHost() { bar.reset(); }

    // Listens to the bar's current worker (after a load, the new one). The
    // worker's first pass runs with the empty term as soon as the thread
    // starts; a search entered while it is under way would be cut short by
    // its own stop flag and run twice, so this waits for that pass to end.
    // Should it have ended before the log was attached, the wait only costs
    // time.
    void attach_log() {
        // A fresh log: a worker retired by a load may still end its pass
        // into the old one, which lives on with this host.
        if (log) {
            old_logs.push_back(std::move(log));
        }
        if (spare_logs.empty()) {
            spare_logs = make_logs();
        }
        log = std::move(spare_logs.back());
        spare_logs.pop_back();
        SearchWorker *worker = SearchBarProbe::worker(*bar);
        if (worker) {
            log->attach(worker);
            static_cast<void>(
                QTest::qWaitFor([this] { return log->entries().contains("done."); }, 2000));
            log->clear();
        }
    }
    static std::vector<std::unique_ptr<SignalLog>> make_logs() {
        std::vector<std::unique_ptr<SignalLog>> logs;
        for (int i = 0; i < 8; ++i) {
            logs.push_back(std::make_unique<SignalLog>());
        }
        return logs;
    }
    Layout *layout() const { return canvas->get_layout(); }
    // Enter with `term` from `page`.
    void search(const QString &term, int page = 0, bool forward = true) {
        layout()->scroll_page(page, false);
        SearchBarProbe::enter(*bar, term, forward);
    }

    std::unique_ptr<ResourceManager> res;
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<SignalLog> log;
    // Made with the host, before any worker's thread starts, for the loads
    // to come (ThreadSanitizer then sees them built before they are used).
    std::vector<std::unique_ptr<SignalLog>> spare_logs;
    std::vector<std::unique_ptr<SignalLog>> old_logs;
    std::unique_ptr<SearchBar> bar;
};

}  // namespace search_test
