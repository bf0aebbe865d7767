#pragma once

#include "app/Viewer.h"
#include "document/PageData.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"

// Shared by the benchmarks that watch the main window's pages arrive.

// The width the single layout draws a page at in the canvas.
inline int shown_width(Viewer *viewer, int page) {
    const Canvas *canvas = viewer->get_canvas();
    const float aspect = viewer->get_res()->get_page_aspect(page, true);
    const int w = canvas->width();
    const int h = canvas->height();
    return float(w) / float(h) > aspect ? int(aspect * h) : w;
}

// Whether the record of `page` holds an image the layout will draw as is.
// Called just before a paint, it queues nothing the paint would not queue.
inline bool is_fresh(Viewer *viewer, int page) {
    ResourceManager *res = viewer->get_res();
    const int width = shown_width(viewer, page);
    PageData *data = res->get_page(page, width, main_view_slot);
    if (!data) {
        return false;
    }
    const bool fresh = !data->img[0].isNull() && data->img_width[0] == width &&
                       data->rotation[0] == res->get_rotation() &&
                       data->inverted_colors == res->are_colors_inverted();
    res->unlock_page(page);
    return fresh;
}
