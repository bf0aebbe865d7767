#pragma once

#include "document/OutlineEntry.h"
#include "document/ReaderThread.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Reads a document's outline from a Poppler document of its own on a thread
// of its own, then looks up the named destinations its entries use, in
// document order but those asked for by resolve() first. Both arrive on the
// thread that made the reader through its event loop: first the tree, its
// named entries marked pending, then the looked-up entries in batches.
// Nothing arrives once the reader is stopped or gone, and the thread is
// never waited for: it returns at its next entry.
//
// The tree is walked with a stack of its own, one level at a time, so an
// outline nested thousands deep neither recurses nor asks Poppler to read
// the levels below max_depth; past max_depth or max_entries the tree ends
// with one note entry.
class OutlineReader {
public:
    struct Resolved {
        int entry;
        QString destination;
        int page;
    };
    using DeliverTree = std::function<void(std::vector<OutlineEntry> &entries)>;
    using DeliverResolved = std::function<void(const std::vector<Resolved> &batch)>;

    // Deeper than any book's outline, shallow enough that a tree widget
    // shows it.
    static constexpr int max_depth = 100;
    static constexpr int max_entries = 50000;

    // Starts at once. `password` is what opened the caller's document (cut
    // as pdf_password cuts it); `page_count` is that document's: a file
    // changed in between (other count, locked) delivers an empty tree.
    // `data`: the bytes the caller's document was opened from (open_pdf),
    // null to read the file.
    OutlineReader(const QString &file, const QByteArray &password, int page_count,
                  DeliverTree deliver_tree, DeliverResolved deliver_resolved,
                  const QByteArray &data = QByteArray());
    OutlineReader(const OutlineReader &) = delete;
    OutlineReader &operator=(const OutlineReader &) = delete;

    // Looks up the named destination of `entry` before the others.
    void resolve(int entry);
    // No further delivery; the thread returns at its next entry.
    void stop();
    // Waits up to wait_ms for the thread to return; true if it has.
    bool wait(int wait_ms);
    // Reader threads of this process that have not returned yet.
    static int threads_left();

    // Shared with the thread, which may outlive the reader.
    struct State;

private:
    void take();

    std::shared_ptr<State> state;
    DeliverTree deliver_tree;
    DeliverResolved deliver_resolved;
    // Last: stopped (on destruction) before the members take() uses go.
    ReaderThread thread;
};
