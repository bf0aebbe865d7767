#pragma once

#include "document/RenderSettings.h"

#include <QThread>

#include <atomic>
#include <set>

struct LoadedDocument;
struct PickedRequest;
namespace Poppler {
class Page;
}

// The render thread of one load of a document: serves the queued request
// nearest the centre page, stores the image (and its inverted copy) in the
// page's record, makes the thumbnail once, then extracts links and text once.
// Shares only what LoadedDocument documents, under its locks, and touches
// nothing outside its own load; reads no configuration, only the settings it
// was given.
class Worker : public QThread {
    Q_OBJECT

public:
    Worker(LoadedDocument *loaded, const RenderSettings &settings);

    // The stop flag: set (under request_mutex) to make the thread return.
    // Poppler polls it through the abort callbacks while it renders or
    // extracts text, so a slow page is left at once.
    std::atomic<bool> die{false};
    // Set as the last thing run() does; after it the thread touches nothing.
    std::atomic<bool> returned{false};

    // Whether the rendering in progress should give way: the load is let go,
    // or the page under the view waits behind another page. Polled by
    // Poppler from this thread.
    bool rendering_abandoned() const;

signals:
    void page_rendered(int page);

protected:
    void run() override;

private:
    // One cycle after the request is taken off the queue (steps 3 to 10),
    // at rotation r.
    void serve(const PickedRequest &request, int r);

    // Extracts the links and builds the text model of page n, once each.
    void extract(int n, Poppler::Page *page);
    // extract() for one page of `deferred`, which it removes.
    void extract_deferred();

    LoadedDocument *loaded;
    const RenderSettings settings;
    // Pages rendered while other requests waited, whose links and text are
    // made once the queue is empty. The render thread's alone.
    std::set<int> deferred;
};
