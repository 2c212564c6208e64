// The colour-coding program's texel form, eight pixels at a time with the channels apart: integer
// unpacking and packing, the level and table position in float vectors, and the texel records where they
// decide a block's bytes without arithmetic. Every float step is the colour form's, in its order.
#include "remote/tintara_texels.h"

#include <MetalCPU/vector_clones.hpp>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qel::shaders {

namespace {

using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));
using v8u = std::uint32_t __attribute__((vector_size(32)));
using v4f = float __attribute__((vector_size(16)));
using v4u = std::uint32_t __attribute__((vector_size(16)));
using v4i = std::int32_t __attribute__((vector_size(16)));
using v32b = std::uint8_t __attribute__((vector_size(32)));
constexpr int k_block = 8;

#define TEXELS_INLINE [[gnu::always_inline]] inline

TEXELS_INLINE v8f splat(float v) {
    return v8f{} + v;
}

// std::max and std::min, lane by lane.
TEXELS_INLINE v8f lane_max(v8f a, v8f b) {
    return a < b ? b : a;
}
TEXELS_INLINE v8f lane_min(v8f a, v8f b) {
    return b < a ? b : a;
}

// The program's level measures (tintara_level) of eight pixels. The saturation 1 branches differ only in
// the divisor, so one division serves both.
template <std::int32_t mode>
TEXELS_INLINE v8f level_of(v8f r, v8f g, v8f b) {
    if constexpr (mode != 2 && mode != 3) {
        return 0.2126f * r + 0.7152f * g + 0.0722f * b;
    } else {
        const v8f mx = lane_max(r, lane_max(g, b)), mn = lane_min(r, lane_min(g, b));
        const v8f d = mx - mn, s = mx + mn;
        v8f level;
        if constexpr (mode == 2) {
            level = d / (s / 2.0f > splat(0.5f) ? s : 2.0f - mx - mn);
        } else {
            const v8f t = s - 1.0f;
            level = d / (1.0f - (t < splat(0.0f) ? -t : t));
        }
        return d == splat(0.0f) ? splat(0.0f) : level;
    }
}

// unorm8_of, lane by lane: x - trunc(x) is exact, so comparing it with a half rounds as the double sum does.
TEXELS_INLINE v8i unorm8_lanes(v8f v) {
    v = v > splat(0.0f) ? v : splat(0.0f);
    v = v < splat(1.0f) ? v : splat(1.0f);
    const v8f x = v * 255.0f;
    const v8i whole = __builtin_convertvector(x, v8i);
    return whole - (x - __builtin_convertvector(whole, v8f) >= splat(0.5f));  // true is -1
}

// Whether any lane of a mask is set.
TEXELS_INLINE bool any_lane(v8i mask) {
    const v4i half =
        __builtin_shufflevector(mask, mask, 0, 1, 2, 3) | __builtin_shufflevector(mask, mask, 4, 5, 6, 7);
    std::uint64_t words[2];
    std::memcpy(words, &half, sizeof words);
    return (words[0] | words[1]) != 0;
}

TEXELS_INLINE v8u swap_red_blue(v8u w) {
    return (w & 0xff00ff00u) | ((w & 0xffu) << 16) | ((w >> 16) & 0xffu);
}

