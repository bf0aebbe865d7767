#pragma once

#include <QThread>

#include <atomic>

class ResourceManager;

// The render thread of one ResourceManager: serves the queued request
// nearest the centre page, stores the image (and its inverted copy) in the
// page's record, makes the thumbnail once, then extracts links and text once.
// Shares only what ResourceManager documents, under its locks.
class Worker : public QThread {
    Q_OBJECT

public:
    explicit Worker(ResourceManager *res);

    std::atomic<bool> die{false};

signals:
    void page_rendered(int page);

protected:
    void run() override;

private:
    ResourceManager *res;
    bool thumbnail_filter;
    int thumbnail_size;
};
