#include "view/GridLayout.h"

#include "document/ResourceManager.h"
#include "view/Grid.h"
#include "view/HitStore.h"

#include <poppler-link.h>

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Zoom makes pages as large as the user asks; sizes and positions saturate
// here instead of overflowing an int.
constexpr double max_extent = 1 << 28;
constexpr long long max_position = 1 << 30;

// Truncation toward zero, as a plain conversion, but defined for any value.
int to_pixels(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    return int(std::clamp(v, -max_extent, max_extent));
}

int saturated(long long v) {
    return int(std::clamp(v, -max_position, max_position));
}

int positive_mod(long long a, int b) {
    const long long m = a % b;
    return int(m < 0 ? m + b : m);
}

}  // namespace

GridLayout::GridLayout(ResourceManager *res, int view_index, int page, int columns)
    : Layout(res, view_index, page) {
    last_visible_page = res->get_page_count() - 1;
    grid = new Grid(res, columns, 0);
    update_geometry(true);
}

GridLayout::~GridLayout() {
    delete grid;
}

void GridLayout::adopt_state(Layout *old) {
    Layout::adopt_state(old);
    // The top left cell becomes the adopted page's cell; update_geometry
    // re-splits it into row start and first column.
    page += grid->get_offset() - first_column;
}

void GridLayout::rebuild(bool clamp) {
    const int columns = grid->get_columns();
    const int offset = grid->get_offset();
    delete grid;
    grid = new Grid(res, columns, offset);
    // `page` is a cell here, so the page it stands for is clamped, not the
    // cell index itself: the last page sits in cell count - 1 + offset.
    long long cell = static_cast<long long>(page) + first_column;
    if (cell < 0) {
        cell = 0;
    }
    const int count = res->get_page_count();
    // As in every layout, a reload that finds no pages keeps the place.
    if (clamp && count > 0 && cell >= count + grid->get_offset()) {
        cell = count - 1 + grid->get_offset();
    }
    page = saturated(cell);
    first_column = 0;
    update_geometry(clamp);
}

void GridLayout::resize(int w, int h) {
    const float old_zoom = zoom;
    Layout::resize(w, h);
    update_geometry(true);
    // The same part of the document stays at the top left.
    if (old_zoom > 0 && zoom != old_zoom) {
        const float scale = zoom / old_zoom;
        horizontal_offset = to_pixels(horizontal_offset * scale);
        vertical_offset = to_pixels(vertical_offset * scale);
    }
    scroll_by(0, 0);
}

void GridLayout::scroll_smooth(int dx, int dy) {
    // Without pages the geometry is that of the last load that had some;
    // the place stays for the next good reload.
    if (!has_pages()) {
        return;
    }
    const int old = get_page();
    if (scroll_by(dx, dy)) {
        layout_updated(get_page(), get_page() != old);
    }
}

void GridLayout::scroll_page(int value, bool relative) {
    if (!has_pages()) {
        return;
    }
    const int old = get_page();
    if (set_row(value, relative)) {
        layout_updated(get_page(), get_page() != old);
    }
}

void GridLayout::single_column_at(int x, int y) {
    if (!has_pages()) {
        return;
    }
    const PageLocation loc = get_location_at(x, y);
    const int old = get_page();
    bool moved = false;
    if (grid->set_columns(1)) {
        update_geometry(true);
        moved = true;
    }
    moved = set_row(loc.page, false) || moved;
    if (loc.page >= 0 && loc.page < res->get_page_count()) {
        // loc is a fraction of the unrotated page; the height to centre is
        // the clicked point's height on the page as displayed.
        double v = loc.y;
        switch (res->get_rotation()) {
            case 1:
                v = loc.x;
                break;
            case 2:
                v = 1 - loc.y;
                break;
            case 3:
                v = 1 - loc.x;
                break;
            default:
                break;
        }
        // From the page's position rather than the top row: at the end of
        // the document the page's row may not reach the top.
        const int clicked =
            get_page_position(loc.page).y() + to_pixels(page_pixel_height(loc.page) * v);
        moved = scroll_by(0, height / 2 - clicked) || moved;
    }
    // The column change alone needs a repaint, even when nothing scrolls.
    if (moved) {
        layout_updated(get_page(), get_page() != old);
    }
}

