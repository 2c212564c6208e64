// What registered C++ vertex and fragment functions see of a draw: stage bindings, attributes, varyings.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "kernel.hpp"
#include "registry.hpp"

namespace mtl_cpu {

// Buffers, textures and samplers bound to one stage of a render encoder.
using StageArguments = KernelArguments;

// Interpolated values passed from the vertex to the fragment stage.
constexpr int max_varyings = 16;
using Varyings = std::array<float, max_varyings>;

struct VertexIn {
    uint32_t vertex_id = 0;
    uint32_t instance_id = 0;
    // The pipeline's vertex-descriptor attributes ([[stage_in]]), missing components as (0, 0, 0, 1).
    std::array<float4, 8> attributes{};
    const StageArguments* arguments = nullptr;
};

struct VertexOut {
    float4 position{0.0f, 0.0f, 0.0f, 1.0f};  // clip space
    Varyings varyings{};
    float point_size = 1.0f;
};

struct FragmentIn {
    float4 position{};  // window x, y at the pixel centre, depth z, 1/w
    const Varyings* varyings = nullptr;
    bool front_facing = true;
    const StageArguments* arguments = nullptr;
};

// What the rasteriser states of a varying along a span where it interpolated it linearly: every value
// varyings[k][i] lies within `error` of start + step * i in real arithmetic, and also of that sum evaluated
// in double. Without a statement (error < 0) only the values tell.
struct VaryingBound {
    double start = 0.0, step = 0.0, error = -1.0;
};

// The most that rounding a result of magnitude at most m to float moves it: half a unit in the last place
// of m's binade (the subnormals' below); infinite beyond the floats. m, itself computed in double, is taken
// a little larger, so that its own rounding cannot drop it into a lower binade.
inline double float_rounding_bound(double m) {
    if (!(m < static_cast<double>(std::numeric_limits<float>::max()))) return HUGE_VAL;
    // m's binade is [2^e, 2^(e + 1)); the floats' ulp there is 2^(e - 23), at least 2^-149.
    const int e =
        static_cast<int>((std::bit_cast<uint64_t>(std::fabs(m) * (1.0 + 0x1p-40)) >> 52) & 0x7ff) - 1023;
    return std::bit_cast<double>(static_cast<uint64_t>(std::max(e - 24, -150) + 1023) << 52);
}

// How the rasteriser evaluates a linear triangle's varying along a row, where it says so: pixel i of the span
// gets (c + a * fx) + b_fy in float, with fx = fx0 + i exact for every pixel of the span.
struct RowLine {
    float c = 0.0f, a = 0.0f, b_fy = 0.0f, fx0 = 0.0f;
    float at(int i) const { return c + a * (fx0 + static_cast<float>(i)) + b_fy; }
};

// Up to max_span horizontally adjacent fragments of one primitive on one row (more with first values only),
// interpolants by pixel.
constexpr int max_span = 256;
struct FragmentSpan {
    int x = 0, y = 0, count = 0;  // window pixels x .. x + count - 1 of row y
    bool front_facing = true;
    const StageArguments* arguments = nullptr;
    // Statements about the varyings, for fragment functions that read them (SpanBounds::stated): linear
    // (not perspective-correct) triangles' spans have them while the rasteriser's shortcuts are on; lines,
    // points and other spans have none.
    std::array<VaryingBound, max_varyings> bounds{};
    // While set, varyings with a statement hold their first value only, and the span may run beyond max_span
    // pixels along its row (see SpanBounds).
    bool first_values_only = false;
    // Where set (spans with statements, or offered with first values only, whose pixels' x offsets are exact
    // in float), lines[k] gives every value of each varying, also those not held while first_values_only is
    // set.
    bool lines_stated = false;
    std::array<RowLine, max_varyings> lines{};
    // Cache-line aligned, so that whole vector registers store without splitting lines.
    alignas(64) float z[max_span];
    alignas(64) float inv_w[max_span];
    alignas(64) float varyings[max_varyings][max_span];  // varyings[k][i] belongs to pixel x + i
};

using VertexBody = std::function<void(const VertexIn&, VertexOut&)>;
// Writes colour attachment 0; returning false discards the fragment.
using FragmentBody = std::function<bool(const FragmentIn&, float4&)>;
// Writes out[i] for every pixel of the span; clearing keep[i] (set on entry) discards pixel i.
using FragmentSpanBody = std::function<void(const FragmentSpan&, float4* out, uint8_t* keep)>;
// Writes the span's count texels of an 8-bit colour target in `order` at `texels`: exactly the bytes the
// colour form's results would be stored as, with no pixel discarded, and returns true. Offered for draws
// without tests, write masks or blending (see TexelDraws); false (nothing written) hands the span to the
// colour form. Its depths and 1/w may be unset: texel forms read the varyings only.
using FragmentTexelBody = std::function<bool(const FragmentSpan&, Unorm8Order order, std::byte* texels)>;

// The over form of a fragment function: blends the span's colours straight alpha over the span's count 8-bit
// texels at `texels` in `order` (source alpha and one minus source alpha for colour, one and one minus source
// alpha for alpha), exactly as the colour form's results would be blended and stored, with no pixel
// discarded, and returns true; false (nothing written) hands the span to the colour form. Offered instead of
// the texel form to draws that go so over an 8-bit target without tests or write masks.
using FragmentOverBody = FragmentTexelBody;

// Blends count colours straight alpha over count 8-bit texels in `order` at `texels`, each channel first
// times its factor (red, green, blue and alpha at factors[0..3][i], as a vertex colour tints a texture)
// unless factors is null: stores the bytes that the colour writes of such a draw store for the products.
void blend_over_unorm8(const float4* colours, const float* const factors[4], int count, Unorm8Order order,
                       std::byte* texels);
// The same for one colour over all count texels.
void blend_over_unorm8(const float4& colour, int count, Unorm8Order order, std::byte* texels);

// The draws a texel form serves: those that replace the target, or also those that go straight alpha over
// it (source alpha and one minus source alpha), where the texel form writes only spans whose colours all
// have alpha exactly 1: over a finite texel those store what replacing it stores.
enum class TexelDraws { replacing, replacing_or_opaque_over };

// Whether a fragment function's spans state their varyings (FragmentSpan::bounds). Its texel form then reads,
// of each varying with a statement, only the first value while the span says so (first_values_only): such a
// span, declined, is offered again with every value filled in. With `lines`, spans state nothing, but rows of
// wide triangles whose lines the rasteriser can state (FragmentSpan::lines) are offered with first values
// only and their lines, likewise.
enum class SpanBounds { none, stated, lines };

struct VertexFunction final : FunctionBody {
    VertexFunction(VertexBody b, int n) : body(std::move(b)), varying_count(n) {}
    VertexBody body;
    int varying_count;  // how many varyings the rasteriser interpolates
};

// One of the two forms; the span form saves a call per pixel. A span form may come with a texel form that
// skips the float colours where it can, and an over form that blends in 8 bits.
struct FragmentFunction final : FunctionBody {
    explicit FragmentFunction(FragmentBody b) : body(std::move(b)) {}
    explicit FragmentFunction(FragmentSpanBody b, FragmentTexelBody t = {},
                              TexelDraws d = TexelDraws::replacing, SpanBounds v = SpanBounds::none,
                              FragmentOverBody o = {})
        : span_body(std::move(b)),
          texel_body(std::move(t)),
          over_body(std::move(o)),
          texel_draws(d),
          bounds(v) {}
    FragmentBody body;
    FragmentSpanBody span_body;
    FragmentTexelBody texel_body;
    FragmentOverBody over_body;
    TexelDraws texel_draws = TexelDraws::replacing;
    SpanBounds bounds = SpanBounds::none;
};

// Whether fragment functions may take shortcuts that must store the bytes of their general paths: off while
// tests compare the two (testing::set_raster_shortcuts).
bool raster_shortcuts();

inline FunctionDefinition vertex(std::string name, VertexBody body, int varying_count) {
    return {std::move(name), MTL::FunctionTypeVertex,
            std::make_shared<VertexFunction>(std::move(body), varying_count)};
}

inline FunctionDefinition fragment(std::string name, FragmentBody body) {
    return {std::move(name), MTL::FunctionTypeFragment, std::make_shared<FragmentFunction>(std::move(body))};
}

inline FunctionDefinition fragment_span(std::string name, FragmentSpanBody body,
                                        FragmentTexelBody texel_body = {},
                                        TexelDraws texel_draws = TexelDraws::replacing,
                                        SpanBounds bounds = SpanBounds::none,
                                        FragmentOverBody over_body = {}) {
    return {std::move(name), MTL::FunctionTypeFragment,
            std::make_shared<FragmentFunction>(std::move(body), std::move(texel_body), texel_draws, bounds,
                                               std::move(over_body))};
}

}  // namespace mtl_cpu
