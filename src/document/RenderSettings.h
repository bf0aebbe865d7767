#pragma once

// What the render thread needs of the configuration, read on the GUI thread
// and handed over by value: the render thread never touches Config.
struct RenderSettings {
    // Thumbnails are scaled smoothly when true.
    bool thumbnail_filter = true;
    // Edge of the square thumbnail in pixels.
    int thumbnail_size = 32;
    // Inversion: channel' = channel * contrast + brightening.
    float contrast = 0.5f;
    int brightening = 38;
    // No page image larger than this many pixels is ever allocated: beyond
    // it a page is rendered smaller and drawn scaled. Not configurable; tests
    // set a small one.
    long long max_render_pixels = 64000000;
    // Threads rendering pages at once, each with a document of its own.
    int render_threads = 1;

    // The thumbnail values as the file has them now; the inversion values as
    // they were the first time any window asked (once per process).
    static RenderSettings from_config();
};
