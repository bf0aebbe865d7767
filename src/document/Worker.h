#pragma once

#include "document/RenderSettings.h"

#include <QThread>

#include <atomic>

struct LoadedDocument;
struct PickedRequest;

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

signals:
    void page_rendered(int page);

protected:
    void run() override;

private:
    // One cycle after the request is taken off the queue (steps 3 to 10),
    // at rotation r.
    void serve(const PickedRequest &request, int r);

    LoadedDocument *loaded;
    const RenderSettings settings;
};
