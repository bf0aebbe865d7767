#include "document/invert_colors.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if !defined(__x86_64__)
#error "the inversion loop is written for x86-64"
#endif

#include <immintrin.h>

// Every path must give the same bits, so a multiply and an add must stay two
// roundings: GCC would otherwise fuse them where the target has FMA (the
// intrinsics are plain vector arithmetic to it).
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

namespace {

// The reference every path matches: one complemented channel (0..255)
// scaled, lifted, clamped and truncated.
inline std::uint32_t level(std::uint32_t inverted, float contrast, float brightening) {
    float value = float(std::int32_t(inverted)) * contrast + brightening;
    value = std::max(value, 0.0f);
    value = std::min(value, 255.0f);
    return std::uint32_t(std::int32_t(value));
}

inline std::uint32_t channel(std::uint32_t inverted, int shift, float contrast, float brightening) {
    return level((inverted >> shift) & 0xff, contrast, brightening) << shift;
}

inline std::uint32_t invert_pixel(std::uint32_t pixel, float contrast, float brightening) {
    std::uint32_t inverted = ~pixel;
    return 0xff000000u | channel(inverted, 16, contrast, brightening) |
           channel(inverted, 8, contrast, brightening) |
           channel(inverted, 0, contrast, brightening);
}

// One register width's worth of operations. All of them work within 128-bit
// lanes, so the packs and unpacks below restore pixel order on every width.
struct Sse2 {
    using Int = __m128i;
    using Float = __m128;
    static constexpr std::size_t lanes = 4;

    static Int load(const std::uint32_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const Int *>(p));
    }
    static void store(std::uint32_t *p, Int v) { _mm_storeu_si128(reinterpret_cast<Int *>(p), v); }
    static Int splat(int v) { return _mm_set1_epi32(v); }
    static Float splat(float v) { return _mm_set1_ps(v); }
    static Int shift_right(Int v, int bits) { return _mm_srli_epi32(v, bits); }
    static Int and_not(Int a, Int b) { return _mm_andnot_si128(a, b); }
    static Float to_float(Int v) { return _mm_cvtepi32_ps(v); }
    static Int truncate(Float v) { return _mm_cvttps_epi32(v); }
    static Float mul(Float a, Float b) { return _mm_mul_ps(a, b); }
    static Float add(Float a, Float b) { return _mm_add_ps(a, b); }
    static Float min(Float a, Float b) { return _mm_min_ps(a, b); }
    static Int pack_words(Int a, Int b) { return _mm_packs_epi32(a, b); }
    static Int pack_bytes(Int a, Int b) { return _mm_packus_epi16(a, b); }
    static Int interleave_bytes_low(Int a, Int b) { return _mm_unpacklo_epi8(a, b); }
    static Int interleave_bytes_high(Int a, Int b) { return _mm_unpackhi_epi8(a, b); }
    static Int interleave_words_low(Int a, Int b) { return _mm_unpacklo_epi16(a, b); }
    static Int interleave_words_high(Int a, Int b) { return _mm_unpackhi_epi16(a, b); }
};

#define MORVALEN_AVX2 [[gnu::target("avx2")]] static

struct Avx2 {
    using Int = __m256i;
    using Float = __m256;
    static constexpr std::size_t lanes = 8;

    MORVALEN_AVX2 Int load(const std::uint32_t *p) {
        return _mm256_loadu_si256(reinterpret_cast<const Int *>(p));
    }
    MORVALEN_AVX2 void store(std::uint32_t *p, Int v) {
        _mm256_storeu_si256(reinterpret_cast<Int *>(p), v);
    }
    MORVALEN_AVX2 Int splat(int v) { return _mm256_set1_epi32(v); }
    MORVALEN_AVX2 Float splat(float v) { return _mm256_set1_ps(v); }
    MORVALEN_AVX2 Int shift_right(Int v, int bits) { return _mm256_srli_epi32(v, bits); }
    MORVALEN_AVX2 Int and_not(Int a, Int b) { return _mm256_andnot_si256(a, b); }
    MORVALEN_AVX2 Float to_float(Int v) { return _mm256_cvtepi32_ps(v); }
    MORVALEN_AVX2 Int truncate(Float v) { return _mm256_cvttps_epi32(v); }
    MORVALEN_AVX2 Float mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
    MORVALEN_AVX2 Float add(Float a, Float b) { return _mm256_add_ps(a, b); }
    MORVALEN_AVX2 Float min(Float a, Float b) { return _mm256_min_ps(a, b); }
    MORVALEN_AVX2 Int pack_words(Int a, Int b) { return _mm256_packs_epi32(a, b); }
    MORVALEN_AVX2 Int pack_bytes(Int a, Int b) { return _mm256_packus_epi16(a, b); }
    MORVALEN_AVX2 Int interleave_bytes_low(Int a, Int b) { return _mm256_unpacklo_epi8(a, b); }
    MORVALEN_AVX2 Int interleave_bytes_high(Int a, Int b) { return _mm256_unpackhi_epi8(a, b); }
    MORVALEN_AVX2 Int interleave_words_low(Int a, Int b) { return _mm256_unpacklo_epi16(a, b); }
    MORVALEN_AVX2 Int interleave_words_high(Int a, Int b) { return _mm256_unpackhi_epi16(a, b); }
};