void GridLayout::goto_page_exact(int value, bool relative) {
    const int count = res->get_page_count();
    if (count == 0) {
        return;
    }
    res->store_jump(get_page());
    const int old = get_page();
    const int t = clamp_page(relative ? old + value : value);
    const int columns = grid->get_columns();
    const int col = (t + grid->get_offset()) % columns;
    int d = 0;
    if (col > first_column) {
        for (int j = first_column; j < col; j++) {
            d = to_pixels(d + (grid->get_width(j) * zoom + useless_gap));
        }
    } else {
        for (int j = first_column - 1; j >= col; j--) {
            d = to_pixels(d - (grid->get_width(j) * zoom + useless_gap));
        }
    }
    // Column col's left edge and the top row's top edge to the view's edges,
    // then the page's row to the top.
    bool moved = scroll_by(-(d + horizontal_offset), -vertical_offset);
    moved = set_row(t, false) || moved;
    if (moved) {
        layout_updated(get_page(), get_page() != old);
    }
}

void GridLayout::advance_invisible_hit(bool forward) {
    const HitStore *hits = get_hits();
    if (hits == nullptr || hits->empty()) {
        return;
    }
    // The start must name the hit as it stands in the store now.
    settle_current_hit();
    const int start_page = hit_page;
    const int start_hit = cur_hit;
    // A walk that starts off the store's lists never comes back to its
    // start: one round over all hits bounds it.
    long long total = 0;
    for (const auto &entry : hits->get_hits()) {
        total += entry.second->size();
    }
    QRect r;
    bool found = false;
    for (long long i = 0; i <= total; i++) {
        step_hit(forward);
        found = current_hit_rect(&r);
        if (!found) {
            continue;
        }
        const bool inside =
            r.left() >= 0 && r.top() >= 0 && r.right() + 1 < width && r.bottom() + 1 < height;
        if (!inside || (hit_page == start_page && cur_hit == start_hit)) {
            break;
        }
    }
    if (found) {
        scroll_into_view(r);
    }
}

void GridLayout::goto_link_destination(Poppler::LinkDestination *dest) {
    // Poppler answers an unknown name or a missing page with page 0.
    if (dest == nullptr || dest->pageNumber() < 1 || dest->pageNumber() > res->get_page_count()) {
        return;
    }
    const int p = dest->pageNumber() - 1;
    const float w = res->get_page_width(p, false);
    const float h = res->get_page_height(p, false);
    const QPointF target =
        rotate_point(QPointF(dest->left() * w, dest->top() * h), res->get_rotation(), w, h);
    const QPoint pos = get_page_position(p);
    int x = pos.x();
    int y = pos.y();
    // A coordinate the destination does not fix aligns the page's edge.
    if (dest->isChangeLeft()) {
        x = to_pixels(pos.x() + (target.x() * zoom - width * jump_padding));
    }
    if (dest->isChangeTop()) {
        y = to_pixels(pos.y() + (target.y() * zoom - height * jump_padding));
    }
    res->store_jump(get_page());
    scroll_smooth(-x, -y);
}

void GridLayout::goto_position(int p, double x, double y) {
    if (p < 0 || p >= res->get_page_count()) {
        return;
    }
    const float w = res->get_page_width(p, false);
    const float h = res->get_page_height(p, false);
    const QPointF target = rotate_point(QPointF(x, y), res->get_rotation(), w, h);
    const QPoint pos = get_page_position(p);
    const int cx = to_pixels(pos.x() + (target.x() * zoom - width / 2));
    const int cy = to_pixels(pos.y() + (target.y() * zoom - height / 2));
    res->store_jump(get_page());
    scroll_smooth(-cx, -cy);
}

void GridLayout::render(QPainter *painter) {
    // Before the first resize there is nothing to show, and requests at
    // widths computed for no view would only waste renders.
    if (width <= 0 || height <= 0) {
        return;
    }
    const int columns = grid->get_columns();
    const int offset = grid->get_offset();
    const int count = res->get_page_count();
    const int first = first_page();
    bool visited = false;
    int last = 0;
    int cell = page;
    int y = vertical_offset;
    for (int r = page / columns;; r++, cell += columns) {
        const int hr = row_pixels(r);
        if (hr <= 0 || y >= height) {
            break;
        }
        int x = horizontal_offset;
        for (int col = first_column; col < columns; col++) {
            const int wc = column_pixels(col);
            if (wc <= 0 || x >= width) {
                break;
            }
            // Leading empty cells and the end of the last row lie outside
            // the document: visited, but nothing is drawn there.
            const int p = cell + col - offset;
            if (p >= 0 && p < count) {
                const int pw = page_pixel_width(p);
                const int ph = page_pixel_height(p);
                const QPoint origin(x + (wc - pw) / 2, y + (hr - ph) / 2);
                draw_page_image(painter, p, origin.x(), origin.y(), pw, ph, view_index, 0);
                if (search_visible) {
                    draw_hits(painter, p, origin, zoom);
                }
                draw_selection(painter, p, origin, zoom);
            }
            last = p;
            visited = true;
            x = saturated(static_cast<long long>(x) + wc + useless_gap);
        }
        y = saturated(static_cast<long long>(y) + hr + useless_gap);
    }
    last_visible_page = visited ? last : page + first_column;

    collapse_around(first, last_visible_page, view_index);
    const int prefetch = prefetch_pages();
    for (int i = 0; i < prefetch; i++) {
        for (int p : {last_visible_page + 1 + i, first - 1 - i}) {
            if (res->get_page(p, device_width(page_pixel_width(p)), ViewSlot(view_index)) !=
                nullptr) {
                res->unlock_page(p);
            }
        }
    }
}

