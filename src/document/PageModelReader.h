#pragma once

#include "document/PageData.h"
#include "document/ReaderThread.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Builds the links and text models of the pages a click, a drag or a copy
// needs, reads page labels and finds a page by its label, all from a Poppler
// document of its own on a thread of its own, so that none of it waits for a
// rendering. Requests are served nearest the centre page first; answers
// arrive on the thread that made the reader through its event loop. Nothing
// arrives once the reader is stopped or gone, and the thread is never waited
// for on a reload: it returns after the page in hand.
class PageModelReader {
public:
    struct Model {
        int page;
        // Empty lists (never null) for a page Poppler cannot create.
        PageLinks links;
        PageText text;
        QString label;
    };
    // A page label asked for with find_label: `page` is -1 when none
    // carries it.
    struct Found {
        QString label;
        int page;
    };
    using DeliverModels = std::function<void(const std::vector<Model> &models)>;
    using DeliverLabels = std::function<void(const std::vector<Model> &labels)>;
    using DeliverFound = std::function<void(const Found &found)>;

    // Starts at once. `page_count` is the caller's document's: a file changed
    // in between (other count, locked) builds nothing. `data`: the bytes the
    // caller's document was opened from (open_pdf), null to read the file.
    PageModelReader(const QString &file, const QByteArray &password, int page_count,
                    DeliverModels deliver_models, DeliverLabels deliver_labels,
                    DeliverFound deliver_found, const QByteArray &data = QByteArray());
    // stop(); does not wait.
    ~PageModelReader();
    PageModelReader(const PageModelReader &) = delete;
    PageModelReader &operator=(const PageModelReader &) = delete;

    // Builds the links, text model and label of `page` (once per request).
    void request(int page);
    // Reads only the label of `page`.
    void request_label(int page);
    // Looks for the page labelled `label` (without regard to case).
    void find_label(const QString &label);
    // The page the requests nearest to are served first.
    void set_centre(int page);
    // No further delivery; the thread returns after the page in hand.
    void stop();
    bool wait(int wait_ms);
    // Threads of stopped readers that have not returned yet (a reader in
    // use keeps its thread waiting for requests).
    static int threads_left();

    // Shared with the thread, which may outlive the reader.
    struct State;

private:
    void take();

    std::shared_ptr<State> state;
    DeliverModels deliver_models;
    DeliverLabels deliver_labels;
    DeliverFound deliver_found;
    // Last: stopped (on destruction) before the members take() uses go.
    ReaderThread thread;
};
