#pragma once

#include "integration/SourcePosition.h"
#include "integration/SyncTex.h"

#include <QPointF>
#include <QString>

#include <deque>
#include <mutex>

// What the GUI thread and the SyncTeX thread of a window hand each other,
// under `mutex`: requests one way, forward-search answers the other. A
// queued call without arguments only says that there is something to take.
// Shared by SyncTexService and SyncTexLookup, whichever goes last.
struct SyncTexMailbox {
    struct Request {
        enum class Kind { forward, inverse } kind = Kind::forward;
        int id = 0;
        QString pdf;  // absolute
        // forward
        SourcePosition position;
        int page_hint = -1;
        // inverse
        int page = -1;
        QPointF point;
        QString command;
    };
    struct Answer {
        int id = 0;
        SyncTex::Target target;
    };

    std::mutex mutex;
    std::deque<Request> requests;
    std::deque<Answer> answers;
};
