// Colour table: stop bracketing, grey ramps, flat segments, blends, custom range and blur.
#include "qel/common/tintara_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kwel/color/transfer_functions.h"
#include "kwel/core/float_conv.h"
#include "kwel/core/logger.h"

namespace qel {

namespace tf = kwel::color::transfer_functions;

namespace {

constexpr float positions_to_entries = 10.24f;  // percent to table entries (1024 / 100)
constexpr std::size_t insertion_sort_limit = 24;

float clamp01(float t) {
    if (!(t > 0.0f)) return 0.0f;  // NaN too
    return t > 1.0f ? 1.0f : t;
}

// Sort key; NaN positions sort lowest so that the order stays a strict weak ordering.
float sort_key(float position) {
    return std::isnan(position) ? -std::numeric_limits<float>::infinity() : position;
}

// Sorts the list by effective position and returns the positions in the new order. Each position is worked
// out once (in the HDR mode it costs a PQ decode and encode); the order is the one that sorting the stops
// themselves with the same comparison gives.
std::vector<float> sort_stops(std::vector<indicator_data>& stops, const tintara_settings& settings) {
    const std::size_t n = stops.size();
    std::vector<float> positions(n);
    for (std::size_t i = 0; i < n; ++i) positions[i] = effective_position(stops[i], settings);
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto less = [&](std::uint32_t a, std::uint32_t b) {
        return sort_key(positions[a]) < sort_key(positions[b]);
    };
    if (n >= insertion_sort_limit) {
        std::sort(order.begin(), order.end(), less);
    } else {
        // Straight insertion keeps stops with equal positions in list order.
        for (std::size_t j = 1; j < n; ++j) {
            const std::uint32_t item = order[j];
            std::size_t k = j;
            for (; k > 0 && less(item, order[k - 1]); --k) order[k] = order[k - 1];
            order[k] = item;
        }
    }
    std::vector<indicator_data> sorted(n);
    std::vector<float> sorted_positions(n);
    for (std::size_t k = 0; k < n; ++k) {
        sorted[k] = stops[order[k]];
        sorted_positions[k] = positions[order[k]];
    }
    stops.swap(sorted);
    return sorted_positions;
}

// get_range over a sorted list of at least two stops by binary search, for finite x. Positions ascend but
// for NaN ones, which sort with minus infinity at the front and are never a lower bound.
class bracket_finder {
public:
    explicit bracket_finder(const std::vector<float>& positions)
        : positions_(positions), candidates_(static_cast<int>(positions.size()) - 1) {
        for (int i = 0; i < candidates_ && sort_key(positions[i]) == lowest; ++i)
            if (!std::isnan(positions[i])) last_number_in_front_ = i;
    }

    // The highest stop at or below x, the top stop aside (it is never a lower bound); the pair is
    // (lo, lo + 1), and (0, 1) when no stop is at or below x.
    int lower_stop(float x) const {
        const auto begin = positions_.begin();
        const auto above = std::upper_bound(begin, begin + candidates_, x, [](float value, float position) {
            return value < sort_key(position);
        });
        int lo = static_cast<int>(above - begin) - 1;
        // A NaN here lies in the front, below which only the front's numbers remain, all at or below x.
        if (lo >= 0 && std::isnan(positions_[lo])) lo = last_number_in_front_;
        return lo < 0 ? 0 : lo;
    }

private:
    static constexpr float lowest = -std::numeric_limits<float>::infinity();
    const std::vector<float>& positions_;
    int candidates_;
    int last_number_in_front_ = -1;
};

void set_entry(float* out, int i, glm::vec4 c) {
    out[4 * i + 0] = c.r;
    out[4 * i + 1] = c.g;
    out[4 * i + 2] = c.b;
    out[4 * i + 3] = c.a;
}

glm::vec4 stop_entry(const std::vector<indicator_data>& stops, const bracket_finder& brackets, int i,
                     float grey_divisor) {
    const int lo = brackets.lower_stop(static_cast<float>(i * 100) / 1023.0f);
    const indicator_data& below = stops[lo];
    const indicator_data& above = stops[lo + 1];
    if (below.grayscale_up || above.grayscale_down) {
        const float v = static_cast<float>(i) / grey_divisor;
        return {v, v, v, below.rgba.a};
    }
    if (below.sharp_up) return below.rgba;
    if (above.sharp_down) return above.rgba;
    const float a = positions_to_entries * below.pos;
    const float b = positions_to_entries * above.pos;
    const float x = static_cast<float>(i);
    const float t = a == b ? (x > a ? 1.0f : 0.0f) : clamp01((x - a) / (b - a));
    return below.rgba * (1.0f - t) + above.rgba * t;
}

void apply_custom_range(const tintara_settings& settings, float* out) {
    const float a = positions_to_entries * settings.custom_min;
    const float b = positions_to_entries * settings.custom_max;
    const int first = truncate_clamped(a, -1, table_size + 1);
    const int end = truncate_clamped(b, -1, table_size + 1);
    if (first >= end) return;
    for (int c = std::max(first, 0); c < std::min(end, table_size); ++c) {
        const float t = clamp01((static_cast<float>(c) - a) / (b - a));
        set_entry(out, c, settings.custom_min_rgba * (1.0f - t) + settings.custom_max_rgba * t);
    }
}

// In-place box blur of R, G and B: entries below j already hold their blurred values.
void apply_blur(int r, float* out) {
    if (r < table_size) {
        const float width = static_cast<float>(2 * r + 1);
        for (int j = 0; j < table_size; ++j) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (int k = j - r; k <= j + r; ++k) {
                const int e = std::clamp(k, 0, table_size - 1);
                for (int c = 0; c < 3; ++c) sum[c] += out[4 * e + c] / width;
            }
            for (int c = 0; c < 3; ++c) out[4 * j + c] = sum[c];
        }
        return;
    }
    // Every window reaches past both ends: the sum is a count of each end entry plus the whole table.
    const double width = 2.0 * r + 1.0;
    for (int c = 0; c < 3; ++c) {
        double total = 0.0;
        for (int e = 0; e < table_size; ++e) total += out[4 * e + c];
        for (int j = 0; j < table_size; ++j) {
            const double below = static_cast<double>(r) - j;
            const double above = static_cast<double>(j) + r - (table_size - 1);
            const double blurred = (below * out[c] + total + above * out[4 * (table_size - 1) + c]) / width;
            total += blurred - out[4 * j + c];
            out[4 * j + c] = static_cast<float>(blurred);
        }
    }
}

}  // namespace

