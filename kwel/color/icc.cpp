// ICC profiles and transforms on Little CMS 2; the built-in display profiles are made from their primaries.
#include "kwel/color/icc.h"

#include <lcms2.h>

#include <array>
#include <mutex>

#include <glm/glm.hpp>

#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"

namespace kwel::color {

namespace {

// Little CMS reports its errors through this handler instead of standard error.
void log_lcms_error(cmsContext, cmsUInt32Number code, const char* text) {
    // The text may be null, which the formatter must not receive.
    core::log()->debug("Little CMS error {}: {}", code, text ? text : "");
}

// The handler is global to the library's default context, so one installation serves the whole
// process. Each entry point that can be the first to reach the library calls this before doing so.
void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(log_lcms_error); });
}

// A CIE xy chromaticity; luminance is left out and taken as 1.
struct white_point {
    double x, y;
};
constexpr white_point k_d65{0.3127, 0.3290};
constexpr white_point k_d60{0.32168, 0.33767};
constexpr white_point k_dci{0.314, 0.351};

glm::dvec3 xyz_of(white_point w) {
    // Scales to Y = 1, so y must not be 0. D65 gives about (0.9505, 1, 1.0891).
    return {w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y};
}

// Bradford adaptation from D65 to the D50 connection space.
glm::dmat3 bradford_d65_to_d50() {
    // Rows of the Bradford cone matrix, transposed into glm's column order.
    const glm::dmat3 cone =
        glm::transpose(glm::dmat3(0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296));
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    const glm::dvec3 src = cone * xyz_of(k_d65);
    const glm::dvec3 dst = cone * glm::dvec3(d50->X, d50->Y, d50->Z);
    // One gain per cone response, the D50 white over the D65 white.
    const glm::dmat3 gain(dst.x / src.x, 0, 0, 0, dst.y / src.y, 0, 0, 0, dst.z / src.z);
    // Reads right to left: into cone space, scaled, and back to XYZ. By construction the D65 white
    // lands exactly on D50, up to rounding.
    return glm::inverse(cone) * gain * cone;
}

