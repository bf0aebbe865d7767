#pragma once

#include "document/ShownTile.h"
#include "document/TextSelection.h"
#include "document/ViewSlot.h"
#include "view/HitStepper.h"
#include "view/PageLocation.h"

#include <QClipboard>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <utility>
#include <vector>

class HitStore;
class QPainter;
class ResourceManager;
namespace Poppler {
class Link;
class LinkDestination;
class LinkGoto;
}  // namespace Poppler

// Page rectangles and points are in points of the unrotated page, origin at
// its top left corner. Both turn clockwise by `rotation` quarter turns (0 to
// 3) into the coordinates of the turned page; rotate_point takes the size of
// the unrotated page, rotate_rect the size of the page as displayed.
QPointF rotate_point(const QPointF &p, int rotation, float w, float h);
QRectF rotate_rect(const QRectF &r, int rotation, float w, float h);
QRect to_screen_rect(const QRectF &r, int x, int y, float scale);
QRect to_screen_rect_with_margin(const QRectF &r, int x, int y, float scale);

// Where pages appear in one view, which page is current, how the view moves,
// and how pages, hits and the selection are painted. A plain polymorphic
// class on the GUI thread: no signals, no events. Every operation that moves
// the view ends in layout_updated, which calls the owner's update callback;
// a layout never repaints itself.
// The order of the virtual operations is fixed; keep it when adding one.
class Layout {
public:
    // (page, page_changed): the view moved or needs a repaint; with
    // page_changed the other views follow to `page`.
    using UpdateCallback = std::function<void(int page, bool page_changed)>;
    // (file as the link names it, 1-based page or 0 for none): a link to
    // another document was followed; opening it is the owner's business.
    using ExternalLinkCallback = std::function<void(const QString &file, int page)>;

    // A page image larger than this many windows is drawn as tiles. Twice:
    // a page fitted to the width of the view (1.4 windows on A4) stays
    // whole, so that reading unzoomed costs no more Poppler calls than
    // before, and any zoom beyond holds at most two windows a page.
    static constexpr double tile_threshold = 2.0;
    // How far beyond the view tiles are rendered, in device pixels, so that
    // a short pan finds them ready.
    static constexpr int tile_margin = 128;

    Layout(ResourceManager *res, ViewSlot slot, int page);
    virtual ~Layout();

    void set_update_callback(UpdateCallback callback) { on_update = std::move(callback); }
    // The hits to draw and step through; null (the default) means none.
    void set_hit_store(const HitStore *store) { hits.set_store(store); }
    // While held, a paint asks for the pages it shows and none beyond: the
    // first frame's pages have the render threads, the memory and the
    // window's own start to themselves.
    void hold_prefetch(bool held) { prefetch_held = held; }
    // Whether a render since the last call drew a page that had no image
    // yet (its placeholder); clears the mark.
    bool take_blank_drawn() { return std::exchange(blank_drawn, false); }
    void set_external_link_callback(ExternalLinkCallback callback) {
        on_external_link = std::move(callback);
    }
    // Device pixels per view pixel of the widget painted on. Geometry stays
    // in view pixels; page images are asked for and drawn at device pixels.
    void set_device_pixel_ratio(qreal ratio) { device_pixel_ratio = ratio > 0 ? ratio : 1; }
    qreal get_device_pixel_ratio() const { return device_pixel_ratio; }

    virtual void adopt_state(Layout *old);
    virtual void rebuild(bool clamp);
    virtual void resize(int width, int height);
    virtual void scroll_smooth(int dx, int dy);
    virtual void scroll_page(int value, bool relative);
    virtual void single_column_at(int x, int y);
    virtual void goto_page(int value, bool relative);
    virtual void goto_page_exact(int value, bool relative);
    virtual void goto_first_hit();
    virtual void advance_hit(bool forward);
    virtual void advance_invisible_hit(bool forward) = 0;
    virtual void activate_link_at(int page, float x, float y);
    virtual void goto_link_destination(Poppler::LinkDestination *dest);
    virtual void goto_position(int page, double x, double y);
    virtual void render(QPainter *painter) = 0;
    virtual void set_zoom(int value, bool relative);
    virtual void set_columns(int value, bool relative);
    virtual void set_offset(int value, bool relative);
    virtual void set_search_visible(bool visible);
    virtual int get_page() const;
    virtual bool supports_smooth_scrolling() const;
    virtual bool get_search_visible() const;
    virtual bool page_visible(int page) const = 0;
    virtual PageLocation get_location_at(int x, int y) const = 0;
    virtual void view_hit();

    // x, y in view pixels; mode 0 press, 1 double click, 2 triple click, 3 drag.
    // On a page whose text model is still being built the step waits for
    // it (the press point is kept, of a drag only the latest point), and
    // takes effect in page_model_ready.
    void select_at(int x, int y, int mode);
    // Waits for the selection steps that wait and for the text models of
    // the selection's pages that are not there.
    void copy_selection(QClipboard::Mode mode);
    // Also forgets the selection steps and the link click that wait.
    void clear_selection();
    // The links and text model of `page` have arrived: the selection steps
    // and the link click that waited for them take effect.
    void page_model_ready(int page);
    // One hit on from the current one, recording the page left as a jump;
    // false without hits or pages.
    bool step_hit(bool forward);
    void draw_hits(QPainter *painter, int page, QPoint origin, float scale);
    void draw_selection(QPainter *painter, int page, QPoint origin, float scale);
    void draw_unrendered_page(QPainter *painter, int x, int y, int w, int h);
    // A place shown for an editor (the lines of a forward search): boxes of
    // `page` in points of the unrotated page, drawn over the page until
    // cleared.
    void set_target_mark(int page, const QVector<QRectF> &boxes);
    void clear_target_mark();
    bool has_target_mark() const { return target_page >= 0; }
    int get_target_page() const { return target_page; }
    const QVector<QRectF> &get_target_boxes() const { return target_boxes; }
    // The link under a page point (fractions of the unrotated page, as
    // activate_link_at takes them) that a click would act on first, or null.
    // Valid until the next collapse or load.
    const Poppler::Link *link_at(int page, float x, float y);

