#pragma once

#include <vector>

class ResourceManager;

// The grid's geometry in points: the number of columns, the empty cells
// before page 0 (the offset), the widest displayed page of every column and
// the tallest of every row. Page i sits in cell i + offset, cell k in column
// k mod columns and row k div columns. Computed once per rebuild, so that
// painting and scrolling never walk all pages.
class Grid {
public:
    Grid(ResourceManager *res, int columns, int offset);

    // Both rebuild, also when nothing changed; true when the value changed.
    bool set_columns(int columns);
    bool set_offset(int offset);
    // Takes the page sizes (and the page count) anew: after a rotation or a
    // reload.
    void rebuild();

    // In points; -1 for a column or row that does not exist or holds no page.
    float get_width(int column) const;
    float get_height(int row) const;
    int get_columns() const { return columns; }
    int get_rows() const { return rows; }
    int get_offset() const { return offset; }

private:
    // 1 ... page count, and 1 for a document without pages.
    int clamped_columns(int value) const;
    // 0 ... columns - 1.
    int clamped_offset(int value) const;

    ResourceManager *res;
    int columns;
    std::vector<float> column_width;
    std::vector<float> row_height;
    int offset;
    int rows = 0;
};