// cmsWriteTag stores its own copy of the text, so the local one is freed here.
void set_description(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// Takes over the profile and closes it on every path, so callers must not use the handle
// afterwards. A null profile or a failed save gives an empty vector.
std::vector<std::uint8_t> save_profile(cmsHPROFILE profile) {
    std::vector<std::uint8_t> bytes;
    cmsUInt32Number length = 0;
    // The first call has no buffer and only reports the length needed; the second one writes the
    // bytes.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &length) && length > 0) {
        bytes.resize(length);
        // A failed write must not leave a half-filled buffer that looks like a profile.
        if (!cmsSaveProfileToMem(profile, bytes.data(), &length)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
    return bytes;
}

// A version 4.3 display profile from primaries, white point and one pure-power tone curve.
std::vector<std::uint8_t> make_rgb_profile(const char* name, const std::array<double, 6>& primaries,
                                           white_point white, double gamma) {
    const cmsCIExyY w{white.x, white.y, 1.0};
    const cmsCIExyYTRIPLE p{{primaries[0], primaries[1], 1.0},
                            {primaries[2], primaries[3], 1.0},
                            {primaries[4], primaries[5], 1.0}};
    // A single curve serves all three channels. The profile keeps its own copies, so it can be
    // freed right after creation, whether or not that succeeded.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = curve ? cmsCreateRGBProfile(&w, &p, curves) : nullptr;
    if (curve) cmsFreeToneCurve(curve);
    if (!profile) return {};
    // Set explicitly so that the header version does not depend on the library's default.
    cmsSetProfileVersion(profile, 4.3);
    set_description(profile, name);
    return save_profile(profile);
}

// A version 2.4 display profile whose RGB channels are D65-relative CIE XYZ, optionally divided by the
// D65 white's X, Y and Z: identity curves and the Bradford columns (scaled) as colorants.
std::vector<std::uint8_t> make_xyz_profile(const char* name, bool channel_scaled) {
    // The placeholder starts empty, so every header field and tag that readers need has to be
    // written below.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    if (!profile) return {};
    cmsSetProfileVersion(profile, 2.4);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
    set_description(profile, name);
    const glm::dmat3 adapt = bradford_d65_to_d50();
    const glm::dvec3 white = xyz_of(k_d65);
    const cmsTagSignature colorant_tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                              cmsSigBlueColorantTag};
    const cmsTagSignature curve_tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    bool ok = identity != nullptr;
    for (int i = 0; i < 3 && ok; ++i) {
        // Column i is the adapted image of one XYZ axis. With scaling, the white's component is
        // multiplied back in, so RGB (1, 1, 1) maps to the D50 white; without it, white is about
        // (0.9505, 1, 1.0891).
        const glm::dvec3 column = adapt[i] * (channel_scaled ? white[i] : 1.0);
        const cmsCIEXYZ colorant{column.x, column.y, column.z};
        // The first failed write ends the loop, and ok carries the failure down to the single exit
        // below.
        ok = cmsWriteTag(profile, colorant_tags[i], &colorant) &&
             cmsWriteTag(profile, curve_tags[i], identity);
    }
    // The tags hold copies, so the curve is released here on success and failure alike.
    if (identity) cmsFreeToneCurve(identity);
    double chad[9];  // row by row
    // glm indexes column first while the tag wants rows, hence the swapped indices.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) chad[3 * r + c] = adapt[c][r];
    // The colorants are already adapted to D50, so the media white is D50 and the matrix used is
    // recorded beside it.
    ok = ok && cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
         cmsWriteTag(profile, cmsSigChromaticAdaptationTag, chad);
    if (ok && !channel_scaled) {
        const cmsCIEXYZ luminance{0.0, 80.0, 0.0};
        ok = cmsWriteTag(profile, cmsSigLuminanceTag, &luminance);
    }
    // save_profile would close the handle, but this path never reaches it.
    if (!ok) {
        cmsCloseProfile(profile);
        return {};
    }
    return save_profile(profile);
}

// Ordered as x and y of red, then green, then blue, which is how make_rgb_profile reads them.
constexpr std::array<double, 6> k_rec709{0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
constexpr std::array<double, 6> k_rec2020{0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
constexpr std::array<double, 6> k_p3{0.680, 0.320, 0.265, 0.690, 0.150, 0.060};

bool valid_builtin(icc_profile_type type) {
    // The range must match the filled slots 1 to 7 of the table in builtin_profile_bytes; a new
    // profile needs both changed.
    return static_cast<int>(type) >= 1 && static_cast<int>(type) <= 7;
}

}  // namespace

// The result describes the memory layout of one pixel, so buffers given to transform must match
// it. Any other value falls back to three floats.
std::uint32_t convert_format(icc_image_format format) {
    switch (format) {
        case icc_image_format::rgba_float:
            return TYPE_RGBA_FLT;
        case icc_image_format::rgb_8:
            return TYPE_RGB_8;
        case icc_image_format::rgba_8:
            return TYPE_RGBA_8;
        default:
            return TYPE_RGB_FLT;
    }
}

// Builds all profiles on the first call and keeps them for the life of the program, so the
// returned reference stays valid. The static initialisation is thread-safe. An unknown type, or a
// profile that could not be built, yields an empty vector.
const std::vector<std::uint8_t>& builtin_profile_bytes(icc_profile_type type) {
    // Comes before the table so that errors met while building it are logged.
    install_error_handler();
    static const std::array<std::vector<std::uint8_t>, 8> profiles = [] {
        std::array<std::vector<std::uint8_t>, 8> p;
        p[1] = make_rgb_profile("Rec. 709 / BT.1886", k_rec709, k_d65, 2.4);
        p[2] = make_rgb_profile("Rec. 2020 / BT.1886", k_rec2020, k_d65, 2.4);
        p[3] = make_rgb_profile("P3-D65", k_p3, k_d65, 2.6);
        p[4] = make_rgb_profile("P3-D60", k_p3, k_d60, 2.6);
        p[5] = make_rgb_profile("P3-DCI", k_p3, k_dci, 2.6);
        p[6] = make_xyz_profile("D65 XYZ", false);
        p[7] = make_xyz_profile("D65 channel-scaled XYZ", true);
        return p;
    }();
    static const std::vector<std::uint8_t> none;
    return valid_builtin(type) ? profiles[static_cast<std::size_t>(type)] : none;
}

// Copies of a profile share this object, so the handle is closed once, when the last of them goes.
icc_data::~icc_data() {
    if (handle) cmsCloseProfile(static_cast<cmsHPROFILE>(handle));
}

// Owned in the same shared way as a profile handle.
icc_transform_data::~icc_transform_data() {
    if (handle) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(handle));
}

icc_profile::icc_profile(const std::string& path) : m_data(data_from_file(path)) {}
icc_profile::icc_profile(const std::vector<std::uint8_t>& bytes)
    : m_data(data_from_mem(bytes.data(), bytes.size())) {}
icc_profile::icc_profile(const void* data, std::size_t length) : m_data(data_from_mem(data, length)) {}
// load_from_type starts from a default-constructed profile, so this delegation does not recurse.
icc_profile::icc_profile(icc_profile_type type) : icc_profile(load_from_type(type)) {}

std::shared_ptr<icc_data> icc_profile::data_from_file(const std::string& path) {
    // Read as a bounded regular file (never a FIFO or device), then opened from memory.
    std::string bytes;
    // An unreadable file gives a holder with a null handle, not a null pointer.
    if (!fs::read_regular_file(path, bytes)) return std::make_shared<icc_data>(nullptr);
    // The library works on its own copy of the block, so bytes may go out of scope on return.
    return data_from_mem(bytes.data(), bytes.size());
}

icc_profile icc_profile::load_from_file(const std::string& path) {
    return icc_profile(path);
}

std::shared_ptr<icc_data> icc_profile::data_from_mem(const void* data, std::size_t length) {
    install_error_handler();
    // The library counts in 32 bits; a longer block would be cut by the cast and read with a wrong
    // length.
    if (data == nullptr || length == 0 || length > UINT32_MAX) return std::make_shared<icc_data>(nullptr);
    return std::make_shared<icc_data>(cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(length)));
}

