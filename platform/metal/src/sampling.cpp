// Texture sampling of the Metal stand-in: nearest and linear filters over level 0 with the sampler's address modes.
#include <MetalCPU/sampling.hpp>

#include <cmath>

#include "texel_codec.hpp"

namespace mtl_cpu {

namespace {

const SamplerDescription& default_sampler() {
    static const SamplerDescription d;
    return d;
}

float4 border_color(MTL::SamplerBorderColor border) {
    switch (border) {
        case MTL::SamplerBorderColorOpaqueBlack: return {0.0f, 0.0f, 0.0f, 1.0f};
        case MTL::SamplerBorderColorOpaqueWhite: return {1.0f, 1.0f, 1.0f, 1.0f};
        default: return {0.0f, 0.0f, 0.0f, 0.0f};
    }
}

// Maps an integer texel coordinate into [0, size) per the address mode; false: the border colour applies.
bool address(int& i, int size, MTL::SamplerAddressMode mode) {
    if (i >= 0 && i < size) return true;
    switch (mode) {
        case MTL::SamplerAddressModeRepeat: i = ((i % size) + size) % size; return true;
        case MTL::SamplerAddressModeMirrorRepeat: {
            const int period = 2 * size;
            int m = ((i % period) + period) % period;
            i = m < size ? m : period - 1 - m;
            return true;
        }
        case MTL::SamplerAddressModeMirrorClampToEdge: {
            const int m = i < 0 ? -1 - i : i;
            i = m < size ? m : size - 1;
            return true;
        }
        case MTL::SamplerAddressModeClampToZero:
        case MTL::SamplerAddressModeClampToBorderColor: return false;
        default: i = i < 0 ? 0 : size - 1; return true;
    }
}

struct Fetch {
    const TextureView& texture;
    const SamplerDescription& s;
    TexelDecoder decode;
    const TextureView::Level& level;

    float4 at(int x, int y, int z) const {
        if (!address(x, static_cast<int>(level.width), s.s) || !address(y, static_cast<int>(level.height), s.t) ||
            !address(z, static_cast<int>(level.depth), s.r)) {
            return s.s == MTL::SamplerAddressModeClampToZero ? float4{0, 0, 0, 0} : border_color(s.border);
        }
        float4 out;
        decode(level.data + z * level.image_pitch + y * level.row_pitch +
                   static_cast<size_t>(x) * texture.bytes_per_pixel,
               out);
        return out;
    }
};

float4 lerp(const float4& a, const float4& b, float t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t};
}

// Texel-space coordinate of a sample position along one axis.
float texel_coordinate(float c, uint32_t size, bool normalized) {
    return normalized ? c * static_cast<float>(size) : c;
}

float4 sample_impl(const TextureView& texture, const SamplerDescription* sampler, float u, float v, float w,
                   bool three_d) {
    if (!texture.valid() || !std::isfinite(u) || !std::isfinite(v) || !std::isfinite(w)) return {0, 0, 0, 0};
    const SamplerDescription& s = sampler ? *sampler : default_sampler();
    const Fetch fetch{texture, s, texel_decoder(texture.format), texture.levels[0]};
    const float x = texel_coordinate(u, fetch.level.width, s.normalized);
    const float y = texel_coordinate(v, fetch.level.height, s.normalized);
    const float z = three_d ? texel_coordinate(w, fetch.level.depth, s.normalized) : 0.5f;
    if (s.mag_filter == MTL::SamplerMinMagFilterNearest) {
        return fetch.at(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                        static_cast<int>(std::floor(z)));
    }
    const float fx = x - 0.5f, fy = y - 0.5f, fz = z - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    auto bilinear = [&](int zi) {
        return lerp(lerp(fetch.at(x0, y0, zi), fetch.at(x0 + 1, y0, zi), tx),
                    lerp(fetch.at(x0, y0 + 1, zi), fetch.at(x0 + 1, y0 + 1, zi), tx), ty);
    };
    if (!three_d) return bilinear(0);
    const int z0 = static_cast<int>(std::floor(fz));
    return lerp(bilinear(z0), bilinear(z0 + 1), fz - static_cast<float>(z0));
}

}  // namespace

float4 sample(const TextureView& texture, const SamplerDescription* sampler, float u, float v) {
    return sample_impl(texture, sampler, u, v, 0.0f, false);
}

float4 sample3d(const TextureView& texture, const SamplerDescription* sampler, float u, float v, float w) {
    return sample_impl(texture, sampler, u, v, w, true);
}

float4 read_clamped(const TextureView& texture, int x, int y, int z) {
    if (!texture.valid()) return {0, 0, 0, 0};
    const TextureView::Level& l = texture.levels[0];
    auto clamp = [](int i, uint32_t size) { return i < 0 ? 0u : (static_cast<uint32_t>(i) >= size ? size - 1 : static_cast<uint32_t>(i)); };
    return texture.read(clamp(x, l.width), clamp(y, l.height), clamp(z, l.depth));
}

}  // namespace mtl_cpu
