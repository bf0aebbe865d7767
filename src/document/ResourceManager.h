#pragma once

#include "document/OpenedDocument.h"
#include "document/OutlineEntry.h"
#include "document/OutlineReader.h"
#include "document/PageData.h"
#include "document/PageModelReader.h"
#include "document/PageSizeReader.h"
#include "document/RenderSettings.h"
#include "document/ShownTile.h"
#include "document/TileKey.h"
#include "document/ViewSlot.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class DocumentOpener;
class PendingRenders;
struct LoadedDocument;
class TextLine;
namespace Poppler {
class Document;
class Link;
class Page;
}  // namespace Poppler

// Owns the document of one window: the current load (the Poppler document,
// a PageData record per page, the render queue and the pool of Worker
// threads that serves it, see LoadedDocument), rotation, colour mode and the jump list.
// Everything public runs on the GUI thread; finished pages are announced by
// page_rendered, emitted on the GUI thread.
//
// The render threads share only their own load, under the locks
// LoadedDocument lists. A reload never waits for them: the old load is stopped, abandoned
// (LoadedDocument::abandon) and deleted once its thread has returned, so a
// page Poppler is slow to give up delays nothing but that thread. Nothing
// here calls Poppler on the GUI thread but the constructor and load(): a
// reload opens the new document on a thread (load_in_background), and the
// links, text and labels a view asks for are read by a PageModelReader.
class ResourceManager : public QObject {
    Q_OBJECT

public:
    // `first_page` (from 0) is where a load's first view is, unless a reload
    // keeps the page shown.
    explicit ResourceManager(const QString &file,
                             const RenderSettings &settings = RenderSettings::from_config(),
                             int first_page = 0);
    // Installs a document opened beforehand (open_document with `first_page`
    // as its centre), so that the opening can overlap other work.
    ResourceManager(OpenedDocument &opened, const RenderSettings &settings, int first_page);
    ~ResourceManager() override;

    void load(const QString &file, const QByteArray &password);
    // The same with a password as typed: its Latin-1 bytes, then, when the
    // document stays locked and the text is not plain ASCII, its UTF-8 bytes
    // (what AES-256 documents expect).
    void load_with_password(const QString &file, const QString &password);
    // The same, opened on a thread of its own; the current document stays
    // until the new one replaces it (document_replaced). Requests made while
    // one is being opened are merged: only the latest is opened next. A
    // reload of the file shown that finds no pages (not a PDF, truncated,
    // gone) keeps the document shown (reload_failed).
    void load_in_background(const QString &file, const QString &password);
    // Stores the pages rendered ahead for this load on another thread (the
    // start page) if they are there already, so that the first paint finds
    // them; does not wait. Otherwise they are stored when they arrive and
    // announced with page_rendered.
    void place_arrived_renders();
    // Whether a load_in_background has not replaced the document yet.
    bool is_loading() const;
    // The password bytes the document was opened with (the last ones tried
    // while it is locked).
    const QByteArray &get_password() const { return password; }
    // The bytes the current load was read from, null when it reads the file
    // (too large to hold) or there is none; for other documents of the same
    // version of the file. GUI thread.
    QByteArray get_data() const;
    bool is_valid() const;
    bool is_locked() const;
    const QString &get_file() const { return file; }
    void set_file(const QString &new_file) { file = new_file; }
    // The file of the document shown (get_file may name one being opened).
    QString get_shown_file() const;
    int get_page_count() const;
    // The hints every document is rendered with; baselines that compare
    // against a bare Poppler render use them too.
    static void set_render_hints(Poppler::Document *doc);

    // Returns the record with its page lock held (null for a bad page); the
    // caller must unlock_page(page) once it is done with it. Virtual so that
    // a test can watch what a layout asks for.
    virtual PageData *get_page(int page, int width, ViewSlot slot);
    virtual void unlock_page(int page);
    // Drops the images, queued requests and (outside every slot's window)
    // the links and text models of the pages of view slot `slot` outside
    // first..last, and the tiles of the pages not asked for with get_tiles
    // since the collapse before (the view draws them whole now). Takes page
    // locks itself: call it with none held.
    virtual void collapse(int first, int last, ViewSlot slot);
    // For a page the view draws as tiles, with get_page asking for the whole
    // image under them: `wanted` are the tiles it shows (all of one page
    // width and rotation, nearest its centre first). Returns the stored
    // ones, after those of the width the slot asked before, which are kept
    // until the wanted ones are all stored; queues the others and drops the
    // tiles of the page no longer wanted, queued, in progress or stored.
    // Takes the page lock itself: call it with none held. Virtual for the
    // same reason as get_page.
    virtual std::vector<ShownTile> get_tiles(int page, ViewSlot slot,
                                             const std::vector<TileKey> &wanted);