// Four 32-bit words of eight lanes (lane i's at at[i]) turned into one vector per word.
template <class V4, class V8>
TEXELS_INLINE void transpose_words(const V4* at, V8* words) {
    // Lanes i and i + 4 share a row; the transpose works within each half.
    V8 q[4];
    for (int i = 0; i < 4; ++i) q[i] = __builtin_shufflevector(at[i], at[i + 4], 0, 1, 2, 3, 4, 5, 6, 7);
    const V8 lo01 = __builtin_shufflevector(q[0], q[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 hi01 = __builtin_shufflevector(q[0], q[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const V8 lo23 = __builtin_shufflevector(q[2], q[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const V8 hi23 = __builtin_shufflevector(q[2], q[3], 2, 10, 3, 11, 6, 14, 7, 15);
    words[0] = __builtin_shufflevector(lo01, lo23, 0, 1, 8, 9, 4, 5, 12, 13);
    words[1] = __builtin_shufflevector(lo01, lo23, 2, 3, 10, 11, 6, 7, 14, 15);
    words[2] = __builtin_shufflevector(hi01, hi23, 0, 1, 8, 9, 4, 5, 12, 13);
    words[3] = __builtin_shufflevector(hi01, hi23, 2, 3, 10, 11, 6, 7, 14, 15);
}

// The table at eight positions: entries e and e + 1 of each lane blended by its fraction, four channels at
// once, then turned into one vector per channel.
TEXELS_INLINE void lerp_entries(const float_table& table, v8i entry, v8f f, v8f* channels) {
    v4f p[k_block];
    for (int i = 0; i < k_block; ++i) {
        const float* e0 = table.rgba + std::size_t(entry[i]) * table.pitch;
        v4f a, b;
        std::memcpy(&a, e0, sizeof a);
        std::memcpy(&b, e0 + table.pitch, sizeof b);
        p[i] = a + (b - a) * f[i];
    }
    transpose_words(p, channels);
}

// The records of eight lanes at their byte offsets, one vector per word. The offsets are read from memory:
// extracting each lane of a vector would take two operations.
TEXELS_INLINE void gather_records(const texel_record* records, const std::int32_t* offsets, v8u* words) {
    asm("" : "+r"(offsets));  // one base register for the eight offsets, not one induction variable each
    const char* at = reinterpret_cast<const char*>(records);
    v4u r[k_block];
    for (int i = 0; i < k_block; ++i) std::memcpy(&r[i], at + offsets[i], sizeof r[i]);
    transpose_words(r, words);
}

// What every block of a span reads, in locals of the loop.
struct coding {
    float_table table;
    const texel_record* records;
    float opacity;
    float entries, last;  // the table's entry count and last position
    std::int32_t last_entry, last_eighth, last_record;
};

// Eight RGBA8 pixels, and their colour channels as floats.
struct block_colours {
    v8u words;
    v8f r, g, b;
};
TEXELS_INLINE block_colours colours_of(const std::uint8_t* in) {
    block_colours p;
    std::memcpy(&p.words, in, sizeof p.words);
    constexpr float k = 1.0f / 255.0f;
    p.r = __builtin_convertvector(v8i(p.words & 0xffu), v8f) * k;
    p.g = __builtin_convertvector(v8i((p.words >> 8) & 0xffu), v8f) * k;
    p.b = __builtin_convertvector(v8i((p.words >> 16) & 0xffu), v8f) * k;
    return p;
}

// The table positions of eight pixels: linear between entry centres, clamped at the ends (NaN takes the
// first), and the byte offsets of their records.
template <std::int32_t mode>
TEXELS_INLINE void position_block(const std::uint8_t* in, const coding& c, v8f& x, std::int32_t* offsets) {
    const block_colours p = colours_of(in);
    x = level_of<mode>(p.r, p.g, p.b) * c.entries - 0.5f;
    x = x > splat(0.0f) ? x : splat(0.0f);
    x = x < splat(c.last) ? x : splat(c.last);
    // The eighth of an entry (times eight is exact); the last position belongs to the last eighth.
    v8i eighth = __builtin_convertvector(x * float(k_texel_record_columns), v8i);
    eighth = eighth < c.last_eighth ? eighth : v8i{} + c.last_eighth;
    const v8i bytes = eighth * std::int32_t(sizeof(texel_record));
    std::memcpy(offsets, &bytes, sizeof bytes);
}

// The records of the pieces of the lanes whose eighths are split, in place of the eighths'.
TEXELS_INLINE void refine(v8f x, const std::int32_t* offsets, const coding& c, v8u* record) {
    v8i offset;
    std::memcpy(&offset, offsets, sizeof offset);
    constexpr int record_bytes = sizeof(texel_record), per_entry = k_texel_record_columns * k_texel_pieces;
    // The piece in the eighth (times the pieces an entry is exact); the last position is in the last piece.
    v8i piece = __builtin_convertvector(x * float(per_entry), v8i) - offset / record_bytes * k_texel_pieces;
    piece = piece < k_texel_pieces - 1 ? piece : v8i{} + (k_texel_pieces - 1);
    v8i index = std::bit_cast<v8i>(record[1]) + piece;
    index = index > 0 ? index : v8i{};
    index = index < c.last_record ? index : v8i{} + c.last_record;
    const v8i split = record[0] == k_texel_finer;
    alignas(32) std::int32_t fine[k_block];
    const v8i bytes = split ? index * record_bytes : offset;
    std::memcpy(fine, &bytes, sizeof fine);
    gather_records(c.records, fine, record);
}

// The float arithmetic of eight pixels at in, at positions x.
TEXELS_INLINE v8u computed_block(const std::uint8_t* in, v8f x, const coding& c) {
    const block_colours p = colours_of(in);
    v8i entry = __builtin_convertvector(x, v8i);
    entry = entry < c.last_entry ? entry : v8i{} + c.last_entry;
    const v8f f = x - __builtin_convertvector(entry, v8f);
    v8f t[4];
    lerp_entries(c.table, entry, f, t);
    const v8f keep = 1.0f - t[3];
    const float rest = 1.0f - c.opacity;
    auto channel = [&](v8f coded_colour, v8f o) {
        const v8f coded = coded_colour * t[3] + o * keep;
        return v8u(unorm8_lanes(coded * c.opacity + o * rest));
    };
    return channel(t[0], p.r) | channel(t[1], p.g) << 8 | channel(t[2], p.b) << 16 | 0xff000000u;
}

// The texels of eight pixels at positions x by their records' steps alone.
TEXELS_INLINE v8u stepped_texels(v8f x, const v8u* record) {
    const v8i position = std::bit_cast<v8i>(x), flipped = ~position;
    // All ones where the position is past the channel's step.
    auto stepped = [&](v8u word) {
        const v8i a = std::bit_cast<v8i>(word);
        return v8u((a < 0 ? flipped : position) > a);
    };
    const v8u steps =
        (stepped(record[1]) & 0xffu) | (stepped(record[2]) & 0xff00u) | (stepped(record[3]) & 0xff0000u);
    return v8u(v32b(record[0]) - v32b(steps));  // each byte one more where its step is passed
}

template <bool bgra>
TEXELS_INLINE void store_texels(v8u texels, std::uint8_t* out) {
    if constexpr (bgra) texels = swap_red_blue(texels);
    std::memcpy(out, &texels, sizeof texels);
}

// Whether any lane of bases is a mark (alpha 0, so not negative as a signed word).
TEXELS_INLINE bool any_mark(v8u bases) {
    return any_lane(std::bit_cast<v8i>(bases) >= 0);
}

// Eight pixels at positions x with their records at offsets to eight texels at out, by the steps alone.
// The records' bases are returned: the texels of lanes with marks (any_mark) are not yet right.
template <bool bgra>
TEXELS_INLINE v8u stepped_block(v8f x, const std::int32_t* offsets, const coding& c, std::uint8_t* out) {
    v8u record[4];
    gather_records(c.records, offsets, record);
    store_texels<bgra>(stepped_texels(x, record), out);
    return record[0];
}

// The same for a block with marked records: the pieces of split eighths, computed and unchanged pixels.
template <bool bgra>
TEXELS_INLINE void marked_block(const std::uint8_t* in, v8f x, const std::int32_t* offsets, const coding& c,
                                std::uint8_t* out) {
    v8u record[4];
    gather_records(c.records, offsets, record);
    if (any_lane(record[0] == k_texel_finer)) refine(x, offsets, c, record);
    const v8u base = record[0];
    v8u texels = stepped_texels(x, record);
    // The pieces of split eighths are never split again: marks left are computed or unchanged pixels.
    if (any_mark(base)) {
        if (any_lane(base == k_texel_computed)) {
            texels = computed_block(in, x, c);
        } else {
            v8u words;
            std::memcpy(&words, in, sizeof words);
            texels = base == k_texel_unchanged ? words | 0xff000000u : texels;
        }
    }
    store_texels<bgra>(texels, out);
}

// Blocks are coded in runs: the positions of a whole run first, then its records' steps, then the blocks
// with marked records again. A block's record loads need not wait for the arithmetic of its own position,
// and the blocks without marks take no branch.
constexpr int k_run = 32;
constexpr int k_group = 4;  // blocks whose marks are looked for at once
// The pixels and texels this far ahead are asked for early: a frame arrives from the socket on another
// core and its texels go to a texture not touched since frames ago, and the hardware's own prefetch alone
// leaves the loads and stores waiting for memory.
constexpr int k_prefetch_bytes = 512;

// Asks for the line k_prefetch_bytes after at (which may lie past the span: a prefetch never faults).
template <bool write>
TEXELS_INLINE void prefetch_ahead(const std::uint8_t* at) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) + k_prefetch_bytes),
                       write);
}

// n (up to k_run) blocks of pixels at in to texels at out. With an opacity between 0 and 1 (blended)
// every record is computed.
template <std::int32_t mode, bool blended, bool bgra>
TEXELS_INLINE void code_run(const std::uint8_t* in, int n, const coding& c, std::uint8_t* out) {
    v8f x[k_run];
    alignas(32) std::int32_t offsets[k_run][k_block];
    constexpr int bytes = k_block * 4;
    for (int i = 0; i < n; ++i) {
        prefetch_ahead<false>(in + i * bytes);
        prefetch_ahead<true>(out + i * bytes);
        position_block<mode>(in + i * bytes, c, x[i], offsets[i]);
    }
    if constexpr (blended) {
        for (int i = 0; i < n; ++i)
            store_texels<bgra>(computed_block(in + i * bytes, x[i], c), out + i * bytes);
        return;
    }
    // A mark (alpha 0) clears the sign of its lane in the bases' AND: the blocks with marks are found by
    // groups, and a run without any by one test.
    v8u bases[k_run], all = ~v8u{};
    for (int i = 0; i < n; ++i) all &= bases[i] = stepped_block<bgra>(x[i], offsets[i], c, out + i * bytes);
    if (!any_mark(all)) return;
    for (int i = n; i % k_group != 0; ++i) bases[i] = ~v8u{};  // a short run's last group is filled up
    for (int first = 0; first < n; first += k_group) {
        v8u group = bases[first];
        for (int i = 1; i < k_group; ++i) group &= bases[first + i];
        if (!any_mark(group)) continue;
        for (int i = first; i < first + k_group && i < n; ++i)
            if (any_mark(bases[i])) marked_block<bgra>(in + i * bytes, x[i], offsets[i], c, out + i * bytes);
    }
}

template <std::int32_t mode, bool blended, bool bgra>
TEXELS_INLINE void code_blocks(const std::uint8_t* pixels, int count, const coding c, std::uint8_t* out) {
    const int blocks = count / k_block;
    for (int first = 0; first < blocks; first += k_run)
        code_run<mode, blended, bgra>(pixels + std::size_t(first) * k_block * 4,
                                      std::min(k_run, blocks - first), c,
                                      out + std::size_t(first) * k_block * 4);
    const int done = blocks * k_block;
    if (done == count) return;
    // The last short block goes through a padded copy.
    std::uint8_t in[k_block * 4] = {}, coded[k_block * 4];
    const std::size_t bytes = std::size_t(count - done) * 4;
    std::memcpy(in, pixels + std::size_t(done) * 4, bytes);
    code_run<mode, blended, bgra>(in, 1, c, coded);
    std::memcpy(out + std::size_t(done) * 4, coded, bytes);
}

// The texels of a processing mode, with the blend's opacity and the byte order known. Inlined into
// code_texels: a function of its own (or a lambda) would be built without the AVX2 clone's instructions.
template <std::int32_t mode>
TEXELS_INLINE void code_texels_in(const std::uint8_t* pixels, int count, const coding& c, bool bgra,
                                  std::uint8_t* out) {
    const bool blended = c.opacity != 0.0f && c.opacity != 1.0f;
    if (blended) {
        if (bgra) return code_blocks<mode, true, true>(pixels, count, c, out);
        return code_blocks<mode, true, false>(pixels, count, c, out);
    }
    if (bgra) return code_blocks<mode, false, true>(pixels, count, c, out);
    code_blocks<mode, false, false>(pixels, count, c, out);
}

// The channel byte of the sample between entries a and b at position x of entry e, as the float path
// stores it.
std::uint8_t sample_byte(float a, float b, int e, float x) {
    return unorm8_of(a + (b - a) * (x - float(e)));
}

// The record word of one channel between positions lo and hi (inclusive) of entry e: the least position
// at which the byte takes its value at hi, found over the ordered bit patterns of the non-negative floats
// (the byte is monotonic in the position). False when the byte changes by more than one.
bool channel_word(float a, float b, int e, float lo, float hi, std::uint8_t& least, std::int32_t& word) {
    const std::uint8_t first = sample_byte(a, b, e, lo), end = sample_byte(a, b, e, hi);
    least = first < end ? first : end;
    word = INT32_MAX;
    if (first == end) return true;
    if (std::abs(int(end) - int(first)) > 1) return false;
    std::int32_t below = std::bit_cast<std::int32_t>(lo), at = std::bit_cast<std::int32_t>(hi);
    while (at - below > 1) {  // byte(below) != end, byte(at) == end
        const std::int32_t mid = below + (at - below) / 2;
        (sample_byte(a, b, e, std::bit_cast<float>(mid)) == end ? at : below) = mid;
    }
    word = end > first ? at - 1 : ~at;
    return true;
}

// The record of positions lo to hi (inclusive) between entries e and e + 1 (a and b).
texel_record make_record(const float* a, const float* b, int e, float lo, float hi, float opacity) {
    texel_record r{k_texel_computed, {INT32_MAX, INT32_MAX, INT32_MAX}};
    for (int ch = 0; ch < 4; ++ch)
        if (!std::isfinite(a[ch]) || !std::isfinite(b[ch])) return r;
    // Alpha 0: c * 0 + o * 1, then o * 1 + o * 0, is o; so is anything at opacity 0. Alpha 1: c * 1 + o * 0,
    // then the same, is c.
    if ((a[3] == 0.0f && b[3] == 0.0f) || opacity == 0.0f) {
        r.base = k_texel_unchanged;
        return r;
    }
    if (opacity != 1.0f || a[3] != 1.0f || b[3] != 1.0f) return r;
    std::uint32_t base = 0xff000000u;
    for (int ch = 0; ch < 3; ++ch) {
        std::uint8_t least;
        if (!channel_word(a[ch], b[ch], e, lo, hi, least, r.above[ch]))
            return {k_texel_computed, {INT32_MAX, INT32_MAX, INT32_MAX}};
        base |= std::uint32_t(least) << (8 * ch);
    }
    r.base = base;
    return r;
}

// The records of part k of the parts entry e of `entries` is cut into, parts of them in all.
texel_record part_record(const float* rgba, int entries, int e, int k, int parts, float opacity) {
    const float* a = rgba + std::size_t(e) * 4;
    const float lo = float(e) + float(k) / float(parts);
    // The last position, entries - 1, is still between the last two entries (at fraction 1).
    const float hi = k + 1 < parts     ? std::nextafter(float(e) + float(k + 1) / float(parts), 0.0f)
                     : e + 2 < entries ? std::nextafter(float(e + 1), 0.0f)
                                       : float(e + 1);
    return make_record(a, a + 4, e, lo, hi, opacity);
}

}  // namespace

std::vector<texel_record> make_texel_records(const float* rgba, int entries, float opacity) {
    constexpr int n = k_texel_record_columns, pieces = k_texel_pieces;
    std::vector<texel_record> out(std::size_t(entries - 1) * n);
    texel_record fine[pieces];
    for (int e = 0; e + 1 < entries; ++e) {
        for (int s = 0; s < n; ++s) {
            texel_record& r = out[std::size_t(e) * n + s];
            r = part_record(rgba, entries, e, s, n, opacity);
            if (r.base != k_texel_computed) continue;
            // Steep or jumping: pieces an eighth as wide as the eighths of the table.
            bool split = true;
            for (int p = 0; p < pieces && split; ++p) {
                fine[p] = part_record(rgba, entries, e, s * pieces + p, n * pieces, opacity);
                split = fine[p].base != k_texel_computed;
            }
            if (!split) continue;
            r = {k_texel_finer, {std::int32_t(out.size()), INT32_MAX, INT32_MAX}};
            out.insert(out.end(), fine, fine + pieces);
        }
    }
    return out;
}

TINTARA_VECTOR_CLONES void code_texels(const std::uint8_t* pixels, int count, const float_table& table,
                                       const texel_record* records, std::size_t record_count,
                                       std::int32_t processing_mode, float opacity, bool bgra,
                                       std::uint8_t* out) {
    const int last = table.entries - 1;
    const coding c{table,
                   records,
                   opacity,
                   float(table.entries),
                   float(last),
                   last - 1,
                   last * k_texel_record_columns - 1,
                   std::int32_t(record_count - 1)};
    switch (processing_mode) {
        case 2:
            return code_texels_in<2>(pixels, count, c, bgra, out);
        case 3:
            return code_texels_in<3>(pixels, count, c, bgra, out);
        default:
            return code_texels_in<0>(pixels, count, c, bgra, out);
    }
}

}  // namespace qel::shaders
