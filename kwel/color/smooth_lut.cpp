// LUT smoothing: Oklab conversion, three separable axis passes on threads, monotonicity restore.
#include "kwel/color/smooth_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace kwel::color {

namespace {

// Smooths the lattice of a 3-D LUT with a Gaussian whose width depends on how saturated each
// lattice point is. The public overloads all end in smooth_lut_tasks, which limits the settings,
// stores them in params and converts the entries to Oklab. Three passes then blur along red, green
// and blue in turn, each reading one buffer and writing another because a pass needs its
// neighbours unmodified. The unblurred Oklab copy is kept as the reference for restoring monotonic
// lines before the result goes back to RGB.
struct params {
    float sigma_saturated;
    float sigma_neutral;
    float chroma_threshold;
    float range_factor;  // -0.5 / range_sigma^2, or 0 when the colour weight is off
    bool range_on;
};

// The matrices apply to the table values as they stand, with no transfer curve undone first. cbrt
// accepts negative input, so entries below 0 survive the trip. White (1, 1, 1) gives l = m = s = 1
// and so a lab of about (1, 0, 0).
void to_oklab(const float* rgb, float* lab) {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    lab[0] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    lab[1] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    lab[2] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

// Undoes to_oklab by cubing where that took cube roots. Nothing is clamped, so a smoothed entry
// may land slightly outside 0..1.
void from_oklab(const float* lab, float* rgb) {
    const float l_ = lab[0] + 0.3963377774f * lab[1] + 0.2158037573f * lab[2];
    const float m_ = lab[0] - 0.1055613458f * lab[1] - 0.0638541728f * lab[2];
    const float s_ = lab[0] - 0.0894841775f * lab[1] - 1.2914855480f * lab[2];
    const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    rgb[0] = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
    rgb[1] = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
    rgb[2] = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
}

// Mirrors an index into 0..n-1 without repeating the edge, as often as needed for any radius.
std::int64_t mirror(std::int64_t i, std::int64_t n) {
    // Needs n of at least 2, or the period is 0 and the modulo divides by zero; smooth_lut_tasks
    // returns early for smaller sizes. With n = 5 the period is 8: index -2 becomes 6 and then 2,
    // and index 9 becomes 1.
    const std::int64_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i > n - 1 ? period - i : i;
}

// One 1-D Gaussian pass along `axis` (0 red, 1 green, 2 blue) over the blue slices [b0, b1).
void axis_pass(const float* in, float* out, std::int64_t n, int axis, const params& p, std::int64_t b0,
               std::int64_t b1) {
    const float t = 1.0f / static_cast<float>(n - 1);
    const std::int64_t stride = axis == 0 ? 1 : axis == 1 ? n : n * n;
    for (std::int64_t b = b0; b < b1; ++b)
        for (std::int64_t g = 0; g < n; ++g)
            for (std::int64_t r = 0; r < n; ++r) {
                // Red varies fastest, so one step along red, green or blue moves 1, n or n * n
                // entries.
                const std::int64_t at = (b * n + g) * n + r;
                const float* centre = in + 3 * at;
                const float fr = r * t, fg = g * t, fb = b * t;
                // Chroma comes from the lattice position, not from the stored colour, so a point
                // has the same sigma in all three passes. For n = 17, point (16, 8, 8) has chroma
                // 1 - 0.5 = 0.5.
                const float chroma = std::max({fr, fg, fb}) - std::min({fr, fg, fb});
                const float v =
                    p.chroma_threshold > 0.0f ? std::min(1.0f, chroma / p.chroma_threshold) : 1.0f;
                // Neutral and saturated sigma are mixed by v. With sigmas 1 and 3, chroma 0.5 and
                // threshold 1, v is 0.5 and s is 2.
                const float s = p.sigma_neutral + (p.sigma_saturated - p.sigma_neutral) * v;
                float* o = out + 3 * at;
                // One of the two sigmas may be 0 while the other is not; such points are copied,
                // which also avoids dividing by s * s = 0 below.
                if (s <= 0.0f) {
                    std::memcpy(o, centre, 3 * sizeof(float));
                    continue;
                }
                // The kernel is cut off at three sigmas: s = 1.2 gives radius 4, and the largest
                // sigma of 5 gives 15, which can exceed a small lattice and so relies on repeated
                // mirroring.
                const std::int64_t radius = static_cast<std::int64_t>(std::ceil(3.0f * s));
                const std::int64_t pos = axis == 0 ? r : axis == 1 ? g : b;
                float sum[3] = {0, 0, 0};
                float weights = 0.0f;
                for (std::int64_t j = -radius; j <= radius; ++j) {
                    // Only the coordinate along the axis is replaced by its mirrored neighbour;
                    // the other two stay fixed.
                    const float* q = in + 3 * (at + (mirror(pos + j, n) - pos) * stride);
                    float w = std::exp(-0.5f * static_cast<float>(j * j) / (s * s));
                    if (p.range_on) {
                        const float d0 = q[0] - centre[0], d1 = q[1] - centre[1], d2 = q[2] - centre[2];
                        // Distant colours count less, which keeps hard edges in the table. With
                        // range_sigma 0.1 the factor is -50, so a distance of 0.1 scales the
                        // weight by exp(-0.5), about 0.61.
                        w *= std::exp(p.range_factor * (d0 * d0 + d1 * d1 + d2 * d2));
                    }
                    sum[0] += w * q[0];
                    sum[1] += w * q[1];
                    sum[2] += w * q[2];
                    weights += w;
                }
                // Dividing by the weights actually used keeps flat areas flat, although the kernel
                // is truncated and the colour weight varies.
                o[0] = sum[0] / weights;
                o[1] = sum[1] / weights;
                o[2] = sum[2] / weights;
            }
}

// Threads share the input and write separate blue slices of the output, so no lock is needed. This
// holds only while in and out are different buffers.
void run_pass(const float* in, float* out, std::int64_t n, int axis, const params& p, unsigned max_tasks) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t tasks =
        n < 16 ? 1 : std::min<std::int64_t>(n, max_tasks == 0 ? hardware : std::max(1u, max_tasks));
    if (tasks == 1) {
        axis_pass(in, out, n, axis, p, 0, n);
        return;
    }
    // Rounding up can leave fewer tasks than planned: n = 17 with 8 tasks gives 3 slices each and
    // 6 tasks, the last with 2 slices.
    const std::int64_t per_task = (n + tasks - 1) / tasks;
    std::vector<std::future<void>> futures;
    for (std::int64_t b0 = 0; b0 < n; b0 += per_task) {
        const std::int64_t b1 = std::min(n, b0 + per_task);
        futures.push_back(
            std::async(std::launch::async, [=, &p] { axis_pass(in, out, n, axis, p, b0, b1); }));
    }
    // The tasks hold p by reference, so they must finish before this returns; get also passes on
    // an exception thrown in a task.
    for (auto& f : futures) f.get();
}

// Makes every lattice line that was monotonic in `ref` monotonic in `work` again, channel by channel.
void restore_monotonic(const float* ref, float* work, std::int64_t n) {
    for (int ch = 0; ch < 3; ++ch)
        for (int axis = 0; axis < 3; ++axis) {
            const std::int64_t stride = axis == 0 ? 1 : axis == 1 ? n : n * n;
            for (std::int64_t u = 0; u < n; ++u)
                for (std::int64_t v = 0; v < n; ++v) {
                    // The line's first point: the two other indices fixed at (u, v).
                    const std::int64_t first = axis == 0   ? (v * n + u) * n
                                               : axis == 1 ? v * n * n + u
                                                           : v * n + u;
                    bool up = true, down = true;
                    for (std::int64_t i = 1; i < n; ++i) {
                        const float a = ref[3 * (first + (i - 1) * stride) + ch];
                        const float c = ref[3 * (first + i * stride) + ch];
                        up = up && !(c < a);
                        down = down && !(c > a);
                    }
                    // A constant line counts as both rising and falling and is then treated as
                    // rising. A line that turned in the reference is left as smoothed.
                    if (!up && !down) continue;
                    for (std::int64_t i = 1; i < n; ++i) {
                        const float prev = work[3 * (first + (i - 1) * stride) + ch];
                        float& cur = work[3 * (first + i * stride) + ch];
                        // The running limit carries each value forward: a rising line smoothed to
                        // 0.2, 0.5, 0.4, 0.6 becomes 0.2, 0.5, 0.5, 0.6.
                        cur = up ? std::max(cur, prev) : std::min(cur, prev);
                    }
                }
        }
}

}  // namespace