#undef MORVALEN_AVX2
// GCC 12 warns falsely about the undefined pass-through operand of the plain
// AVX-512 forms inside a target function; the zero-masking forms with every
// lane selected are the same instructions without it.
#define MORVALEN_AVX512 [[gnu::target("avx512f,avx512bw")]] static

struct Avx512 {
    using Int = __m512i;
    using Float = __m512;
    static constexpr std::size_t lanes = 16;
    static constexpr __mmask16 all = 0xffff;

    MORVALEN_AVX512 Int load(const std::uint32_t *p) { return _mm512_loadu_si512(p); }
    MORVALEN_AVX512 void store(std::uint32_t *p, Int v) { _mm512_storeu_si512(p, v); }
    MORVALEN_AVX512 Int splat(int v) { return _mm512_set1_epi32(v); }
    MORVALEN_AVX512 Float splat(float v) { return _mm512_set1_ps(v); }
    MORVALEN_AVX512 Int shift_right(Int v, int bits) {
        return _mm512_maskz_srli_epi32(all, v, unsigned(bits));
    }
    MORVALEN_AVX512 Int and_not(Int a, Int b) { return _mm512_maskz_andnot_epi32(all, a, b); }
    MORVALEN_AVX512 Float to_float(Int v) { return _mm512_maskz_cvtepi32_ps(all, v); }
    MORVALEN_AVX512 Int truncate(Float v) { return _mm512_maskz_cvttps_epi32(all, v); }
    MORVALEN_AVX512 Float mul(Float a, Float b) { return _mm512_mul_ps(a, b); }
    MORVALEN_AVX512 Float add(Float a, Float b) { return _mm512_add_ps(a, b); }
    MORVALEN_AVX512 Float min(Float a, Float b) { return _mm512_maskz_min_ps(all, a, b); }
    MORVALEN_AVX512 Int pack_words(Int a, Int b) { return _mm512_packs_epi32(a, b); }
    MORVALEN_AVX512 Int pack_bytes(Int a, Int b) { return _mm512_packus_epi16(a, b); }
    MORVALEN_AVX512 Int interleave_bytes_low(Int a, Int b) { return _mm512_unpacklo_epi8(a, b); }
    MORVALEN_AVX512 Int interleave_bytes_high(Int a, Int b) { return _mm512_unpackhi_epi8(a, b); }
    MORVALEN_AVX512 Int interleave_words_low(Int a, Int b) { return _mm512_unpacklo_epi16(a, b); }
    MORVALEN_AVX512 Int interleave_words_high(Int a, Int b) { return _mm512_unpackhi_epi16(a, b); }
};

#undef MORVALEN_AVX512

// The kernel is written once for every width. Its functions carry no target
// of their own, so they must always be inlined into the target functions
// below, at every optimisation level: a call between them would pass the
// vectors by two different conventions (which GCC warns about for the
// never-emitted out-of-line forms; the templates are instantiated at the end
// of the file, hence no pop). The operations of V carry V's target and are
// only ever called from there. flatten inlines those too where optimising.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class V>
struct Kernel {
    using Int = typename V::Int;
    using Float = typename V::Float;

    // One channel of a register of pixels, complemented, scaled, lifted and
    // truncated. Only the upper bound is clamped here: above 2^31 truncation
    // would give INT_MIN; everything below 0 saturates to 0 in the packs.
    [[gnu::always_inline]] static Int level(Int pixels, int shift, Float contrast,
                                            Float brightening) {
        Int shifted = shift == 0 ? pixels : V::shift_right(pixels, shift);
        Int inverted = V::and_not(shifted, V::splat(0xff));
        Float value = V::add(V::mul(V::to_float(inverted), contrast), brightening);
        return V::truncate(V::min(value, V::splat(255.0f)));
    }

