// The colour-coding program's texel form, eight pixels at a time with the channels apart: integer
// unpacking and packing, the level and table position in float vectors, and the texel records where they
// decide a block's bytes without arithmetic. Every float step is the colour form's, in its order.
#include "remote/tintara_texels.h"

#include <emmintrin.h>
#include <MetalCPU/vector_clones.hpp>

#include <algorithm>
#include <array>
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
using v16b = std::uint8_t __attribute__((vector_size(16)));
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

// Not a processing mode of the program: the luma level of modes 0 and 1 with the table's entry count, a
// power of two, folded into its weights. Scaling by a power of two is exact at every step, so the position
// that the level times the count gives is the same float, one multiplication less.
constexpr std::int32_t k_scaled_luma = 4;

// The program's level measures (tintara_level) of eight pixels. The saturation 1 branches differ only in
// the divisor, so one division serves both.
template <std::int32_t mode>
TEXELS_INLINE v8f level_of(v8f r, v8f g, v8f b, const v8f* luma) {
    if constexpr (mode != 2 && mode != 3) {
        return luma[0] * r + luma[1] * g + luma[2] * b;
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

template <class W>  // one word or a vector of them
TEXELS_INLINE W swap_red_blue(W w) {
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
    const char* at = reinterpret_cast<const char*>(records);
    v4u r[k_block];
    for (int i = 0; i < k_block; ++i) std::memcpy(&r[i], at + offsets[i], sizeof r[i]);
    transpose_words(r, words);
}

// The vectors of a block's unpacking and position arithmetic. Each block reads them through a pointer the
// optimiser cannot follow (fresh), so that its instructions take them from memory: held in registers across a
// group of blocks, they would crowd out the blocks' own values and be spilled and reloaded.
struct position_constants {
    v8u masks[3];  // of each colour channel's byte
    v8f scales[3];
    v8f luma[3];  // the level's weights of red, green and blue
    // The first position, 0, read as the rest: a clamp at a known 0 is built as a compare and a mask, one
    // instruction more than the maximum it is.
    v8f entries, half, first, last, columns;
    v8i last_eighth;
};

TEXELS_INLINE const position_constants* fresh(const position_constants* k) {
    asm("" : "+r"(k));
    return k;
}

// What every block of a span reads, in locals of the loop.
struct coding {
    float_table table;
    const texel_record* records;
    const position_constants* constants;
    float opacity;
    std::int32_t last_entry, last_record;
};

// Eight RGBA8 pixels, and their colour channels as floats.
struct block_colours {
    v8u words;
    v8f r, g, b;
};
TEXELS_INLINE block_colours colours_of(const std::uint8_t* in, const position_constants* k) {
    block_colours p;
    std::memcpy(&p.words, in, sizeof p.words);
    p.r = __builtin_convertvector(v8i(p.words & k->masks[0]), v8f) * k->scales[0];
    p.g = __builtin_convertvector(v8i(p.words & k->masks[1]), v8f) * k->scales[1];
    p.b = __builtin_convertvector(v8i(p.words & k->masks[2]), v8f) * k->scales[2];
    return p;
}

// The table positions of eight pixels: linear between entry centres, clamped at the ends (NaN takes the
// first), and the byte offsets of their records.
template <std::int32_t mode>
TEXELS_INLINE void position_block(const std::uint8_t* in, const coding& c, v8f& x, std::int32_t* offsets) {
    const position_constants* k = fresh(c.constants);
    const block_colours p = colours_of(in, k);
    if constexpr (mode == k_scaled_luma)
        x = level_of<mode>(p.r, p.g, p.b, k->luma) - k->half;
    else
        x = level_of<mode>(p.r, p.g, p.b, k->luma) * k->entries - k->half;
    x = x > k->first ? x : k->first;
    x = x < k->last ? x : k->last;
    // The eighth of an entry (times eight is exact); the last position belongs to the last eighth.
    v8i eighth = __builtin_convertvector(x * k->columns, v8i);
    eighth = eighth < k->last_eighth ? eighth : k->last_eighth;
    const v8i bytes = eighth * std::int32_t(sizeof(texel_record));
    std::memcpy(offsets, &bytes, sizeof bytes);
}

// The float arithmetic of eight pixels at in, at positions x.
TEXELS_INLINE v8u computed_block(const std::uint8_t* in, v8f x, const coding& c) {
    const block_colours p = colours_of(in, c.constants);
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
    // Byte 0 of the red steps, 1 of the green and 2 of the blue, by byte blends; byte 3 (green's) is undone
    // by setting the alpha, 255 in every texel.
    const v32b channel = v32b(v8u{} + 0x00020100u);
    v32b steps = channel == 0 ? v32b(stepped(record[1])) : v32b(stepped(record[2]));
    steps = channel == 2 ? v32b(stepped(record[3])) : steps;
    return v8u(v32b(record[0]) - steps) | 0xff000000u;  // each byte one more where its step is passed
}

template <bool bgra>
TEXELS_INLINE void store_texels(v8u texels, std::uint8_t* out) {
    if constexpr (bgra) texels = swap_red_blue(texels);
    std::memcpy(out, &texels, sizeof texels);
}

// Eight pixels at positions x with their records at offsets to eight texels at out, by the steps alone.
// The records' bases are returned: the texels of lanes with marks are not yet right.
template <bool bgra>
TEXELS_INLINE v8u stepped_block(v8f x, const std::int32_t* offsets, const coding& c, std::uint8_t* out) {
    v8u record[4];
    gather_records(c.records, offsets, record);
    store_texels<bgra>(stepped_texels(x, record), out);
    return record[0];
}

// Blocks are coded in groups: the positions of the group's blocks first, then their records' steps, then
// the marked lanes again. A block's record loads need not wait for the arithmetic of its own position, and a
// group without marks takes one test.
constexpr int k_group = 4;
constexpr int k_group_bytes = k_group * k_block * 4;  // two cache lines of pixels, two of texels

// The marks (alpha 0, a clear sign) among the record bases of a group's blocks in one word: bit
// 4 * lane + block. Each block's alpha bytes are shifted to a byte of their own and blended into one vector,
// whose byte signs are gathered.
TEXELS_INLINE std::uint32_t group_marks(const v8u* bases) {
    static_assert(k_group == 4);
    const v32b block = v32b(v8u{} + 0x03020100u);  // the block whose alpha each byte of a word takes
    v32b alphas = v32b(bases[3]);
    alphas = block == 2 ? v32b(bases[2] >> 8) : alphas;
    alphas = block == 1 ? v32b(bases[1] >> 16) : alphas;
    alphas = block == 0 ? v32b(bases[0] >> 24) : alphas;
    const auto half_signs = [](v16b bytes) { return std::uint32_t(_mm_movemask_epi8(__m128i(bytes))); };
    return ~(half_signs(__builtin_shufflevector(alphas, alphas, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                14, 15)) |
             half_signs(__builtin_shufflevector(alphas, alphas, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                27, 28, 29, 30, 31))
                 << 16);
}

// The texel of a pixel at position x whose eighth (its record at offset) is split: its piece's steps.
TEXELS_INLINE std::uint32_t finer_texel(float x, std::int32_t offset, const coding& c) {
    constexpr int record_bytes = sizeof(texel_record), per_entry = k_texel_record_columns * k_texel_pieces;
    const int eighth = int(std::uint32_t(offset) / record_bytes);
    // The piece in the eighth (times the pieces an entry is exact); the last position is in the last piece.
    const int piece = std::min(int(x * float(per_entry)) - eighth * k_texel_pieces, k_texel_pieces - 1);
    // An index past the records (which records made here never hold) takes the last.
    const std::uint32_t index = std::uint32_t(c.records[eighth].above[0]) + std::uint32_t(piece);
    v4i r;  // the piece's base and steps, compared all at once
    std::memcpy(&r, &c.records[std::min(index, std::uint32_t(c.last_record))], sizeof r);
    const v4i position = v4i{} + std::bit_cast<std::int32_t>(x);
    const v4i stepped = (r < 0 ? ~position : position) > r;
    // The signs of words 1 to 3, the channels' steps, index the bytes to add.
    static constexpr auto steps = [] {
        std::array<std::uint32_t, 16> words{};
        for (unsigned signs = 0; signs < words.size(); ++signs)
            for (int ch = 0; ch < 3; ++ch) words[signs] |= (signs >> (ch + 1) & 1u) << (8 * ch);
        return words;
    }();
    const std::uint32_t base = std::uint32_t(r[0]),
                        step = steps[unsigned(_mm_movemask_ps(std::bit_cast<__m128>(stepped)))];
    // Byte by byte, as the vector form adds: no carry from one channel into the next.
    return (((base & 0x7f7f7f7fu) + step) ^ (base & 0x80808080u)) | 0xff000000u;
}

// The marked lanes of a group whose texels stepped_block stored (marks as group_marks gives them): the
// pieces of split eighths, unchanged pixels, or a whole block by the float arithmetic where a lane is to be
// computed. The pieces of split eighths are never split again.
template <bool bgra>
TEXELS_INLINE void mark_lanes(const std::uint8_t* in, const v8f* x, const std::int32_t* offsets,
                              std::uint32_t marks, const coding& c, std::uint8_t* out) {
    while (marks != 0) {
        const unsigned bit = std::countr_zero(marks), block = bit % 4, lane = bit / 4;
        const unsigned at = block * k_block + lane;  // the pixel in the group
        marks &= marks - 1;
        const std::int32_t offset = offsets[at];
        const std::uint32_t base = c.records[std::uint32_t(offset) / sizeof(texel_record)].base;
        std::uint32_t texel;
        if (base == k_texel_finer) {
            texel = finer_texel(x[block][lane], offset, c);
        } else if (base == k_texel_unchanged) {
            std::memcpy(&texel, in + at * 4, sizeof texel);
            texel |= 0xff000000u;
        } else if (base == k_texel_computed) {
            constexpr int bytes = k_block * 4;
            store_texels<bgra>(computed_block(in + block * bytes, x[block], c), out + block * bytes);
            marks &= ~(0x11111111u << block);  // the block's other lanes are done
            continue;
        } else {
            continue;
        }
        if constexpr (bgra) texel = swap_red_blue(texel);
        std::memcpy(out + at * 4, &texel, sizeof texel);
    }
}

// The pixels and texels this far ahead are asked for early: a frame arrives from the socket on another
// core and its texels go to a texture not touched since frames ago, and the hardware's own prefetch alone
// leaves the loads and stores waiting for memory.
constexpr int k_prefetch_bytes = 512;
constexpr int k_line_bytes = 64;

// Asks for the lines k_prefetch_bytes after the group at `at` (which may lie past the span: a prefetch
// never faults).
template <bool write>
TEXELS_INLINE void prefetch_ahead(const std::uint8_t* at) {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(at) + k_prefetch_bytes;
    for (int line = 0; line < k_group_bytes; line += k_line_bytes)
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + line), write);
}

