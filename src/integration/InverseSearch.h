#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QThread>

class SyncTexLookup;
class Viewer;

// Inverse search for one window: a Control-click on a page asks SyncTeX for
// the source of that point and runs the editor command
// (Settings/synctex_editor_command) with it. SyncTeX's lookups cost time in
// proportion to the document, so they run on a thread of their own, which
// owns the SyncTeX data (SyncTexLookup); requests reach it as queued calls
// that carry everything by value, and nothing else is shared. The D-Bus edit
// signal is sent by SourceCorrelate as before, whatever happens here.
class InverseSearch : public QObject {
    Q_OBJECT

public:
    // Answers the clicks of the viewer's canvas; the viewer is the parent.
    InverseSearch(Viewer *viewer, const QString &command);
    ~InverseSearch() override;

    // Looks up `point` (points of the unrotated page) of `page` (from 0) in
    // the SyncTeX data of `pdf` and runs the command for the source found.
    void request(const QString &pdf, int page, QPointF point);

signals:
    // Queued to the lookup thread.
    void look_up(const QString &pdf, int page, QPointF point, const QString &command);

private:
    QString command;
    QThread thread;
    SyncTexLookup *lookup;
};

// Starts inverse search for the window when Settings/synctex_editor_command
// names a command (an empty one leaves Control-clicks to the edit signal).
void start_inverse_search(Viewer *viewer, const QString &command);