void GridLayout::set_zoom(int value, bool relative) {
    const float f0 = zoom_level * zoom_factor + 1;
    const int old = get_page();
    long long level = static_cast<long long>(value) + (relative ? zoom_level : 0);
    if (level < min_zoom) {
        level = min_zoom;
    }
    if (level > max_zoom) {
        level = max_zoom;
    }
    const float f1 = level * zoom_factor + 1;
    // A step that would shrink pages to nothing or mirror them (a zoom
    // factor too large for min_zoom) is refused; f0 is never such a step.
    if (f1 == f0 || !(f1 > 0) || !std::isfinite(f1)) {
        return;
    }
    zoom_level = int(level);
    // Zoom about the view's centre.
    const int half_width = width / 2;
    const int half_height = height / 2;
    horizontal_offset = to_pixels(half_width + (horizontal_offset - half_width) * f1 / f0);
    vertical_offset = to_pixels(half_height + (vertical_offset - half_height) * f1 / f0);
    update_geometry(true);
    layout_updated(get_page(), get_page() != old);
}

void GridLayout::set_columns(int value, bool relative) {
    const int old = get_page();
    if (relative) {
        value = saturated(static_cast<long long>(value) + grid->get_columns());
    }
    if (grid->set_columns(value)) {
        update_geometry(true);
        layout_updated(get_page(), get_page() != old);
    }
}

void GridLayout::set_offset(int value, bool relative) {
    const int old = get_page();
    if (relative) {
        value = saturated(static_cast<long long>(value) + grid->get_offset());
    }
    if (grid->set_offset(value)) {
        update_geometry(true);
        layout_updated(get_page(), get_page() != old);
    }
}

int GridLayout::get_page() const {
    return clamp_page(first_page());
}

int GridLayout::get_columns() const {
    return grid->get_columns();
}

int GridLayout::get_offset() const {
    return grid->get_offset();
}

bool GridLayout::supports_smooth_scrolling() const {
    return true;
}

bool GridLayout::page_visible(int p) const {
    return first_page() <= p && p <= last_visible_page;
}

PageLocation GridLayout::get_location_at(int x, int y) const {
    const int columns = grid->get_columns();
    int cell = page;
    int r = page / columns;
    int y_row = vertical_offset;
    for (;;) {
        const int hr = row_pixels(r);
        if (hr <= 0 || y_row >= height || y_row + hr > y) {
            break;
        }
        y_row = saturated(static_cast<long long>(y_row) + hr + useless_gap);
        r++;
        cell += columns;
    }
    int col = first_column;
    int x_col = horizontal_offset;
    for (;;) {
        const int wc = column_pixels(col);
        if (wc <= 0 || col >= columns - 1 || x_col >= width || x_col + wc > x) {
            break;
        }
        x_col = saturated(static_cast<long long>(x_col) + wc + useless_gap);
        col++;
    }
    const int p = cell + col - grid->get_offset();
    // A page outside the document has no size; its fractions only need to
    // be finite.
    const int pw = std::max(page_pixel_width(p), 1);
    const int ph = std::max(page_pixel_height(p), 1);
    const int left = x_col + (column_pixels(col) - pw) / 2;
    const int top = y_row + (row_pixels(r) - ph) / 2;
    const double u = (x - left) / static_cast<double>(pw);
    const double v = (y - top) / static_cast<double>(ph);
    return location_from_display(p, u, v);
}

void GridLayout::view_hit() {
    QRect r;
    if (current_hit_rect(&r)) {
        scroll_into_view(r);
        return;
    }
    // No rectangle to show (the store changed under the hit): its page.
    const int old = get_page();
    if (hit_page >= 0 && hit_page < res->get_page_count() && set_row(hit_page, false)) {
        layout_updated(get_page(), get_page() != old);
    }
}