    // Two registers of pixels. The signed pack to 16 bits keeps 0..255 and
    // saturates negatives, the unsigned pack to bytes turns those into 0; the
    // interleaves then put blue, green, red and alpha back into pixels.
    [[gnu::always_inline]] static void block(const std::uint32_t *source, std::uint32_t *target,
                                             Float contrast, Float brightening) {
        Int first = V::load(source);
        Int second = V::load(source + V::lanes);
        Int blue = V::pack_words(level(first, 0, contrast, brightening),
                                 level(second, 0, contrast, brightening));
        Int green = V::pack_words(level(first, 8, contrast, brightening),
                                  level(second, 8, contrast, brightening));
        Int red = V::pack_words(level(first, 16, contrast, brightening),
                                level(second, 16, contrast, brightening));
        // Words of 255 become the opaque alpha bytes.
        Int blue_red = V::pack_bytes(blue, red);
        Int green_alpha = V::pack_bytes(green, V::splat(0x00ff00ff));
        Int blue_green = V::interleave_bytes_low(blue_red, green_alpha);
        Int red_alpha = V::interleave_bytes_high(blue_red, green_alpha);
        V::store(target, V::interleave_words_low(blue_green, red_alpha));
        V::store(target + V::lanes, V::interleave_words_high(blue_green, red_alpha));
    }

    // source may equal target: each block is loaded before it is stored.
    [[gnu::always_inline]] static void run(const std::uint32_t *source, std::uint32_t *target,
                                           std::size_t count, float contrast, float brightening) {
        constexpr std::size_t step = 2 * V::lanes;
        const Float contrasts = V::splat(contrast);
        const Float brightenings = V::splat(brightening);
        std::size_t i = 0;
        for (; i + step <= count; i += step) {
            block(source + i, target + i, contrasts, brightenings);
        }
        for (; i < count; ++i) {
            target[i] = invert_pixel(source[i], contrast, brightening);
        }
    }
};

using Run = void (*)(const std::uint32_t *, std::uint32_t *, std::size_t, float, float);

[[gnu::flatten]] void run_sse2(const std::uint32_t *source, std::uint32_t *target,
                               std::size_t count, float contrast, float brightening) {
    Kernel<Sse2>::run(source, target, count, contrast, brightening);
}

[[gnu::target("avx2"), gnu::flatten]] void run_avx2(const std::uint32_t *source,
                                                    std::uint32_t *target, std::size_t count,
                                                    float contrast, float brightening) {
    Kernel<Avx2>::run(source, target, count, contrast, brightening);
}

[[gnu::target("avx512f,avx512bw"), gnu::flatten]] void run_avx512(const std::uint32_t *source,
                                                                  std::uint32_t *target,
                                                                  std::size_t count, float contrast,
                                                                  float brightening) {
    Kernel<Avx512>::run(source, target, count, contrast, brightening);
}

// With byte permutes (VBMI) a table of all 256 results, made with the
// reference itself, is cheaper than the arithmetic: two 128-entry lookups
// and a choice by the index's top bit per 64 bytes, which keeps up with
// memory. Every byte is looked up; alpha is set afterwards.
#define MORVALEN_VBMI [[gnu::target("avx512f,avx512bw,avx512vbmi")]]

struct ByteTable {
    __m512i low_first, low_second, high_first, high_second;
};

MORVALEN_VBMI __m512i look_up(const ByteTable &table, __m512i pixels) {
    __m512i low = _mm512_permutex2var_epi8(table.low_first, pixels, table.low_second);
    __m512i high = _mm512_permutex2var_epi8(table.high_first, pixels, table.high_second);
    __m512i looked_up = _mm512_mask_blend_epi8(_mm512_movepi8_mask(pixels), low, high);
    return _mm512_or_si512(looked_up, _mm512_set1_epi32(int(0xff000000u)));
}

MORVALEN_VBMI void run_avx512_vbmi(const std::uint32_t *source, std::uint32_t *target,
                                   std::size_t count, float contrast, float brightening) {
    alignas(64) std::uint8_t results[256];
    for (std::uint32_t value = 0; value < 256; ++value) {
        results[value] = std::uint8_t(level(255 - value, contrast, brightening));
    }
    const ByteTable table{_mm512_load_si512(results), _mm512_load_si512(results + 64),
                          _mm512_load_si512(results + 128), _mm512_load_si512(results + 192)};
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm512_storeu_si512(target + i, look_up(table, _mm512_loadu_si512(source + i)));
    }
    if (i < count) {
        // The rest of the row in one masked load and store.
        const __mmask16 rest = __mmask16((1u << (count - i)) - 1);
        _mm512_mask_storeu_epi32(target + i, rest,
                                 look_up(table, _mm512_maskz_loadu_epi32(rest, source + i)));
    }
}

#undef MORVALEN_VBMI

}  // namespace

#pragma GCC pop_options