    // A page's links and text model as far as they are built (null until
    // then). They are kept for the pages around each view slot's window (see
    // collapse) and dropped outside it; the copy returned stays valid for as
    // long as the caller holds it.
    PageLinks get_links(int page);
    PageText get_text(int page);
    // The same; where they are not there yet, has the model reader build
    // them (never waiting for a rendering) and returns null:
    // page_model_ready(page) says when they are. Null for good only for a
    // bad page or a locked document (request_model says which).
    PageLinks need_links(int page);
    PageText need_text(int page);
    // Has the links and text of `page` built; false when they never will be
    // (a bad page, a locked document).
    bool request_model(int page);
    // The outline, read on a thread of its own once the first page is queued
    // or it is first asked for: null until it has arrived (outline_read),
    // then its entries in document order. Their destinations arrive after
    // (outline_resolved); an entry still pending has none yet. Empty for a
    // document that did not open.
    const std::vector<OutlineEntry> *get_outline();
    // Has the destination of outline entry `entry` looked up before the
    // others; outline_resolved names it once it is there.
    void resolve_outline_entry(int entry);

    // The page's label where the document gives it one that differs from
    // its number ("iv" for the fourth page), else a null string. Read from
    // the catalogue one page at a time, never all at once: the render thread
    // records a page's label with its rendering, and a page asked for before
    // that is read by the model reader (null for now; page_label_read or
    // page_rendered says when to ask again).
    QString get_page_label(int page);
    // Looks for the page whose label is `label` (compared without regard to
    // case) off this thread; page_label_found answers, with -1 for none
    // (at once when there is no document to look in).
    void find_page_label(const QString &label);

    float get_page_width(int page, bool rotated = true) const;
    float get_page_height(int page, bool rotated = true) const;
    float get_page_aspect(int page, bool rotated = true) const;
    float get_min_aspect(bool rotated = true) const;
    float get_max_aspect(bool rotated = true) const;

    int get_rotation() const { return rotation.load(); }
    void rotate(int value, bool relative = true);
    void toggle_invert_colors() { inverted_colors = !inverted_colors; }
    bool are_colors_inverted() const { return inverted_colors; }

    // Render threads of this process that were abandoned and have not returned
    // yet (a page Poppler does not stop on), and page size readers still
    // running.
    static int render_threads_left();

    void store_jump(int page);
    // current_page is the page the view shows, recorded when the cursor
    // leaves the end of the list so that jump_forward can return to it.
    int jump_back(int current_page);
    int jump_forward();
    void clear_jumps();

    // The most bytes of images view slot `slot` keeps: collapse drops the
    // pages farthest from its window's middle beyond it, but none of
    // keep_first..keep_last (what the view shows and prefetches), and keeps
    // the other colour mode's images only for shown_first..shown_last.
    // 0 bytes: no limit.
    void set_image_budget(ViewSlot slot, qint64 bytes, int shown_first, int shown_last,
                          int keep_first, int keep_last);
    // The bytes of images view slot `slot` holds now.
    qint64 image_bytes(ViewSlot slot);

    // Whether the size of `page` has been read (the others are laid out
    // with their nearest read neighbour's until it arrives).
    bool is_page_size_known(int page) const;

signals:
    void page_rendered(int page);
    // Sizes read in the background have changed the geometry of some pages;
    // the layouts rebuild, keeping their page.
    void page_sizes_changed();
    // The outline of the current load has arrived, or the destinations of
    // these of its entries.
    void outline_read();
    void outline_resolved(const QVector<int> &entries);
    // A load_in_background has replaced the document.
    void document_replaced();
    // A load_in_background of the file shown found no pages in it (`reason`
    // says why); the document shown stays.
    void reload_failed(const QString &file, const QString &reason);
    // The links and text model of `page` asked for with need_links,
    // need_text or request_model are there.
    void page_model_ready(int page);
    void page_label_read(int page);
    void page_label_found(const QString &label, int page);

private:
    // Tests look at the queue and the records through this.
    friend class ResourceManagerProbe;

    // An image of the last load that had pages, shown as the fallback of its
    // page by the next load of the same file until the new rendering arrives.
    struct PreviousImage {
        int page;
        ViewSlot slot;
        QImage plain;
        QImage inverted;
        std::int8_t rotation;
        bool inverted_colors;
        // What it was rendered at, and the page's size then.
        int width;
        float page_width;
        float page_height;
    };

