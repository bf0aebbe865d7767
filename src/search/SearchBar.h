#pragma once

#include "view/HitStore.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>

class Canvas;
class QEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class SearchWorker;

// The strip at the bottom of the main window where a search term is typed,
// and the owner of everything a search needs: the SearchWorker thread, with
// the slices it runs passes in and their Poppler documents, and the hit
// store the canvas's layouts draw and step through. Everything here runs on
// the GUI thread and shares nothing with the search threads: requests go
// through SearchWorker's calls, results come back as queued signals. The hit
// store is touched on the GUI thread only.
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
    // Reopens for searching: the worker is stopped and joined first. The
    // password is taken as the bytes given (as far as Poppler can take them).
    void load(const QString &file, const QByteArray &password,
              const QByteArray &data = QByteArray());
    // Searching is available: the document is open and not locked.
    bool is_valid() const { return worker != nullptr; }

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
    // Tests reach the worker and drive the line through this.
    friend class SearchBarProbe;

    void initialize(const QString &file, const QByteArray &password, const QByteArray &data);
    // Stops and joins the worker, drops what it sent that has not arrived
    // yet, then deletes the worker and the document.
    void shutdown();

    QLineEdit *line = nullptr;
    QLabel *progress = nullptr;
    QHBoxLayout *layout = nullptr;
    Canvas *canvas = nullptr;
    HitStore hits;
    // The search thread with its document; null while searching is
    // unavailable.
    std::unique_ptr<SearchWorker> worker;
    // The term of the last search started.
    QString term;
    // The direction the bar was last opened for; becomes the search's on Enter.
    bool forward_tmp = true;
    // While the results of a stopped worker are being drained: they are
    // dropped.
    bool draining = false;
};
