#pragma once

#include "document/OpenedDocument.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// Opens one document (open_document) on a thread of its own and hands it over
// on the thread that made the opener, through its event loop; then renders
// the pages asked for from that document and hands them over through the
// document's PendingRenders (the receiver uses the document for nothing
// else until they are there). A stopped opener hands over nothing; its
// thread deletes what it opened itself and is never waited for.
class DocumentOpener {
public:
    using Deliver = std::function<void(OpenedDocument &opened)>;
    // Called instead of `deliver` once a stopped opener's thread is done
    // (never after the opener is gone).
    using Finished = std::function<void()>;

    DocumentOpener(const QString &file, const QList<QByteArray> &passwords, int centre,
                   FirstRenders renders, Deliver deliver, Finished finished);
    // No delivery of any kind from then on; does not wait.
    ~DocumentOpener();
    DocumentOpener(const DocumentOpener &) = delete;
    DocumentOpener &operator=(const DocumentOpener &) = delete;

    // The document is dropped instead of delivered; `finished` still comes.
    void stop();
    bool is_stopped() const;
    static int threads_left();

    // Shared with the thread, which may outlive the opener.
    struct State;

private:
    void take();

    std::shared_ptr<State> state;
    Deliver deliver;
    Finished finished;
    std::unique_ptr<QTimer> inbox;
};
