#pragma once

#include "document/RenderRequest.h"
#include "document/RenderSettings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class QDomDocument;
class QFile;
class Worker;
struct PageData;
class TextLine;
namespace Poppler {
class Document;
class Link;
class LinkDestination;
}  // namespace Poppler

// Owns the document of one window: the Poppler document, a PageData record
// per page, the render queue served by the Worker thread, rotation, colour
// mode and the jump list. Everything public runs on the GUI thread; finished
// pages are announced by page_rendered, emitted on the GUI thread.
//
// The render thread shares `requests` and `center_page` (under
// request_mutex), `rendered_pages` (under rendered_mutex), the links/text
// pointers of the records (under link_mutex) and each record's images (under
// the record's own lock). Lock order: a page lock before request_mutex;
// rendered_mutex before a page lock. The worker never holds two at once.
// doc_mutex serialises every use of the Poppler document between the render
// thread (page creation, rendering, links, text) and the GUI thread (outline,
// named destinations); it is never held together with another lock.
// `rotation` is read by the worker without a lock, hence atomic; `doc`,
// `source`, `pages` and `page_count` change only while no worker runs.
// `reported_pages` is written while the document is opened and afterwards
// only by the render thread.
class ResourceManager : public QObject {
    Q_OBJECT

public:
    explicit ResourceManager(const QString &file,
                             const RenderSettings &settings = RenderSettings::from_config());
    ~ResourceManager() override;

    void load(const QString &file, const QByteArray &password);
    bool is_valid() const;
    bool is_locked() const;
    const QString &get_file() const { return file; }
    void set_file(const QString &new_file) { file = new_file; }
    int get_page_count() const { return page_count; }
    // The hints every document is rendered with; baselines that compare
    // against a bare Poppler render use them too.
    static void set_render_hints(Poppler::Document *doc);

    // Returns the record with its page lock held (null for a bad page); the
    // caller must unlock_page(page) once it is done with it. Virtual so that
    // a test can watch what a layout asks for.
    virtual PageData *get_page(int page, int width, int index);
    virtual void unlock_page(int page);
    // Takes page locks itself: call it with none held.
    virtual void collapse(int first, int last, int index);

    const QList<Poppler::Link *> *get_links(int page);
    const QList<TextLine *> *get_text(int page);
    // Both use the render thread's document, under doc_mutex: they wait for
    // a rendering in progress.
    QDomDocument *get_toc();
    Poppler::LinkDestination *resolve_link_destination(const QString &name);

    float get_page_width(int page, bool rotated = true) const;
    float get_page_height(int page, bool rotated = true) const;
    float get_page_aspect(int page, bool rotated = true) const;
    float get_min_aspect(bool rotated = true) const;
    float get_max_aspect(bool rotated = true) const;

    int get_rotation() const { return rotation.load(); }
    void rotate(int value, bool relative = true);
    void toggle_invert_colors() { inverted_colors = !inverted_colors; }
    bool are_colors_inverted() const { return inverted_colors; }

    void store_jump(int page);
    // current_page is the page the view shows, recorded when the cursor
    // leaves the end of the list so that jump_forward can return to it.
    int jump_back(int current_page);
    int jump_forward();
    void clear_jumps();

signals:
    void page_rendered(int page);

private:
    friend class Worker;
    // Tests look at the queue and the records through this.
    friend class ResourceManagerProbe;

    void initialize(const QString &file, const QByteArray &password);
    void shutdown();
    void enqueue(int page, int width, int index);
    // A page that cannot be created or rendered says so once per load, not
    // on every paint that asks for it again.
    void report_page_failure(const char *message, int page);

    Worker *worker = nullptr;
    RenderSettings settings;
    QString file;
    // The file Poppler reads `doc` through; it goes after `doc`.
    std::unique_ptr<QFile> source;
    Poppler::Document *doc = nullptr;
    std::mutex doc_mutex;
    std::mutex request_mutex;
    std::mutex rendered_mutex;
    QSemaphore request_semaphore{0};
    int center_page = 0;
    float max_aspect = 0;
    float min_aspect = 0;
    std::map<int, RenderRequest> requests;
    std::set<int> rendered_pages[3];
    std::set<int> reported_pages;
    std::mutex link_mutex;
    PageData *pages = nullptr;
    int page_count = 0;
    std::atomic<int> rotation{0};
    bool inverted_colors = false;
    std::list<int> jumps;
    std::map<int, std::list<int>::iterator> jump_map;
    std::list<int>::iterator cur_jump;
};
