#pragma once

#include "view/HitStore.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class Canvas;
class QEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;
class SearchWorker;

// The strip at the bottom of the main window where a search term is typed,
// and the owner of everything a search needs: the SearchWorker thread, with
// the slices it runs passes in and their Poppler documents, and the hit
// store the canvas's layouts draw and step through. Everything here runs on
// the GUI thread and shares nothing with the search threads: requests go
// through SearchWorker's calls, results come back as queued signals. The hit
// store is touched on the GUI thread only. A reload never waits for the
// search thread: the old worker is retired and deleted once it has returned.
class SearchBar : public QWidget {
    Q_OBJECT

public:
    // Opens `file` for searching with no password; from `data` when the
    // main document was read into memory (the same version of the file).
    SearchBar(const QString &file, QWidget *parent, const QByteArray &data = QByteArray());
    ~SearchBar() override;

    // The canvas whose current layout the bar moves and whose layouts draw
    // the hits; null until the window has built it.
    void set_canvas(Canvas *canvas);
    // Reopens for searching. The password is taken as the bytes given (as
    // far as Poppler can take them).
    void load(const QString &file, const QByteArray &password,
              const QByteArray &data = QByteArray());
    // The same for a file known to open unlocked with these bytes (the main
    // document did): the search thread opens it at the first search, nothing
    // here waits for Poppler, and the bar counts as valid until the thread
    // finds otherwise (availability_changed).
    void load_in_background(const QString &file, const QByteArray &password,
                            const QByteArray &data = QByteArray());
    // Nothing to search (the main document did not open unlocked).
    void unload();
    // Searching is available: the document is open and not locked.
    bool is_valid() const { return worker != nullptr; }

    // Opens the bar for a search in the given direction.
    void focus_search(bool forward);

    const HitStore *get_hits() const { return &hits; }
    // The direction of the last search started; "next hit" follows it.
    bool is_search_forward() const { return hits.is_search_forward(); }

signals:
    // is_valid has turned false: the search thread could not open its
    // document.
    void availability_changed();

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
    void worker_unavailable();
    // Deletes the retired workers whose threads have returned.
    void reap_workers();

private:
    // Tests reach the worker and drive the line through this.
    friend class SearchBarProbe;

    void initialize(const QString &file, const QByteArray &password, const QByteArray &data);
    void start_worker(std::unique_ptr<SearchWorker> new_worker);
    // Asks the worker to end and keeps it until its thread has returned;
    // what it sent meanwhile is dropped on arrival, never shown over what
    // the next worker finds.
    void retire_worker();
    // Whether a signal being delivered comes from a worker that was
    // retired.
    bool from_retired_worker() const;

    QLineEdit *line = nullptr;
    QLabel *progress = nullptr;
    QHBoxLayout *layout = nullptr;
    Canvas *canvas = nullptr;
    HitStore hits;
    // The search thread with its document; null while searching is
    // unavailable.
    std::unique_ptr<SearchWorker> worker;
    // Workers asked to end whose threads may still be searching a page;
    // reap_timer deletes them once they have returned.
    std::vector<std::unique_ptr<SearchWorker>> retired;
    QTimer *reap_timer = nullptr;
    // The term of the last search started.
    QString term;
    // The direction the bar was last opened for; becomes the search's on Enter.
    bool forward_tmp = true;
};
