#pragma once

#include "document/LoadedDocument.h"
#include "document/PageData.h"
#include "document/RenderRequest.h"
#include "document/ResourceManager.h"
#include "document/Worker.h"

#include <QImage>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>

// The tests' view of a manager's internals, under the locks the render
// thread honours, so that it can be used while the worker runs.
class ResourceManagerProbe {
public:
    // The render thread of the current load; a load replaces it.
    static Worker *worker(ResourceManager &res) { return res.loaded->worker; }

    // Ends the render thread and leaves the queue alone, so that requests
    // can be inspected as get_page and collapse leave them. The manager's
    // shutdown copes with a worker that has already returned.
    static void stop_worker(ResourceManager &res) {
        res.loaded->stop();
        res.loaded->worker->wait();
    }

    static std::map<int, RenderRequest> requests(ResourceManager &res) {
        std::lock_guard<std::mutex> lock(res.loaded->request_mutex);
        return res.loaded->requests;
    }

    static std::list<int> jumps(ResourceManager &res) { return res.jumps; }

    static int semaphore_units(ResourceManager &res) {
        return res.loaded->request_semaphore.available();
    }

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
        std::lock_guard<std::mutex> lock(res.loaded->request_mutex);
        res.loaded->requests[page] = request;
        res.loaded->request_semaphore.release();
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
