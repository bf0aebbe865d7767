/*
 * Static one-line forwards to the fields and methods of a GridLayout, so tests need no probe
 * object and nothing is cached: a call sees the layout as it stands at that moment. A test can
 * take a State before an operation and another after it, and compare the two to tell whether the
 * view moved.
 */
#pragma once

#include "view/Grid.h"
#include "view/GridLayout.h"

#include <QPoint>
#include <QRect>

// The tests' view of a grid layout's scroll state and geometry, and a way to
// call its internal operations.
class GridLayoutProbe {
public:
    // A copy of four numbers, which does not follow the layout afterwards. A field added here has
    // to join operator== too, or a change in it would go unnoticed.
    struct State {
        int page;  // first cell of the top row
        int vertical_offset;
        int first_column;
        int horizontal_offset;
        bool operator==(const State &o) const {
            return page == o.page && vertical_offset == o.vertical_offset &&
                   first_column == o.first_column && horizontal_offset == o.horizontal_offset;
        }
    };

    // The braces fill State by position, and its fields share the type int, so a changed order
    // would still compile and mix up the values.
    static State state(const GridLayout &l) {
        return {l.page, l.vertical_offset, l.first_column, l.horizontal_offset};
    }
    static float zoom(const GridLayout &l) { return l.zoom; }
    static int zoom_level(const GridLayout &l) { return l.zoom_level; }
    // This and the next two read through the layout's grid pointer, which must be set.
    static int columns(const GridLayout &l) { return l.grid->get_columns(); }
    static int offset(const GridLayout &l) { return l.grid->get_offset(); }
    static int rows(const GridLayout &l) { return l.grid->get_rows(); }
    static int column_pixels(const GridLayout &l, int column) { return l.column_pixels(column); }
    static int row_pixels(const GridLayout &l, int row) { return l.row_pixels(row); }
    static int total_width(const GridLayout &l) { return l.total_width; }
    static int total_height(const GridLayout &l) { return l.total_height; }
    static int last_column(const GridLayout &l) { return l.last_column; }
    static int last_horizontal_offset(const GridLayout &l) { return l.last_horizontal_offset; }
    static int last_row_start(const GridLayout &l) { return l.last_row_start; }
    static int last_vertical_offset(const GridLayout &l) { return l.last_vertical_offset; }

    // Takes the layout by non-const reference: the call acts on the layout under test, not on a
    // copy.
    static bool scroll_by(GridLayout &l, int dx, int dy) { return l.scroll_by(dx, dy); }
    static bool set_row(GridLayout &l, int value, bool relative) {
        return l.set_row(value, relative);
    }
    static QPoint page_position(const GridLayout &l, int page) { return l.get_page_position(page); }
    static int page_pixel_width(const GridLayout &l, int page) { return l.page_pixel_width(page); }
    static int page_pixel_height(const GridLayout &l, int page) {
        return l.page_pixel_height(page);
    }
    static void scroll_into_view(GridLayout &l, QRect r) { l.scroll_into_view(r); }
};
