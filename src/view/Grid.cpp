/*
 * Derives column widths and row heights from the page sizes: the constructor and both setters
 * clamp their input, then rebuild refills the two lists in one walk over the pages. The column
 * count is settled before the offset, whose upper bound depends on it. The size getters only index
 * the lists.
 */
#include "view/Grid.h"

#include "document/ResourceManager.h"

Grid::Grid(ResourceManager *res, int columns, int offset) : res(res), columns(0), offset(0) {
    this->columns = clamped_columns(columns);
    this->offset = clamped_offset(offset);
    rebuild();
}

bool Grid::set_columns(int value) {
    const int old = columns;
    columns = clamped_columns(value);
    // Fewer columns can put the old offset out of range: going from 4 to 2 columns turns offset 3
    // into 1.
    offset = clamped_offset(offset);
    rebuild();
    return columns != old;
}

bool Grid::set_offset(int value) {
    const int old = offset;
    offset = clamped_offset(value);
    rebuild();
    return offset != old;
}

void Grid::rebuild() {
    const int count = res->get_page_count();
    // Rounds up, counting the leading empty cells: 10 pages, 3 columns and offset 2 give 14 / 3 =
    // 4 rows.
    rows = (count + columns + offset - 1) / columns;
    column_width.assign(columns, -1);
    row_height.assign(rows, -1);
    for (int i = 0; i < count; i++) {
        const int k = i + offset;
        float &w = column_width[k % columns];
        float &h = row_height[k / columns];
        const float pw = res->get_page_width(i, true);
        const float ph = res->get_page_height(i, true);
        if (w == -1 || pw > w) {
            w = pw;
        }
        if (h == -1 || ph > h) {
            h = ph;
        }
    }
}

float Grid::get_width(int column) const {
    if (column < 0 || column >= columns) {
        return -1;
    }
    return column_width[column];
}

float Grid::get_height(int row) const {
    if (row < 0 || row >= rows) {
        return -1;
    }
    return row_height[row];
}

int Grid::clamped_columns(int value) const {
    if (value > res->get_page_count()) {
        value = res->get_page_count();
    }
    // The floor of 1 keeps rebuild's divisions by columns defined when there are no pages.
    return value <= 0 ? 1 : value;
}

int Grid::clamped_offset(int value) const {
    if (value >= columns) {
        value = columns - 1;
    }
    return value < 0 ? 0 : value;
}