void GridLayout::update_geometry(bool clamp) {
    if (res->get_page_count() == 0) {
        return;
    }
    const int columns = grid->get_columns();
    const int rows = grid->get_rows();
    float sum = 0;
    for (int col = 0; col < columns; col++) {
        sum += grid->get_width(col);
    }
    // The resource manager gives every page a finite positive size.
    if (!(sum > 0) || !std::isfinite(sum)) {
        return;
    }
    int available = width - (columns - 1) * useless_gap;
    if (available < columns * min_page_width) {
        available = columns * min_page_width;
    }
    // Whatever the settings, at least a pixel per column.
    available = std::max(available, columns);
    zoom = (zoom_level * zoom_factor + 1) * (available / sum);

    // Re-split the top left cell for the current column count.
    const long long cell = static_cast<long long>(page) + first_column;
    first_column = positive_mod(cell, columns);
    page = saturated(cell - first_column);

    long long sum_height = static_cast<long long>(rows - 1) * useless_gap;
    for (int r = 0; r < rows; r++) {
        sum_height += row_pixels(r);
    }
    long long sum_width = static_cast<long long>(columns - 1) * useless_gap;
    for (int col = 0; col < columns; col++) {
        sum_width += column_pixels(col);
    }
    total_height = saturated(sum_height);
    total_width = saturated(sum_width);

    // The last positions put the last column's right edge and the last
    // row's bottom edge at the view's edges. When every column fits, the
    // horizontal limit is never reached: scroll_by centres instead.
    last_column = columns;
    long long acc = 0;
    for (int col = columns - 1; col >= 0; col--) {
        acc += column_pixels(col);
        if (width - acc <= 0) {
            last_column = col;
            last_horizontal_offset = saturated(width - acc);
            break;
        }
        acc += useless_gap;
    }
    last_row_start = saturated(static_cast<long long>(rows) * columns);
    acc = 0;
    for (int r = rows - 1; r >= 0; r--) {
        acc += row_pixels(r);
        if (acc >= height) {
            last_row_start = saturated(static_cast<long long>(r) * columns);
            last_vertical_offset = saturated(height - acc);
            break;
        }
        acc += useless_gap;
    }
    if (clamp) {
        scroll_by(0, 0);
    }
}

bool GridLayout::scroll_by(int dx, int dy) {
    const int old_horizontal = horizontal_offset;
    const int old_vertical = vertical_offset;
    const int old_page = get_page();
    const int columns = grid->get_columns();
    const int gap = useless_gap;
    horizontal_offset = saturated(static_cast<long long>(horizontal_offset) + dx);
    vertical_offset = saturated(static_cast<long long>(vertical_offset) + dy);

    if (height - total_height >= 0) {
        // Everything fits: centred.
        page = 0;
        vertical_offset = (height - total_height) / 2;
    } else {
        for (int above = row_pixels(page / columns - 1); vertical_offset > 0 && above > 0;
             above = row_pixels(page / columns - 1)) {
            vertical_offset -= above + gap;
            page -= columns;
        }
        for (int top = row_pixels(page / columns);
             top > 0 && page < last_row_start && vertical_offset <= -(top + gap);
             top = row_pixels(page / columns)) {
            vertical_offset += top + gap;
            page += columns;
        }
        if (page == 0 && vertical_offset > 0) {
            vertical_offset = 0;
        } else if (page > last_row_start ||
                   (page == last_row_start && vertical_offset < last_vertical_offset)) {
            page = last_row_start;
            vertical_offset = last_vertical_offset;
        }
    }

    if (width - total_width >= 0) {
        first_column = 0;
        horizontal_offset = (width - total_width) / 2;
    } else {
        for (int left = column_pixels(first_column - 1); horizontal_offset > 0 && left > 0;
             left = column_pixels(first_column - 1)) {
            horizontal_offset -= left + gap;
            first_column -= 1;
        }
        for (int wc = column_pixels(first_column);
             wc > 0 && first_column < last_column && first_column < columns - 1 &&
             horizontal_offset <= -(wc + gap);
             wc = column_pixels(first_column)) {
            horizontal_offset += wc + gap;
            first_column += 1;
        }
        if (first_column == 0 && horizontal_offset > 0) {
            horizontal_offset = 0;
        } else if (first_column > last_column ||
                   (first_column == last_column && horizontal_offset < last_horizontal_offset)) {
            first_column = last_column;
            horizontal_offset = last_horizontal_offset;
        }
    }
    return horizontal_offset != old_horizontal || vertical_offset != old_vertical ||
           get_page() != old_page;
}

