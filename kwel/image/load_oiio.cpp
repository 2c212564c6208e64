// OpenImageIO reader: any format OpenImageIO reads from memory, widened to 4 channels of 8-bit or float
// samples.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <memory>

#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"
#include "kwel/image/image.h"

namespace kwel::image {

namespace {

// Four channels from n: 4 as they are, 3 plus opaque, 2 as (c0, c1, c0, opaque), 1 as grey, more cut to 4.
template <typename T>
void widen_to_rgba(const T* src, int n, T* dst, size_t count, T opaque) {
    for (size_t i = 0; i < count; ++i, src += n, dst += 4) {
        dst[0] = src[0];
        dst[1] = n >= 2 ? src[1] : src[0];
        dst[2] = n >= 3 ? src[2] : src[0];
        dst[3] = n >= 4 ? src[3] : opaque;
    }
}

}  // namespace

bool image::load_oiio(const std::string& path) {
    try {
        // The file is read once, with the library's file rules (regular files below 4 GiB), and OpenImageIO
        // decodes those bytes; formats that cannot read from memory fall through to the own readers.
        std::string bytes, error;
        fs::read_limits limits;
        limits.max_bytes = UINT32_MAX;
        if (!fs::read_regular_file(path, bytes, limits, &error)) {
            core::log()->error("load_oiio: failed to open {}: {}", path, error);
            return false;
        }
        OIIO::Filesystem::IOMemReader proxy(bytes.data(), bytes.size());
        auto input = OIIO::ImageInput::open(path, nullptr, &proxy);
        if (!input) {
            core::log()->error("load_oiio: failed to open {}: {}", path, OIIO::geterror());
            return false;
        }
        const OIIO::ImageSpec& spec = input->spec();
        if (spec.width > 65535 || spec.height > 65535) {
            core::log()->error("load_oiio: image dimensions too large: {}x{}", spec.width, spec.height);
            return false;
        }
        if (spec.width < 1 || spec.height < 1) {
            core::log()->error("load_oiio: failed to read image data: {}x{} picture", spec.width,
                               spec.height);
            return false;
        }
        const bool is_float =
            spec.format.basetype == OIIO::TypeDesc::FLOAT || spec.format.basetype == OIIO::TypeDesc::HALF;
        const int file_channels = std::max(1, spec.nchannels);
        const int read_channels = std::min(file_channels, 4);  // samples past the fourth are never used
        const size_t count = size_t(spec.width) * size_t(spec.height);
        const size_t sample_bytes = is_float ? sizeof(float) : 1;
        std::unique_ptr<unsigned char[]> samples(new unsigned char[count * read_channels * sample_bytes]());
        if (!input->read_image(0, 0, 0, read_channels,
                               is_float ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8, samples.get())) {
            core::log()->error("load_oiio: failed to read image data: {}", input->geterror());
            return false;
        }

        std::unique_ptr<unsigned char[]> rgba(new unsigned char[count * 4 * sample_bytes]);
        if (is_float) {
            widen_to_rgba(reinterpret_cast<const float*>(samples.get()), read_channels,
                          reinterpret_cast<float*>(rgba.get()), count, 1.0f);
        } else if (read_channels == 3) {
            convert<unsigned char, unsigned char>(spec.width, spec.height, samples.get(), 3, rgba.get(), 4,
                                                  false, false);
        } else {
            widen_to_rgba<unsigned char>(samples.get(), read_channels, rgba.get(), count, 255);
        }

        std::vector<uint8_t> profile;
        const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile", OIIO::TypeUnknown, false);
        if (icc && icc->type().basetype == OIIO::TypeDesc::UINT8) {
            const auto* p = static_cast<const uint8_t*>(icc->data());
            profile.assign(p, p + icc->datasize());
        }
        input->close();

        adopt_pixels(rgba.release());
        width = static_cast<uint16_t>(spec.width);
        height = static_cast<uint16_t>(spec.height);
        channels = 4;
        bit_depth = is_float ? 32 : 8;
        format = ImageFileFormat::oiio;
        if (!profile.empty()) {
            icc_profile = std::move(profile);
            icc_profile_name = "Embedded ICC Profile";
        }
        core::log()->info("load_oiio: loaded {} ({}x{}, {} channels, {} bit)", path, width, height,
                          file_channels, bit_depth);
        return true;
    } catch (const std::exception& e) {
        core::log()->error("load_oiio: exception loading {}: {}", path, e.what());
        return false;
    }
}

}  // namespace kwel::image
