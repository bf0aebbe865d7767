#pragma once

#include "document/LoadedDocument.h"
#include "document/PageData.h"
#include "document/RenderRequest.h"
#include "document/ResourceManager.h"
#include "document/Worker.h"

#include <QImage>
#include <QList>
#include <QObject>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// The tests' view of a manager's internals, under the locks the render
// thread honours, so that it can be used while the worker runs.
class ResourceManagerProbe {
public:
    // The first render thread of the current load; a load replaces it.
    static Worker *worker(ResourceManager &res) { return res.loaded->workers.front().get(); }
    // Every render thread of the current load's pool, started or not.
    static std::vector<Worker *> workers(ResourceManager &res) {
        std::vector<Worker *> pool;
        for (const auto &worker : res.loaded->workers) {
            pool.push_back(worker.get());
        }
        return pool;
    }
    // Connects `f` to page_rendered of every render thread of the current
    // load (a load replaces them), as the manager's own signal would be.
    template <typename F>
    static void connect_rendered(ResourceManager &res, const QObject *context, F f,
                                 Qt::ConnectionType type = Qt::AutoConnection) {
        for (const auto &worker : res.loaded->workers) {
            QObject::connect(worker.get(), &Worker::page_rendered, context, f, type);
        }
    }
    // How many of them have started.
    static int started_workers(ResourceManager &res) { return res.loaded->started_workers.load(); }

    // Ends the render threads and leaves the queue alone, so that requests
    // can be inspected as get_page and collapse leave them. The manager's
    // shutdown copes with workers that have already returned.
    static void stop_worker(ResourceManager &res) {
        res.loaded->stop();
        for (const auto &worker : res.loaded->workers) {
            worker->wait();
        }
    }

    static std::map<int, RenderRequest> requests(ResourceManager &res) {
        std::lock_guard<std::mutex> lock(res.loaded->request_mutex);
        return res.loaded->requests;
    }

    // Nothing queued and no render thread serving a request: every request
    // so far has been rendered, failed or given up.
    static bool idle(ResourceManager &res) {
        std::lock_guard<std::mutex> lock(res.loaded->request_mutex);
        const int started = res.loaded->started_workers.load();
        for (int k = 0; k < started; ++k) {
            if (res.loaded->workers[k]->serving_page.load() >= 0) {
                return false;
            }
        }
        return res.loaded->requests.empty();
    }

    static std::list<int> jumps(ResourceManager &res) { return res.jumps; }

    static int center_page(ResourceManager &res) {
        std::lock_guard<std::mutex> lock(res.loaded->request_mutex);
        return res.loaded->center_page;
    }

    static std::set<int> rendered(ResourceManager &res, int slot) {
        std::lock_guard<std::mutex> lock(res.loaded->rendered_mutex);
        return res.loaded->rendered_pages[slot];
    }

    // Queues one entry in a single step, as the worker would find it.
    static void queue(ResourceManager &res, int page, const RenderRequest &request) {
        queue(res, {{page, request}});
    }
    // Queues every entry in a single step, so that the render threads find
    // them all at once.
    static void queue(ResourceManager &res, const std::map<int, RenderRequest> &entries) {
        std::lock_guard<std::mutex> lock(res.loaded->request_mutex);
        for (const auto &entry : entries) {
            res.loaded->requests[entry.first] = entry.second;
        }
        res.loaded->wake_workers();
    }

    // Stores an image in a slot as the worker does after a rendering.
    static void store(ResourceManager &res, int page, int slot, const QImage &image, int width) {
        {
            PageData &record = res.loaded->pages[page];
            std::lock_guard<std::mutex> lock(record.mutex);
            record.plain_image(ViewSlot(slot)) = image;
            record.img_width[slot] = width;
            record.rotation[slot] = std::int8_t(res.rotation.load());
            record.plain_thumbnail() = image;
        }
        std::lock_guard<std::mutex> lock(res.loaded->rendered_mutex);
        res.loaded->rendered_pages[slot].insert(page);
    }

    // The lock the render thread holds around every Poppler call; a test
    // that holds it stands for a render thread busy with a long page.
    static std::mutex &doc_mutex(ResourceManager &res) { return res.loaded->doc_mutex; }

    // Runs f on a page's record under its page lock.
    template <typename F>
    static auto with_record(ResourceManager &res, int page, F f) {
        PageData &record = res.loaded->pages[page];
        std::lock_guard<std::mutex> lock(record.mutex);
        return f(record);
    }
};

// Pages announced by the render threads of the manager's current load, in
// the order they arrive on this thread.
class RenderLog : public QObject {
public:
    explicit RenderLog(ResourceManager &res) { attach(res); }
    // A load replaces the render threads; follow the new ones.
    void attach(ResourceManager &res) {
        ResourceManagerProbe::connect_rendered(res, this, [this](int page) { pages << page; });
    }
    QList<int> pages;
};
