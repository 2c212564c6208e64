// Texture sampling for registered shader functions: filters, address modes and border colours of a sampler.
#pragma once

#include <Metal/MTLSampler.hpp>

#include "kernel.hpp"
#include "render.hpp"

namespace mtl_cpu {

// Texel layouts that samplers read inline; the others go through their format's decoder.
enum class SampledLayout { rgba8, bgra8, rgba16f, rgba32f, other };
using TexelReader = void (*)(const std::byte* texel, float4& out);

// A texture and its sampler made ready once for many samples of level 0, e.g. a span of fragments; the
// texture view must outlive it. Results equal sample() exactly.
class Sampler2D {
public:
    Sampler2D(const TextureView& texture, const SamplerDescription* sampler);
    float4 sample(float u, float v) const;
    // out[i] = sample(u[i], v[i]) for i < count.
    void sample(const float* u, const float* v, int count, float4* out) const;
    // Stores the samples of the count positions as 8-bit texels in `order` at out, red and blue swapped first
    // when asked: exactly what encoding sample(u[i], v[i]) would store. Only where each sample stores the
    // value of one texel of an 8-bit texture and those texels lie side by side in one row (linear: within a
    // small fraction of a texel of their centres, as when a target and its texture have the same size;
    // nearest: inside them); false, nothing written, otherwise. Copied samples at normalised coordinates lie
    // in [0, 1) on both axes.
    bool copy_texels(const float* u, const float* v, int count, bool swap_red_blue, Unorm8Order order,
                     std::byte* out) const;
    // Stores the samples of the count (at most max_span) positions, each channel times its factor (red,
    // green, blue and alpha at factors[0..3][i], as a vertex colour tints a texture), as 8-bit texels in
    // `order` at out: exactly what encoding the products would store. Only for 8-bit textures, or runs of
    // others that one sample serves (see flat_run), and where every product's alpha is exactly 1; false,
    // nothing written, otherwise.
    bool opaque_texels(const float* u, const float* v, int count, const float* const factors[4],
                       Unorm8Order order, std::byte* out) const;
    // Stores count samples (any number) along a row as opaque_texels stores them, their coordinates and
    // factors given by lines instead (sample i at u.at(i), v.at(i)): only for rows of a linear 8-bit texture
    // drawn untinted (v and every factor the same along the row, the factors 1) with u growing, whose samples
    // all read opaque texels inside the texture; false, nothing written, otherwise.
    bool opaque_row_texels(const RowLine& u, const RowLine& v, const RowLine factors[4], int count,
                           Unorm8Order order, std::byte* out) const;
    // Whether the sampler reads normalised coordinates (0 to 1 across the texture), else texel coordinates.
    bool normalized() const { return m_sampler->normalized; }
    // Whether one sample gives every sample of the run (of at least two): the same coordinates, or a run
    // along u across a texture one texel wide.
    bool flat_run(const float* u, const float* v, int count) const;

private:
    template <SampledLayout L>
    float4 sample_as(float u, float v) const;
    float4 fetch(int x, int y) const;  // with the address modes

    const TextureView::Level* m_level = nullptr;  // null: every sample reads zeros
    const SamplerDescription* m_sampler = nullptr;
    TexelReader m_decode = nullptr;
    SampledLayout m_layout = SampledLayout::other;
    uint32_t m_bytes_per_pixel = 0;
    int m_width = 0, m_height = 0;
};

// Samples level 0 at normalised (or pixel, per the sampler) coordinates; an unbound texture reads zeros.
float4 sample(const TextureView& texture, const SamplerDescription* sampler, float u, float v);
// Three-dimensional textures: trilinear or nearest over the slices.
float4 sample3d(const TextureView& texture, const SamplerDescription* sampler, float u, float v, float w);
// The texel at integer coordinates of level 0, edge-clamped.
float4 read_clamped(const TextureView& texture, int x, int y, int z = 0);

}  // namespace mtl_cpu
