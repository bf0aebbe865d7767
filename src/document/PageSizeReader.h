#pragma once

#include "document/ReaderThread.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Reads the sizes of a document's pages from a Poppler document of its own on
// a thread of its own, in the order given, and hands them over in batches on
// the thread that made it (through its event loop; nothing arrives once the
// reader is destroyed). The thread is never waited for on a reload: stop()
// only tells it to stop, and it returns at the next page.
class PageSizeReader {
public:
    struct Size {
        int page;
        // Both 0 for a page Poppler cannot create.
        float width;
        float height;
    };
    using Deliver = std::function<void(const std::vector<Size> &batch)>;

    // Starts at once. `page_count` is what the caller's document has; a file
    // changed in between (other count, locked) delivers nothing.
    // `data`: the bytes the caller's document was opened from (open_pdf),
    // null to read the file.
    PageSizeReader(const QString &file, const QByteArray &password, int page_count,
                   std::vector<int> pages, Deliver deliver, const QByteArray &data = QByteArray());
    PageSizeReader(const PageSizeReader &) = delete;
    PageSizeReader &operator=(const PageSizeReader &) = delete;

    // No further delivery; the thread returns at its next page.
    void stop();
    // Waits up to wait_ms for the thread to return; true if it has.
    bool wait(int wait_ms);
    // Reader threads of this process that have not returned yet, stopped or
    // not: the process must not run Poppler's static destructors under them.
    static int threads_left();

    // Shared with the thread, which may outlive the reader.
    struct State;

private:
    // Hands the batches the thread has left in `state` to `deliver`.
    void take();

    std::shared_ptr<State> state;
    Deliver deliver;
    // Last: stopped (on destruction) before the members take() uses go.
    ReaderThread thread;
};