icc_profile icc_profile::load_from_mem(const std::vector<std::uint8_t>& bytes) {
    return icc_profile(bytes);
}

icc_profile icc_profile::load_from_mem(const void* data, std::size_t length) {
    return icc_profile(data, length);
}

icc_profile icc_profile::load_from_type(icc_profile_type type) {
    // The sRGB branch does not pass through data_from_mem, so the handler is installed here as
    // well.
    install_error_handler();
    icc_profile profile;
    if (type == icc_profile_type::srgb)
        profile.m_data = std::make_shared<icc_data>(cmsCreate_sRGBProfile());
    else if (valid_builtin(type))
        profile = load_from_mem(builtin_profile_bytes(type));
    // A type outside both branches returns the default-constructed profile.
    return profile;
}

icc_transform::icc_transform(const icc_profile& profile_in, const icc_profile& profile_out,
                             icc_image_format format) {
    // Returning early leaves m_data unset, which transform later reports as a failure.
    if (profile_in.empty()) {
        core::log()->error("icc_transform: !profile_in.empty() failed: empty profile");
        return;
    }
    if (profile_out.empty()) {
        core::log()->error("icc_transform: !profile_out.empty() failed: empty profile");
        return;
    }
    const cmsUInt32Number type = convert_format(format);
    // The fourth channel of the RGBA layouts is copied through, so no output byte is left unwritten.
    const cmsUInt32Number flags = format == icc_image_format::rgba_float || format == icc_image_format::rgba_8
                                      ? cmsFLAGS_COPY_ALPHA
                                      : 0;
    // Input and output share one pixel layout. The finished transform no longer needs the
    // profiles, so they may be released before it. If creation fails, the object holds a null
    // handle, which transform checks.
    m_data = std::make_shared<icc_transform_data>(
        cmsCreateTransform(profile_in.handle(), type, profile_out.handle(), type, INTENT_PERCEPTUAL, flags));
}

icc_transform icc_transform::create(const icc_profile& profile_in, const icc_profile& profile_out,
                                    icc_image_format format) {
    return icc_transform(profile_in, profile_out, format);
}

bool icc_transform::transform(const void* input, void* output, int count) const {
    // No data means that construction stopped at an empty profile.
    if (!m_data) {
        core::log()->error("icc_transform::transform: m_data != nullptr failed: empty data");
        return false;
    }
    // A null handle means that the library refused to build the transform. These cases return
    // false without a log line.
    if (m_data->handle == nullptr || input == nullptr || output == nullptr || count < 0) return false;
    // The count is in pixels, not bytes or channels, so both buffers must hold that many pixels of
    // the chosen format.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(m_data->handle), input, output,
                   static_cast<cmsUInt32Number>(count));
    return true;
}

}  // namespace kwel::color
