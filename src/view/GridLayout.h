#pragma once

#include "view/Layout.h"

class Grid;

// All pages in a grid of cells, row by row: every column as wide as its
// widest page, every row as high as its tallest, a page smaller than its cell
// centred in it. The columns fill the view's width (at least min_page_width
// pixels each), scaled by zoom steps; the view scrolls by pixels. Hit and
// link targets are scrolled to keep jump_padding of the view from the edges.
//
// The scroll position is (page, vertical_offset) vertically, `page` being
// the first cell of the top row (a multiple of the column count), and
// (first_column, horizontal_offset) horizontally; scroll_by and set_row keep
// them normalised, so that the top row and first column are the ones under
// the view's top left corner. Zoom, columns and offset stay with this layout
// across layout switches and reloads.
class GridLayout : public Layout {
public:
    GridLayout(ResourceManager *res, ViewSlot slot, int page, int columns);
    ~GridLayout() override;

    void adopt_state(Layout *old) override;
    void rebuild(bool clamp) override;
    void resize(int width, int height) override;
    // Positive dy moves the content down (toward the start of the document),
    // positive dx moves it right.
    void scroll_smooth(int dx, int dy) override;
    // A relative value counts rows.
    void scroll_page(int value, bool relative) override;
    void single_column_at(int x, int y) override;
    // The page becomes the top left page as far as the scroll limits allow;
    // a relative value counts pages from the current page.
    void goto_page_exact(int value, bool relative) override;
    void advance_invisible_hit(bool forward) override;
    void goto_link_destination(Poppler::LinkDestination *dest) override;
    // A page beyond the document is its last page, as in the single layout.
    void goto_position(int page, double x, double y) override;
    void render(QPainter *painter) override;
    void set_zoom(int value, bool relative) override;
    void set_columns(int value, bool relative) override;
    void set_offset(int value, bool relative) override;
    // The page in the top row's first column.
    int get_page() const override;
    int get_columns() const;
    int get_offset() const;
    bool supports_smooth_scrolling() const override;
    bool page_visible(int page) const override;
    // A point beside the grid (left of the first column, right of the last)
    // or below the last row is on no page.
    PageLocation get_location_at(int x, int y) const override;
    void view_hit() override;

private:
    // See move_and_report in the source.
    template <typename Move>
    void move_and_report(Move move);
    // The page drawn last, or page + first_column when no cell is visible.
    int draw_visible_pages(QPainter *painter);
    // get_location_at; with beside_is_page, a point beside the grid maps to
    // the page of the nearest column rather than to none.
    PageLocation location_at(int x, int y, bool beside_is_page) const;
    void update_geometry(bool clamp);
    // True when anything moved.
    bool scroll_by(int dx, int dy);
    bool set_row(int value, bool relative);
    // The view position of the page's top left corner.
    QPoint get_page_position(int page) const;
    // r in view pixels.
    void scroll_into_view(QRect r);

    // Pixel sizes: columns truncated, rows rounded; zero or below for a
    // column or row that does not exist.
    int column_pixels(int column) const;
    int row_pixels(int row) const;
    int page_pixel_width(int page) const;
    int page_pixel_height(int page) const;
    // Page of the top row's first column cell, unclamped.
    int first_page() const;
    // The current hit in view pixels; false when there is none.
    bool current_hit_rect(QRect *rect) const;

    Grid *grid;
    int horizontal_offset = 0;
    int vertical_offset = 0;
    int first_column = 0;
    int last_visible_page = 0;
    float zoom = 1;
    int zoom_level = 0;
    int total_width = 0;
    int total_height = 0;
    int last_column = 0;
    int last_horizontal_offset = 0;
    int last_row_start = 0;
    int last_vertical_offset = 0;
};