    Layout(const Layout &) = delete;
    Layout &operator=(const Layout &) = delete;

    // The largest rectangle of the aspect (width / height) that fits `area`,
    // centred in it, origin at the area's top left; empty for no aspect (a
    // page outside the document) or no area. Public for the start, which
    // renders the first page before any layout exists.
    static QRect fit_centred(QSize area, float aspect);

protected:
    // Draws the page's image into `target` (view pixels) and, on top, its
    // hits while the search is visible and the selection; `scale` is view
    // pixels per point of the page as displayed.
    void draw_page(QPainter *painter, int page, const QRect &target, float scale, ViewSlot slot);
    // Draws the best image the record of `page` offers for `slot` into the
    // target rectangle, turned by the quarter turns it still lacks, and asks
    // the resource manager for one at the target's size. A page too large
    // to render whole (is_tiled) is drawn as the tiles that meet the view,
    // over a whole image of about the window's size.
    void draw_page_image(QPainter *painter, int page, const QRect &target, ViewSlot slot);
    // Whether a page image of device_w by device_h device pixels is drawn
    // as tiles: above tile_threshold times the window's area.
    bool is_tiled(long long device_w, long long device_h) const;
    // The width the whole image of a page drawn device_w by device_h
    // device pixels is asked for at: that width, or for a tiled page the
    // width at which its image has the window's area.
    int whole_width(int device_w, int device_h) const;
    // The width in device pixels of `width` view pixels: what page images
    // are rendered at.
    int device_width(int width) const;
    // Turns fractions of the page as displayed into fractions of the
    // unrotated page, for the current rotation.
    PageLocation location_from_display(int page, double u, double v) const;
    // The page clamped to the document: 0 for a negative one, the last page
    // beyond the end (so -1 for a document without pages).
    int clamp_page(int target) const;
    // Operations that move do nothing without pages: the page a reload that
    // found none keeps is where the next good reload comes back to.
    bool has_pages() const;

    // prefetch_count, but never more than the document has pages: there is
    // nothing to ask for beyond them.
    int prefetch_pages() const;
    // Asks for the prefetch_pages() pages after `last` and before `first`,
    // alternating after and before so that the next move either way usually
    // finds its image ready; `view_width(page)` is the page's width in view
    // pixels.
    void prefetch_around(int first, int last, ViewSlot slot,
                         const std::function<int(int page)> &view_width) const;
    // res->collapse(first - 3 * prefetch_pages(), last + 3 * prefetch_pages(),
    // slot), the window saturated at the int range instead of overflowing.
    void collapse_around(int first, int last, ViewSlot slot) const;

    // Steps to the nearest hit on another page, wrapping around, and views
    // it: for layouts that show every hit of their current page.
    void step_to_page_with_hits(bool forward);
    // Tells the owner; see UpdateCallback.
    void layout_updated(int page, bool page_changed);

    ResourceManager *res;
    // Where the layout's page images are kept; the presenter's preview has
    // a slot of its own besides.
    ViewSlot slot;
    int page;
    int width = 0;
    int height = 0;
    bool search_visible = false;
    HitStepper hits;
    QColor unrendered_page_color;
    int useless_gap = 0;
    int min_page_width = 0;
    int min_zoom = 0;
    int max_zoom = 0;
    float zoom_factor = 0;
    int prefetch_count = 0;
    bool prefetch_held = false;
    bool blank_drawn = false;
    float jump_padding = 0;
    TextSelection selection;

private:
    void follow_external_link(const Poppler::LinkGoto *link);
    // draw_page_image's whole image, asked for `request_width` pixels wide.
    void draw_whole_image(QPainter *painter, int page, const QRect &target, ViewSlot slot,
                          int request_width);
    // draw_page_image's tiles, the older zoom's first, over that image.
    void draw_tiles(QPainter *painter, const QRect &target, const std::vector<ShownTile> &tiles);
    void draw_target_mark(QPainter *painter, int page, QPoint origin, float scale);

    // A selection step waiting for its page's text model, in points of the
    // unrotated page.
    struct PendingSelect {
        int page;
        double x;
        double y;
        int mode;
    };
    // In the order they came; only the first waits, the rest follow it.
    std::vector<PendingSelect> pending_selection;
    // Bit 1 << mode for each clipboard a copy waits to fill.
    unsigned pending_copies = 0;
    // A link click waiting for its page's links (page -1: none).
    int pending_link_page = -1;
    float pending_link_x = 0;
    float pending_link_y = 0;

    UpdateCallback on_update;
    ExternalLinkCallback on_external_link;
    qreal device_pixel_ratio = 1;
    int target_page = -1;
    QVector<QRectF> target_boxes;
};