    // Opens `file` with the first of `passwords` that unlocks it, then
    // shutdown and install.
    void replace(const QString &file, const QList<QByteArray> &passwords);
    // Makes the load of an opened document; no Poppler call.
    void install(OpenedDocument &opened);
    void start_next_open();
    // The page the current load shows, at the widths its view slots hold it
    // at, to render with a new load of `file` centred on `centre`.
    FirstRenders renders_for_reload(const QString &file, int centre);
    void finish_open(OpenedDocument &opened);
    // The page a new load of `file` opens on.
    int open_centre(const QString &file);
    void install_models(quint64 load, const std::vector<PageModelReader::Model> &models);
    void install_labels(quint64 load, const std::vector<PageModelReader::Model> &labels);
    // Stops the current load and hands it to LoadedDocument::abandon;
    // `keep_images` keeps its images for the next load.
    void shutdown(bool keep_images);
    void enqueue(int page, int width, ViewSlot slot);
    // Brings the record into the manager's colour mode (a swap of handles);
    // with the page lock held.
    bool match_colors(PageData &record);
    // Replaces the tiles of `slot` queued for `page` by `missing` and stops
    // the renderings of its tiles not in `wanted`.
    void enqueue_tiles(int page, ViewSlot slot, const std::vector<TileKey> &wanted,
                       const std::vector<TileKey> &missing);
    // Asks the render threads serving a tile of `page` and `slot` that is not
    // in `wanted` to stop; with request_mutex held.
    void stop_unwanted_tiles(int page, ViewSlot slot, const std::vector<TileKey> &wanted);
    void place_previous_images();
    // Stores pages rendered for the first view on another thread in their
    // records, as the render thread would, where the render threads have
    // stored nothing yet; no Poppler call.
    void place_rendered_pages(std::vector<OpenedDocument::Rendered> &pages);
    // Has the model reader build what the render thread would have built
    // after these renderings.
    void request_rendered_models(const std::vector<OpenedDocument::Rendered> &pages);
    // Stores the pages of pending_renders that have arrived and starts the
    // render threads if they were waiting for them.
    void take_pending_renders(std::vector<OpenedDocument::Rendered> &pages);
    // Reads the size of the page the old load centred on and, when it has not
    // changed, queues it at the widths it was shown at; true if queued.
    bool queue_previous_centre();
    // The page the first view of this load shows.
    int first_view_page() const;
    // Gives every page without a size of its own its nearest read
    // neighbour's, and sets the aspect extremes.
    void fill_page_sizes();
    void install_page_sizes(quint64 load, const std::vector<PageSizeReader::Size> &batch);
    void start_outline_reader();
    void install_outline(quint64 load, std::vector<OutlineEntry> &entries);
    void install_destinations(quint64 load, const std::vector<OutlineReader::Resolved> &batch);

    // The members below are the GUI thread's alone; the render thread
    // reaches only what the current load shares (LoadedDocument).
    LoadedDocument *loaded = nullptr;
    RenderSettings settings;
    QString file;
    QByteArray password;
    // What the last load of the same file showed, and the page it centred
    // on (-1: none), placed in the next load's records until it renders.
    std::vector<PreviousImage> previous_images;
    int previous_centre = -1;
    int first_page = 0;
    // Reads the sizes the first view did not need; one per load, GUI thread.
    std::unique_ptr<PageSizeReader> size_reader;
    // Reads the outline of the current load, from the first page queued;
    // GUI thread. `outline` is what has arrived of it.
    std::unique_ptr<OutlineReader> outline_reader;
    bool outline_started = false;
    bool outline_ready = false;
    std::vector<OutlineEntry> outline;
    // Builds links, text and labels for the current load; GUI thread.
    std::unique_ptr<PageModelReader> model_reader;
    // The background open in progress, and the request to open after it.
    struct PendingOpen {
        QString file;
        QList<QByteArray> passwords;
    };
    std::unique_ptr<DocumentOpener> opener;
    // Renderings of the current load made on another thread, until they
    // arrive (the start page); GUI thread.
    std::shared_ptr<PendingRenders> pending_renders;
    // pending_renders read the load's own document, so its render threads
    // have not been started yet; GUI thread.
    bool worker_start_deferred = false;
    // The last opener that delivered, kept until the next one is done:
    // it cannot be deleted while it delivers.
    std::unique_ptr<DocumentOpener> done_opener;
    std::optional<PendingOpen> next_open;
    // Per page of the current load: its own size is in its record.
    std::vector<char> size_read;
    struct ImageBudget {
        qint64 bytes = 0;
        int shown_first = 0;
        int shown_last = -1;
        int keep_first = 0;
        int keep_last = -1;
    };
    ImageBudget image_budget[view_slot_count];
    // Per view slot, the pages drawn as tiles at the last collapse, and
    // those asked for with get_tiles since.
    std::set<int> tiled_pages[view_slot_count];
    std::set<int> tiles_asked[view_slot_count];
    // Counts loads, so that a batch of an earlier one is recognised.
    quint64 load_number = 0;
    std::atomic<int> rotation{0};
    bool inverted_colors = false;
    std::list<int> jumps;
    std::map<int, std::list<int>::iterator> jump_map;
    std::list<int>::iterator cur_jump;
};
