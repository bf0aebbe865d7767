#pragma once

class QImage;

// Inverts a 32-bit ARGB image in place: each channel complemented, scaled by
// Settings/inverted_color_contrast and lifted by
// Settings/inverted_color_brightening (read once per process), clamped to
// 0..255, alpha made opaque. Safe to call from the render thread.
void invert_colors(QImage &image);