namespace detail {

void smooth_lut_tasks(const float* src, float* dst, std::uint32_t size, std::uint8_t channels,
                      float sigma_saturated, float sigma_neutral, float chroma_threshold, float range_sigma,
                      unsigned max_tasks) {
    if (src == nullptr || dst == nullptr || size == 0) return;
    const auto clamp = [](float v, float hi) { return v > 0.0f ? std::min(v, hi) : 0.0f; };  // NaN gives 0
    params p{};
    p.sigma_saturated = clamp(sigma_saturated, 5.0f);
    p.sigma_neutral = clamp(sigma_neutral, 5.0f);
    p.chroma_threshold = clamp(chroma_threshold, 1.0f);
    range_sigma = clamp(range_sigma, 1.0f);
    const std::size_t stride = channels < 4 ? 3 : 4;
    const std::int64_t n = size;
    const std::size_t count = static_cast<std::size_t>(n) * n * n;
    // A single point has no neighbours, and two zero sigmas blur nothing. Copying directly keeps
    // the entries exact, without Oklab rounding.
    if (size < 2 || (p.sigma_saturated == 0.0f && p.sigma_neutral == 0.0f)) {
        if (src != dst) std::memmove(dst, src, count * stride * sizeof(float));
        return;
    }
    p.range_on = range_sigma > 0.0f;
    p.range_factor = p.range_on ? -0.5f / (range_sigma * range_sigma) : 0.0f;

    std::vector<float> lab(count * 3), work1(count * 3, 0.0f), work2(count * 3, 0.0f);
    // The whole source is read here before anything is written to dst, which is what allows both
    // to be one buffer.
    for (std::size_t i = 0; i < count; ++i) to_oklab(src + i * stride, &lab[3 * i]);
    run_pass(lab.data(), work1.data(), n, 0, p, max_tasks);
    run_pass(work1.data(), work2.data(), n, 1, p, max_tasks);
    // The third pass reuses work1, whose first-pass contents are no longer needed; lab must stay
    // intact for restore_monotonic.
    run_pass(work2.data(), work1.data(), n, 2, p, max_tasks);
    restore_monotonic(lab.data(), work1.data(), n);
    for (std::size_t i = 0; i < count; ++i) {
        // The alpha is read before the entry is written, since dst may be src.
        const float alpha = stride == 4 ? src[i * stride + 3] : 0.0f;
        from_oklab(&work1[3 * i], dst + i * stride);
        if (stride == 4) dst[i * stride + 3] = alpha;
    }
}

}  // namespace detail

