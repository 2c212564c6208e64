// Float-to-integer truncation that stays defined for NaN and out-of-range values.
#pragma once

namespace qel {

// Truncates toward zero after limiting v to lo..hi in float; NaN gives lo.
inline int truncate_clamped(float v, int lo, int hi) {
    if (!(v > static_cast<float>(lo))) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int>(v);
}

}  // namespace qel
