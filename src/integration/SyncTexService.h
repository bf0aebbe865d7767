#pragma once

#include "integration/SourcePosition.h"
#include "integration/SyncTex.h"
#include "integration/SyncTexMailbox.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QThread>
#include <QVector>

#include <functional>
#include <memory>

class SyncTexLookup;
class Viewer;

// The SyncTeX data of one window's document, read and asked on a thread of
// its own: reading the data and every lookup cost time in proportion to the
// document, and the GUI thread never waits for them. The thread owns the
// data (SyncTexLookup); requests and answers pass through a mailbox under
// its own lock (SyncTexMailbox), each side told by a queued call without
// arguments, and nothing else is shared. Made on first use, one per window,
// a child of the window.
class SyncTexService : public QObject {
    Q_OBJECT

public:
    using TargetCallback = std::function<void(const SyncTex::Target &target)>;

    // The window's service, made when it has none yet.
    static SyncTexService *of(Viewer *viewer);
    ~SyncTexService() override;

    // Forward search in the document the window shows now; `done` is called
    // on the GUI thread with the answer, unless the window goes first.
    void forward(const SourcePosition &position, int page_hint, TargetCallback done);
    // Inverse search: runs `command` for the source of `point` (points of the
    // unrotated page) of `page`, on the lookup thread, and reports there what
    // stops it.
    void run_editor(int page, QPointF point, const QString &command);

signals:
    // Queued to the lookup thread: requests are in the mailbox.
    void wake_lookup();

private slots:
    // Calls back for every answer in the mailbox.
    void deliver();

private:
    void post(SyncTexMailbox::Request request);

    explicit SyncTexService(Viewer *viewer);
    // The document's path, absolute: TeX's names are taken from its
    // directory, whatever directory the window was started in.
    QString pdf() const;

    Viewer *viewer;
    QThread thread;
    std::shared_ptr<SyncTexMailbox> mailbox;
    SyncTexLookup *lookup;
    int next_request = 0;
    QHash<int, TargetCallback> waiting;
};

// Inverse search for the window: a Control + left click runs `command` with
// the source SyncTeX names for the point (see editor_command.h). An empty
// command leaves clicks to the D-Bus edit signal alone.
void start_inverse_search(Viewer *viewer, const QString &command);
