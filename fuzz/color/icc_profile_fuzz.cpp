// Fuzzes ICC profiles read from bytes, and transforms from and to them.
#include <cstdint>

#include "kwel/color/icc.h"

// Loads the input as a profile and, unless it is empty, converts two RGB float pixels from it to
// sRGB and from sRGB to it. The sRGB profile is built once per process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kwel::color;
    const auto profile = icc_profile::load_from_mem(data, size);
    if (profile.empty()) return 0;
    static const auto srgb = icc_profile::load_from_type(icc_profile_type::srgb);
    const float in[6] = {0.0f, 0.5f, 1.0f, 1.0f, 0.25f, 0.0f};
    float out[6];
    icc_transform::create(profile, srgb, icc_image_format::rgb_float).transform(in, out, 2);
    icc_transform::create(srgb, profile, icc_image_format::rgb_float).transform(in, out, 2);
    return 0;
}
