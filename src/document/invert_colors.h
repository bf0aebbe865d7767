#pragma once

class QImage;

// Inverts a 32-bit ARGB image in place for the dark colour mode: each
// channel complemented, then channel' = channel * contrast + brightening, in
// float, truncated toward zero and clamped to 0..255; alpha made opaque. The
// pixel buffer is detached from other copies first. Reads no configuration,
// so the render thread may call it.
void invert_colors(QImage &image, float contrast, int brightening);
