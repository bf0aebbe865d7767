#pragma once

#include <vector>

class QImage;

// The instruction sets the inversion loop is compiled for. Every path gives
// the same pixels bit for bit; they differ only in speed. avx512 needs the
// F and BW subsets, avx512_vbmi also VBMI's byte permutes.
enum class InversionPath { sse2, avx2, avx512, avx512_vbmi };

// The paths this processor can run, the baseline first and the fastest last;
// the forms without a path use the last one. Decided once per process.
const std::vector<InversionPath> &available_inversion_paths();

const char *inversion_path_name(InversionPath path);

// Inverts a 32-bit ARGB image in place for the dark colour mode: each
// channel complemented, then channel' = channel * contrast + brightening, in
// float, truncated toward zero and clamped to 0..255; alpha made opaque. The
// pixel buffer is detached from other copies first; images in another layout
// are converted to RGB32 first. Reads no configuration, so the render thread
// may call it.
void invert_colors(QImage &image, float contrast, int brightening);

// The same on a chosen path (for tests and benchmarks); a path the processor
// cannot run falls back to the baseline.
void invert_colors(QImage &image, float contrast, int brightening, InversionPath path);

// A new image holding the inversion of source, which is left alone: one pass
// that reads source and writes the result, instead of a copy and an in-place
// pass. Equal to inverting a copy in place; null for a null source.
QImage inverted_image(const QImage &source, float contrast, int brightening);

QImage inverted_image(const QImage &source, float contrast, int brightening, InversionPath path);