namespace {

bool available(InversionPath path) {
    const std::vector<InversionPath> &paths = available_inversion_paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

Run run_for(InversionPath path) {
    if (!available(path)) {
        return run_sse2;
    }
    switch (path) {
        case InversionPath::avx512_vbmi:
            return run_avx512_vbmi;
        case InversionPath::avx512:
            return run_avx512;
        case InversionPath::avx2:
            return run_avx2;
        case InversionPath::sse2:
            break;
    }
    return run_sse2;
}

// Chosen once; every image after that goes straight to its loop.
Run best_run() {
    static const Run run = run_for(available_inversion_paths().back());
    return run;
}

// The vector loop needs finite operands. A huge contrast saturates every
// channel but 0 just as an infinite one would; NaN counts as 0.
float finite_contrast(float contrast) {
    return std::isnan(contrast) ? 0.0f : std::clamp(contrast, -1e30f, 1e30f);
}

// The loops take ARGB words, blue in the low byte; other layouts are
// converted first.
bool has_argb_words(const QImage &image) {
    switch (image.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return true;
        default:
            return false;
    }
}

void invert_rows(Run run, const QImage &source, const std::uint32_t *from, std::uint32_t *to,
                 std::size_t to_words_per_line, float contrast, int brightening) {
    contrast = finite_contrast(contrast);
    const std::size_t width = std::size_t(source.width());
    const std::size_t from_words_per_line = std::size_t(source.bytesPerLine()) / 4;
    if (from_words_per_line == width && to_words_per_line == width) {
        run(from, to, width * std::size_t(source.height()), contrast, float(brightening));
        return;
    }
    for (std::size_t y = 0; y < std::size_t(source.height()); ++y) {
        run(from + y * from_words_per_line, to + y * to_words_per_line, width, contrast,
            float(brightening));
    }
}

void invert_in_place(Run run, QImage &image, float contrast, int brightening) {
    if (image.isNull()) {
        return;
    }
    if (!has_argb_words(image)) {
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    // bits() detaches the buffer from other copies of the image.
    auto *pixels = reinterpret_cast<std::uint32_t *>(image.bits());
    invert_rows(run, image, pixels, pixels, std::size_t(image.bytesPerLine()) / 4, contrast,
                brightening);
}

QImage invert_out_of_place(Run run, const QImage &source, float contrast, int brightening) {
    if (source.isNull()) {
        return QImage();
    }
    if (!has_argb_words(source)) {
        // The conversion is a new image already.
        QImage converted = source.convertToFormat(QImage::Format_RGB32);
        invert_in_place(run, converted, contrast, brightening);
        return converted;
    }
    QImage target(source.size(), source.format());
    if (target.isNull()) {
        return target;
    }
    target.setDevicePixelRatio(source.devicePixelRatio());
    target.setDotsPerMeterX(source.dotsPerMeterX());
    target.setDotsPerMeterY(source.dotsPerMeterY());
    target.setOffset(source.offset());
    invert_rows(run, source, reinterpret_cast<const std::uint32_t *>(source.constBits()),
                reinterpret_cast<std::uint32_t *>(target.bits()),
                std::size_t(target.bytesPerLine()) / 4, contrast, brightening);
    return target;
}

}  // namespace

const std::vector<InversionPath> &available_inversion_paths() {
    static const std::vector<InversionPath> paths = [] {
        std::vector<InversionPath> found{InversionPath::sse2};
        __builtin_cpu_init();
        // libgcc also checks that the system saves the wider registers.
        if (__builtin_cpu_supports("avx2")) {
            found.push_back(InversionPath::avx2);
        }
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
            found.push_back(InversionPath::avx512);
            if (__builtin_cpu_supports("avx512vbmi")) {
                found.push_back(InversionPath::avx512_vbmi);
            }
        }
        return found;
    }();
    return paths;
}

const char *inversion_path_name(InversionPath path) {
    switch (path) {
        case InversionPath::sse2:
            return "sse2";
        case InversionPath::avx2:
            return "avx2";
        case InversionPath::avx512:
            return "avx512";
        case InversionPath::avx512_vbmi:
            return "avx512vbmi";
    }
    return "unknown";
}

void invert_colors(QImage &image, float contrast, int brightening) {
    invert_in_place(best_run(), image, contrast, brightening);
}

void invert_colors(QImage &image, float contrast, int brightening, InversionPath path) {
    invert_in_place(run_for(path), image, contrast, brightening);
}

QImage inverted_image(const QImage &source, float contrast, int brightening) {
    return invert_out_of_place(best_run(), source, contrast, brightening);
}

QImage inverted_image(const QImage &source, float contrast, int brightening, InversionPath path) {
    return invert_out_of_place(run_for(path), source, contrast, brightening);
}
