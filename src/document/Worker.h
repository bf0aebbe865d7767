#pragma once

#include "document/RenderSettings.h"

#include <QThread>

#include <atomic>

class ResourceManager;
struct PickedRequest;

// The render thread of one ResourceManager: serves the queued request
// nearest the centre page, stores the image (and its inverted copy) in the
// page's record, makes the thumbnail once, then extracts links and text once.
// Shares only what ResourceManager documents, under its locks; reads no
// configuration, only the settings it was given.
class Worker : public QThread {
    Q_OBJECT

public:
    Worker(ResourceManager *res, const RenderSettings &settings);

    std::atomic<bool> die{false};

signals:
    void page_rendered(int page);

protected:
    void run() override;

private:
    // One cycle after the request is taken off the queue (steps 3 to 10).
    void serve(const PickedRequest &request);

    ResourceManager *res;
    const RenderSettings settings;
};