void smooth_lut(const float* src, float* dst, std::uint32_t size, std::uint8_t channels,
                float sigma_saturated, float sigma_neutral, float chroma_threshold, float range_sigma) {
    detail::smooth_lut_tasks(src, dst, size, channels, sigma_saturated, sigma_neutral, chroma_threshold,
                             range_sigma, 0);
}

// This overload and the one without channels but with range_sigma both take seven arguments, told
// apart by the fourth: pass a std::uint8_t here, since a plain int fits both equally and is
// ambiguous.
void smooth_lut(const float* src, float* dst, std::uint32_t size, std::uint8_t channels,
                float sigma_saturated, float sigma_neutral, float chroma_threshold) {
    smooth_lut(src, dst, size, channels, sigma_saturated, sigma_neutral, chroma_threshold, 0.1f);
}

// Without a channel count the entries are taken as four floats each, so both buffers must hold
// size^3 * 4 floats.
void smooth_lut(const float* src, float* dst, std::uint32_t size, float sigma_saturated, float sigma_neutral,
                float chroma_threshold, float range_sigma) {
    smooth_lut(src, dst, size, 4, sigma_saturated, sigma_neutral, chroma_threshold, range_sigma);
}

void smooth_lut(const float* src, float* dst, std::uint32_t size, float sigma_saturated, float sigma_neutral,
                float chroma_threshold) {
    smooth_lut(src, dst, size, 4, sigma_saturated, sigma_neutral, chroma_threshold, 0.1f);
}

}  // namespace kwel::color
