// Saturation-dependent Gaussian smoothing of a 3-D colour LUT in Oklab, keeping monotonic lines monotonic.
#pragma once

#include <cstdint>

namespace kwel::color {

// Smooths size^3 entries (three floats each when channels < 4, else four with the alpha copied) from src
// into dst, which may be the same buffer. Sigmas (lattice steps) are clamped to 0..5, chroma_threshold and
// range_sigma (Oklab units; 0 switches the colour-distance weight off) to 0..1.
void smooth_lut(const float* src, float* dst, std::uint32_t size, std::uint8_t channels,
                float sigma_saturated, float sigma_neutral, float chroma_threshold, float range_sigma);
void smooth_lut(const float* src, float* dst, std::uint32_t size, std::uint8_t channels,
                float sigma_saturated, float sigma_neutral, float chroma_threshold);
void smooth_lut(const float* src, float* dst, std::uint32_t size, float sigma_saturated, float sigma_neutral,
                float chroma_threshold, float range_sigma);
void smooth_lut(const float* src, float* dst, std::uint32_t size, float sigma_saturated, float sigma_neutral,
                float chroma_threshold);

namespace detail {
// The same with at most max_tasks threads per pass (0: one per hardware thread).
void smooth_lut_tasks(const float* src, float* dst, std::uint32_t size, std::uint8_t channels,
                      float sigma_saturated, float sigma_neutral, float chroma_threshold, float range_sigma,
                      unsigned max_tasks);
}  // namespace detail

}  // namespace kwel::color