// n (up to k_group) blocks of pixels at in to texels at out. With an opacity between 0 and 1 (blended) every
// record is computed.
template <std::int32_t mode, bool blended, bool bgra>
TEXELS_INLINE void code_group(const std::uint8_t* in, int n, const coding& c, std::uint8_t* out) {
    prefetch_ahead<false>(in);
    prefetch_ahead<true>(out);
    v8f x[k_group];
    alignas(32) std::int32_t offsets[k_group * k_block];
    constexpr int bytes = k_block * 4;
    for (int i = 0; i < n; ++i) position_block<mode>(in + i * bytes, c, x[i], offsets + i * k_block);
    if constexpr (blended) {
        for (int i = 0; i < n; ++i)
            store_texels<bgra>(computed_block(in + i * bytes, x[i], c), out + i * bytes);
        return;
    }
    v8u bases[k_group];
    const std::int32_t* at = offsets;
    asm("" : "+r"(at));  // one base register for the offsets, not one induction variable each
    for (int i = 0; i < n; ++i) bases[i] = stepped_block<bgra>(x[i], at + i * k_block, c, out + i * bytes);
    for (int i = n; i < k_group; ++i) bases[i] = ~v8u{};  // a short group's missing blocks have no marks
    if (const std::uint32_t marks = group_marks(bases)) mark_lanes<bgra>(in, x, offsets, marks, c, out);
}

