// Single-precision transfer functions with signed powers and guarded divisions and logarithms.
#include "kwel/color/transfer_functions.h"

#include <cmath>

#include "kwel/color/color_utils.h"

namespace kwel::color::transfer_functions {

namespace {

// Converts between light levels and signal values for PQ, HLG, BT.1886, sRGB and Rec. 709, with no
// state kept between calls. The HLG conversions that take a system gamma scale all three channels
// by one power of their common luminance, so they differ from a curve applied to each channel
// alone; the other colour versions work channel by channel. The guard value is the largest divisor
// magnitude treated as zero and the smallest input given to a logarithm.
constexpr float guard = 1e-20f;

// sign(x) * |x|^p, and 0 for x = 0.
float spow(float x, float p) {
    // Zero returns early because pow would give 1 for exponent 0 and infinity for a negative one.
    if (x == 0.0f) return 0.0f;
    return std::copysign(std::pow(std::fabs(x), p), x);
}

float guarded_div(float num, float den) {
    return std::fabs(den) <= guard ? 0.0f : num / den;
}

float guarded_log(float x) {
    return std::log(std::fmax(x, guard));
}

constexpr float pq_m1 = 0.1593017578125f;
constexpr float pq_m2 = 78.84375f;
constexpr float pq_c1 = 0.8359375f;
constexpr float pq_c2 = 18.8515625f;
constexpr float pq_c3 = 18.6875f;
// The reciprocals are worked out in double and rounded to float once.
constexpr float pq_inv_m1 = static_cast<float>(1.0 / 0.1593017578125);
constexpr float pq_inv_m2 = static_cast<float>(1.0 / 78.84375);
constexpr float pq_reference_nits = 10000.0f;

constexpr float hlg_a = 0.17883277f;
constexpr float hlg_b = 0.28466892f;
constexpr float hlg_c = 0.55991073f;
constexpr float hlg_peak_nits = 1000.0f;

template <typename F>
glm::vec3 per_channel(const glm::vec3& v, F f) {
    return glm::vec3(f(v.x), f(v.y), f(v.z));
}

}  // namespace

// 10000 nits makes p = 1 and the quotient 19.6875 / 19.6875, so the signal is 1; 100 nits gives
// about 0.508. Zero nits leaves a tiny positive signal, pq_c1 to the power pq_m2.
float linear_nits_to_pq(float nits) {
    const float p = spow(nits / pq_reference_nits, pq_m1);
    const float g = guarded_div(pq_c1 + pq_c2 * p, 1.0f + pq_c3 * p);
    return std::fmax(spow(g, pq_m2), 0.0f);
}

float pq_to_linear_nits(float signal) {
    const float p = spow(signal, pq_inv_m2);
    // Signals too small to exceed pq_c1 after the power are held at 0 nits. At signal 1 both parts
    // of the quotient are 0.1640625, giving 10000 nits.
    const float d = guarded_div(std::fmax(p - pq_c1, 0.0f), pq_c2 - pq_c3 * p);
    return std::fmax(pq_reference_nits * spow(d, pq_inv_m1), 0.0f);
}

float hlg_scene_linear_to_signal(float scene) {
    // The two branches meet at scene 1/12, where the root gives 0.5. Negative light gives signal
    // 0.
    if (scene <= 1.0f / 12.0f) return std::sqrt(std::fmax(3.0f * scene, 0.0f));
    return hlg_a * guarded_log(12.0f * scene - hlg_b) + hlg_c;
}

float hlg_signal_to_scene_linear(float signal) {
    if (signal <= 0.5f) {
        if (signal == 0.0f) return 0.0f;
        // Negative signals mirror the positive curve: -0.3 gives -0.03.
        return std::copysign(signal * signal / 3.0f, signal);
    }
    return (std::exp((signal - hlg_c) / hlg_a) + hlg_b) / 12.0f;
}

glm::vec3 display_linear_nits_to_hlg_signal(const glm::vec3& nits, float system_gamma) {
    const glm::vec3 d = nits / hlg_peak_nits;
    const float y = glm::dot(color_utils::rec2020_coeff, d);
    if (y == 0.0f) return glm::vec3(0.0f);
    // The exponent turns display luminance back into scene luminance. With gamma 1.2 it is -1/6,
    // so a grey of 203 nits with y = 0.203 gets a gain of about 1.304, scene light 0.265 and
    // signal 0.75.
    const float gain = spow(y, guarded_div(1.0f - system_gamma, system_gamma));
    return per_channel(d * gain, hlg_scene_linear_to_signal);
}

float display_linear_nits_to_hlg_signal(float nits, float system_gamma) {
    // The gain needs a luminance, so the single value is treated as a grey and any channel of the
    // result will do.
    return display_linear_nits_to_hlg_signal(glm::vec3(nits), system_gamma).x;
}

glm::vec3 hlg_signal_to_display_linear_nits(const glm::vec3& signal, float system_gamma) {
    const glm::vec3 e = per_channel(signal, hlg_signal_to_scene_linear);
    const float y = glm::dot(color_utils::rec2020_coeff, e);
    if (y == 0.0f) return glm::vec3(0.0f);
    // Here y is scene luminance, so the exponent is gamma - 1: scene grey 0.265 at gamma 1.2
    // returns to about 203 nits.
    return hlg_peak_nits * e * spow(y, system_gamma - 1.0f);
}

float hlg_signal_to_display_linear_nits(float signal, float system_gamma) {
    return hlg_signal_to_display_linear_nits(glm::vec3(signal), system_gamma).x;
}

// Scales scene light straight to the peak with no system gamma: signal 0.75 at a peak of 1000
// gives about 265 nits. Peaks below 1 or NaN count as 1 nit, and a negative or NaN signal gives 0.
float hlg_signal_to_display_linear_nits_target_peak(float signal, float target_peak) {
    const float e = hlg_signal_to_scene_linear(signal);
    const float peak = std::isnan(target_peak) ? 1.0f : std::fmax(target_peak, 1.0f);
    return (std::isnan(e) ? 0.0f : std::fmax(e, 0.0f)) * peak;
}

glm::vec3 hlg_signal_to_display_linear_nits_target_peak(const glm::vec3& signal, float target_peak) {
    return per_channel(
        signal, [&](float e) { return hlg_signal_to_display_linear_nits_target_peak(e, target_peak); });
}

namespace {

// Shared BT.1886 parameters: effective gamma, gain a and black lift b.
struct bt1886_params {
    float gamma;
    float a;
    float b;
};

// Chosen so that signal 0 gives black_nits and signal 1 gives white_nits. Gamma 2, white 100 and
// black 1 give w = 10, k = 1, a = 81 and b = 1/9. Equal white and black give a = b = 0.
bt1886_params bt1886(float gamma, float white_nits, float black_nits) {
    const float g = std::fmax(gamma, guard);
    const float w = std::pow(std::fmax(white_nits, 0.0f), 1.0f / g);
    const float k = std::pow(std::fmax(black_nits, 0.0f), 1.0f / g);
    return {g, std::pow(std::fmax(w - k, 0.0f), g), guarded_div(k, w - k)};
}

}  // namespace

float bt1886_signal_to_display_linear_nits(float signal, float gamma, float white_nits, float black_nits) {
    const bt1886_params p = bt1886(gamma, white_nits, black_nits);
    // With those numbers signal 0.5 gives (0.5 + 1/9)^2 * 81 = 30.25 nits.
    return std::pow(std::fmax(signal + p.b, 0.0f), p.gamma) * p.a;
}

float display_linear_nits_to_bt1886_signal(float nits, float gamma, float white_nits, float black_nits) {
    const bt1886_params p = bt1886(gamma, white_nits, black_nits);
    return std::fmax(std::pow(std::fmax(guarded_div(nits, p.a), 0.0f), 1.0f / p.gamma) - p.b, 0.0f);
}

float srgb_to_linear(float x) {
    // Negative input takes the linear branch, so pow never sees a negative base; the other three
    // curves below do the same.
    return x > 0.04045f ? std::pow((x + 0.055f) / 1.055f, 2.4f) : x / 12.92f;
}

float linear_to_srgb(float x) {
    return x > 0.0031308f ? 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f : 12.92f * x;
}

float rec709_to_linear(float x) {
    return x < 0.081f ? x / 4.5f : std::pow((x + 0.099f) / 1.099f, 1.0f / 0.45f);
}

float linear_to_rec709(float x) {
    return x < 0.018f ? 4.5f * x : 1.099f * std::pow(x, 0.45f) - 0.099f;
}

// The scalar function shares its name with this overload, so the bare name could not be deduced as
// F; the lambda picks the float version.
glm::vec3 srgb_to_linear(const glm::vec3& v) {
    return per_channel(v, [](float x) { return srgb_to_linear(x); });
}
glm::vec3 linear_to_srgb(const glm::vec3& v) {
    return per_channel(v, [](float x) { return linear_to_srgb(x); });
}
glm::vec3 rec709_to_linear(const glm::vec3& v) {
    return per_channel(v, [](float x) { return rec709_to_linear(x); });
}
glm::vec3 linear_to_rec709(const glm::vec3& v) {
    return per_channel(v, [](float x) { return linear_to_rec709(x); });
}

}  // namespace kwel::color::transfer_functions
