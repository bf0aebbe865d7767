#pragma once

class QImage;

// Inverts a 32-bit ARGB image in place: each channel complemented, scaled by
// Settings/inverted_color_contrast and lifted by
// Settings/inverted_color_brightening (read once per process), clamped to
// 0..255, alpha made opaque. Safe to call from the render thread.
void invert_colors(QImage &image);

// The same with the two values given: channel' = channel * contrast +
// brightening, in float, truncated toward zero and clamped to 0..255.
void invert_colors(QImage &image, float contrast, int brightening);