float white_level_nits(std::int32_t white_level_idx) {
    if (white_level_idx == 0) return 100.0f;
    if (white_level_idx == 1) return 203.0f;
    return 300.0f;
}

float effective_position(const indicator_data& stop, const tintara_settings& settings) {
    if (settings.mode != hdr_mode || stop.locked) return stop.pos;
    const float white = white_level_nits(settings.white_level_idx);
    float nits = tf::pq_to_linear_nits(stop.pos / 100.0f);
    if (nits > settings.mastering_level) nits = settings.mastering_level;
    if (nits < white) nits = white;  // the lower bound wins when mastering < white
    return 100.0f * tf::linear_nits_to_pq(nits);
}

bool get_range(const tintara_settings& settings, float x, const std::vector<indicator_data>& stops, int& lo,
               int& hi) {
    const int n = static_cast<int>(stops.size());
    for (int i = n - 2; i >= 0; --i) {
        if (x >= effective_position(stops[i], settings)) {
            lo = i;
            hi = i + 1;
            return true;
        }
    }
    lo = 0;
    hi = 1;
    return false;
}

void process_tintara(std::vector<indicator_data>& stops, const tintara_settings& settings, float* out) {
    std::erase_if(stops, [](const indicator_data& s) { return s.deleted; });
    const float mastering_pos = 100.0f * tf::linear_nits_to_pq(settings.mastering_level);
    const float white_pos = 100.0f * tf::linear_nits_to_pq(white_level_nits(settings.white_level_idx));
    for (indicator_data& s : stops) {
        if (s.ind_id == 1) s.pos = mastering_pos;
        if (s.ind_id == 0) s.pos = white_pos;
    }
    const std::vector<float> positions = sort_stops(stops, settings);

    if (stops.size() < 2) {
        // No pair of stops to bracket with: leave the picture uncoded (transparent entries).
        kwel::core::log()->warn(
            "process_tintara: {} colour stop(s), at least 2 needed; table left transparent", stops.size());
        std::fill(out, out + 4 * table_size, 0.0f);
    } else {
        const float grey_divisor =
            settings.mode == hdr_mode
                ? 1023.0f * tf::linear_nits_to_pq(white_level_nits(settings.white_level_idx))
                : 1023.0f;
        const bracket_finder brackets(positions);
        for (int i = 0; i < table_size; ++i) set_entry(out, i, stop_entry(stops, brackets, i, grey_divisor));
    }
    if (settings.use_custom_range) apply_custom_range(settings, out);
    if (settings.blur >= 1) apply_blur(settings.blur, out);
}

std::uint32_t pack_entry(const float* rgba) {
    std::uint32_t word = 0;
    for (int c = 0; c < 4; ++c) {
        float v = rgba[c] * 255.0f;
        if (!(v > 0.0f)) v = 0.0f;
        if (v > 255.0f) v = 255.0f;
        word = (word << 8) | static_cast<std::uint32_t>(v);
    }
    return word;
}

}  // namespace qel