template <std::int32_t mode, bool blended, bool bgra>
TEXELS_INLINE void code_blocks(const std::uint8_t* pixels, int count, const coding c, std::uint8_t* out) {
    constexpr int bytes = k_block * 4;
    const int blocks = count / k_block, whole = blocks - blocks % k_group;
    for (int first = 0; first < whole; first += k_group)
        code_group<mode, blended, bgra>(pixels + std::size_t(first) * bytes, k_group, c,
                                        out + std::size_t(first) * bytes);
    if (whole < blocks)
        code_group<mode, blended, bgra>(pixels + std::size_t(whole) * bytes, blocks - whole, c,
                                        out + std::size_t(whole) * bytes);
    const int done = blocks * k_block;
    if (done == count) return;
    // The last short block goes through a padded copy.
    std::uint8_t in[bytes] = {}, coded[bytes];
    const std::size_t rest = std::size_t(count - done) * 4;
    std::memcpy(in, pixels + std::size_t(done) * 4, rest);
    code_group<mode, blended, bgra>(in, 1, c, coded);
    std::memcpy(out + std::size_t(done) * 4, coded, rest);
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
    // Each channel is converted where it lies: a byte at bit 8 * ch is worth 2^(8 * ch) times its value, and
    // the factor is folded into the scale exactly (a power of two), so the products round as the byte's own.
    constexpr float k = 1.0f / 255.0f;
    position_constants constants;  // set member by member: an aggregate is zeroed first
    constants.masks[0] = v8u{} + 0xffu;
    constants.masks[1] = v8u{} + 0xff00u;
    constants.masks[2] = v8u{} + 0xff0000u;
    constants.scales[0] = splat(k);
    constants.scales[1] = splat(k / 256.0f);
    constants.scales[2] = splat(k / 65536.0f);
    constants.luma[0] = splat(0.2126f);
    constants.luma[1] = splat(0.7152f);
    constants.luma[2] = splat(0.0722f);
    constants.entries = splat(float(table.entries));
    constants.half = splat(0.5f);
    constants.first = splat(0.0f);
    constants.last = splat(float(last));
    constants.columns = splat(float(k_texel_record_columns));
    constants.last_eighth = v8i{} + (last * k_texel_record_columns - 1);
    const coding c{table, records, &constants, opacity, last - 1, std::int32_t(record_count - 1)};
    switch (processing_mode) {
        case 2:
            return code_texels_in<2>(pixels, count, c, bgra, out);
        case 3:
            return code_texels_in<3>(pixels, count, c, bgra, out);
        default:
            if (!std::has_single_bit(unsigned(table.entries)))
                return code_texels_in<0>(pixels, count, c, bgra, out);
            for (v8f& weight : constants.luma) weight *= float(table.entries);
            return code_texels_in<k_scaled_luma>(pixels, count, c, bgra, out);
    }
}

}  // namespace qel::shaders