bool GridLayout::set_row(int value, bool relative) {
    const int old_page = get_page();
    const int old_vertical = vertical_offset;
    const int columns = grid->get_columns();
    long long v = value;
    // An absolute page becomes a cell.
    if (!relative && v >= 0) {
        v += grid->get_offset();
    }
    // When everything fits there are no rows to move to: scroll_by centres.
    if (total_height > height) {
        long long target;
        if (relative) {
            target = page + columns * v;
        } else {
            target = v >= 0 ? columns * (v / columns) : columns * v;
        }
        if (target < 0) {
            page = 0;
            vertical_offset = 0;
        } else {
            page = int(std::min(target, static_cast<long long>(last_row_start) + columns));
        }
        // The new top row keeps the previous sub-row position.
        if (page == 0 && vertical_offset > 0) {
            vertical_offset = 0;
        } else if (page > last_row_start ||
                   (page == last_row_start && vertical_offset < last_vertical_offset)) {
            page = last_row_start;
            vertical_offset = last_vertical_offset;
        }
    }
    return get_page() != old_page || vertical_offset != old_vertical;
}

QPoint GridLayout::get_page_position(int p) const {
    const int columns = grid->get_columns();
    const int k = p + grid->get_offset();
    const int col = positive_mod(k, columns);
    const int r = (k - col) / columns;
    const float w = res->get_page_width(p, true);
    const float h = res->get_page_height(p, true);
    const float gap = useless_gap;

    int x = horizontal_offset;
    if (col > first_column) {
        for (int j = first_column; j < col; j++) {
            x = to_pixels(x + (grid->get_width(j) * zoom + gap));
        }
    } else {
        for (int j = first_column - 1; j >= col; j--) {
            x = to_pixels(x - (grid->get_width(j) * zoom + gap));
        }
    }
    const int top = page / columns;
    int y = vertical_offset;
    if (r > top) {
        for (int j = top; j < r; j++) {
            y = to_pixels(y + (grid->get_height(j) * zoom + 0.5f + gap));
        }
    } else {
        for (int j = top - 1; j >= r; j--) {
            y = to_pixels(y - (grid->get_height(j) * zoom + 0.5f + gap));
        }
    }
    // Centred in its cell.
    x = to_pixels(x + to_pixels((grid->get_width(col) * zoom - to_pixels(w * zoom)) * 0.5f));
    y = to_pixels(
        y + to_pixels((grid->get_height(r) * zoom + 0.5f - to_pixels(h * zoom + 0.5f)) * 0.5f));
    return QPoint(x, y);
}

void GridLayout::scroll_into_view(QRect r) {
    const int old = get_page();
    const float j = jump_padding;
    // Centred when it does not fit between the margins (left-aligned when
    // wider than the view); otherwise moved just inside the nearer margin.
    auto move = [j](int start, int size, int view) {
        if ((1 - 2 * j) * view < size) {
            return std::max((view - size) / 2, 0) - start;
        }
        if (j * view > start) {
            return to_pixels(j * view - start);
        }
        if (start + size > (1 - j) * view) {
            return to_pixels((1 - j) * view - start - size);
        }
        return 0;
    };
    const int dx = move(r.left(), r.width(), width);
    if (dx != 0) {
        scroll_by(dx, 0);
    }
    const int dy = move(r.top(), r.height(), height);
    if (dy != 0) {
        scroll_by(0, dy);
    }
    layout_updated(get_page(), get_page() != old);
}

int GridLayout::column_pixels(int column) const {
    return to_pixels(grid->get_width(column) * zoom);
}

int GridLayout::row_pixels(int row) const {
    return to_pixels(grid->get_height(row) * zoom + 0.5f);
}

int GridLayout::page_pixel_width(int p) const {
    return to_pixels(res->get_page_width(p, true) * zoom);
}

int GridLayout::page_pixel_height(int p) const {
    return to_pixels(res->get_page_height(p, true) * zoom + 0.5f);
}

int GridLayout::first_page() const {
    return page + first_column - grid->get_offset();
}

bool GridLayout::current_hit_rect(QRect *rect) const {
    const HitStore *hits = get_hits();
    if (hits == nullptr || hit_page < 0 || hit_page >= res->get_page_count()) {
        return false;
    }
    const QList<QRectF> *list = hits->get(hit_page);
    // An index, bounded against the list in use: a replaced list is never
    // followed past its end.
    if (list == nullptr || cur_hit < 0 || cur_hit >= list->size()) {
        return false;
    }
    const QRectF turned =
        rotate_rect(list->at(cur_hit), res->get_rotation(), res->get_page_width(hit_page, true),
                    res->get_page_height(hit_page, true));
    const QPoint pos = get_page_position(hit_page);
    *rect = to_screen_rect(turned, pos.x(), pos.y(), zoom);
    return true;
}
