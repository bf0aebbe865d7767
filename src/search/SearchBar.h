#pragma once

#include "search/WakeGate.h"
#include "view/HitStore.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>

class Canvas;
class QEvent;
class QFile;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class SearchWorker;
namespace Poppler {
class Document;
}

// The strip at the bottom of the main window where a search term is typed,
// and the owner of everything a search needs: a Poppler document of its own,
// the SearchWorker thread and the hit store the canvas's layouts draw and
// step through. Everything here runs on the GUI thread.
//
// The worker shares `term` and `start_page` (under term_mutex, which the GUI
// thread holds only to replace them), the direction (the hit store's atomic
// flag, written outside the lock), the wake gate and the worker's stop/die
// flags. The hit store is touched on the GUI thread only.
class SearchBar : public QWidget {
    Q_OBJECT

public:
    // Opens `file` for searching with no password.
    SearchBar(const QString &file, QWidget *parent);
    ~SearchBar() override;

    // The canvas whose current layout the bar moves and whose layouts draw
    // the hits; null until the window has built it.
    void set_canvas(Canvas *canvas);
    // Reopens for searching: the worker is stopped and joined first. The
    // password is taken as the bytes given (as far as Poppler can take them).
    void load(const QString &file, const QByteArray &password);
    // Searching is available: the document is open and not locked.
    bool is_valid() const { return doc != nullptr; }

    // Opens the bar for a search in the given direction.
    void focus_search(bool forward);

    const HitStore *get_hits() const { return &hits; }
    // The direction of the last search started; "next hit" follows it.
    bool is_search_forward() const { return hits.is_search_forward(); }

public slots:
    // Enter in the line: a new term starts a pass, the same term only jumps
    // to the first hit.
    void set_text();
    // Takes ownership of `list`.
    void insert_hits(int page, QList<QRectF> *list);
    void clear_hits();
    // Forgets the search and hides the bar (on reload).
    void reset_search();

protected:
    bool event(QEvent *event) override;

private slots:
    void set_progress_text(const QString &text);

private:
    friend class SearchWorker;
    // Tests reach the worker and drive the line through this.
    friend class SearchBarProbe;

    void initialize(const QString &file, const QByteArray &password);
    // Stops and joins the worker, drops what it sent that has not arrived
    // yet, then deletes the worker and the document.
    void shutdown();

    QLineEdit *line = nullptr;
    QLabel *progress = nullptr;
    QHBoxLayout *layout = nullptr;
    // The search document's file, which Poppler reads through.
    std::unique_ptr<QFile> source;
    Poppler::Document *doc = nullptr;
    Canvas *canvas = nullptr;
    HitStore hits;
    WakeGate wake_gate{true};
    std::mutex term_mutex;
    // Taken by the worker once a list is filled, before it is sent, and by
    // insert_hits before it reads one. The queued signal already orders the
    // two, but under a lock of Qt's own that ThreadSanitizer cannot see.
    std::mutex handover_mutex;
    SearchWorker *worker = nullptr;
    QString term;
    int start_page = 0;
    // The direction the bar was last opened for; becomes the search's on Enter.
    bool forward_tmp = true;
    // While the results of a stopped worker are being drained: they are
    // dropped.
    bool draining = false;
};
