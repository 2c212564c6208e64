// OpenImageIO reader: the formats whose headers are read here, decoded by OpenImageIO from the bytes read
// once, widened to 4 channels of 8-bit or float samples. OpenImageIO lives in a module loaded on the first
// read, so programs that never read a file through it do not load its libraries.
#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "kwel/core/logger.h"
#include "kwel/core/module_loader.h"
#include "kwel/fs/safe_file.h"
#include "kwel/image/declared_picture.h"
#include "kwel/image/decode_budget.h"
#include "kwel/image/exr_header_check.h"
#include "kwel/image/image.h"
#include "kwel/image/oiio/oiio_decoder.h"
#include "kwel/image/tiff_memory.h"

namespace kwel::image {

namespace {

struct oiio_module {
    kwel_oiio_decode_fn decode = nullptr;
    kwel_oiio_release_fn release = nullptr;
    std::string error;
};

// The module lies beside the program or library that holds this code (a bundle) or in the lib folder next
// to a program's bin folder (the build and install trees), never at a fixed path.
std::string own_folder() {
    return kwel::core::folder_of(reinterpret_cast<const void*>(&own_folder));
}

void* open_module() {
    const std::string folder = own_folder();
    for (const char* place : {"/", "/../lib/"}) {
        if (folder.empty()) break;
        const std::string path = folder + place + KWEL_IMAGE_OIIO_MODULE;
        if (access(path.c_str(), F_OK) == 0) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return nullptr;
}

const oiio_module& module() {
    static const oiio_module loaded = [] {
        oiio_module m;
        dlerror();
        void* handle = open_module();
        if (handle) {
            m.decode = reinterpret_cast<kwel_oiio_decode_fn>(dlsym(handle, "kwel_oiio_decode"));
            m.release = reinterpret_cast<kwel_oiio_release_fn>(dlsym(handle, "kwel_oiio_release"));
        }
        if (!m.decode || !m.release) {
            const char* reason = dlerror();
            m.error = std::string("OpenImageIO module unavailable: ") +
                      (reason ? reason : KWEL_IMAGE_OIIO_MODULE " not found beside " + own_folder());
            m.decode = nullptr;
        }
        return m;
    }();
    return loaded;
}

// Four channels from n: 4 as they are, 3 plus opaque, 2 as (c0, c1, c0, opaque), 1 as grey.
template <typename T>
void widen_to_rgba(const T* src, int n, T* dst, size_t count, T opaque) {
    for (size_t i = 0; i < count; ++i, src += n, dst += 4) {
        dst[0] = src[0];
        dst[1] = n >= 2 ? src[1] : src[0];
        dst[2] = n >= 3 ? src[2] : src[0];
        dst[3] = n >= 4 ? src[3] : opaque;
    }
}

// The log line of a decode that failed with `status`.
std::string failure_message(int status, const std::string& path, const kwel_oiio_image& decoded) {
    switch (status) {
        case kwel_oiio_open_failed:
            return fmt::format("load_oiio: failed to open {}: {}", path, decoded.error);
        case kwel_oiio_too_large:
            return fmt::format("load_oiio: image dimensions too large: {}x{}", decoded.width, decoded.height);
        case kwel_oiio_read_failed:
            return fmt::format("load_oiio: failed to read image data: {}", decoded.error);
        default:
            return fmt::format("load_oiio: exception loading {}: {}", path, decoded.error);
    }
}

struct decoded_release {
    kwel_oiio_release_fn release;
    void operator()(kwel_oiio_image* d) const { release(d); }
};

}  // namespace

bool image::load_oiio(const std::string& path) {
    try {
        // The file is read once, with the library's file rules (regular files below 4 GiB).
        std::string bytes, error;
        fs::read_limits limits;
        limits.max_bytes = UINT32_MAX;
        if (!fs::read_regular_file(path, bytes, limits, &error)) {
            core::log()->error("load_oiio: failed to open {}: {}", path, error);
            return false;
        }
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (is_exr(data, bytes.size()) && !exr_attributes_fit(data, bytes.size())) {
            core::log()->error("load_oiio: {}: a header attribute is incomplete or larger than the file",
                               path);
            return false;
        }
        // The decoders size their buffers from the header as they open a file, so the picture it declares is
        // held against the budget first; formats whose headers are not read here never reach them.
        declared_picture declared;
        std::string why;
        if (!read_declared_picture(data, bytes.size(), path, declared, why)) {
            core::log()->error("load_oiio: failed to open {}: {}", path, why);
            return false;
        }
        if (declared.width > 65535 || declared.height > 65535) {
            core::log()->error("load_oiio: image dimensions too large: {}x{}", declared.width,
                               declared.height);
            return false;
        }
        if (!within_decode_budget("load_oiio", declared.width, declared.height, declared.decoded_bytes,
                                  bytes.size()) ||
            !tiff_blocks_fit(data, bytes.size(), "load_oiio"))
            return false;
        const oiio_module& oiio = module();
        if (!oiio.decode) {
            core::log()->error("load_oiio: failed to open {}: {}", path, oiio.error);
            return false;
        }
        kwel_oiio_image decoded;
        const std::unique_ptr<kwel_oiio_image, decoded_release> guard(&decoded, {oiio.release});
        const int status =
            oiio.decode(declared.format, bytes.data(), bytes.size(), decode_budget(bytes.size()), &decoded);
        if (status == kwel_oiio_over_budget) {
            within_decode_budget("load_oiio", decoded.width, decoded.height, decoded.decoded_bytes,
                                 bytes.size());
            return false;
        }
        if (status != kwel_oiio_ok) {
            core::log()->error("{}", failure_message(status, path, decoded));
            return false;
        }

        const size_t count = size_t(decoded.width) * size_t(decoded.height);
        const bool is_float = decoded.is_float != 0;
        std::unique_ptr<unsigned char[]> rgba(new unsigned char[count * 4 * (is_float ? sizeof(float) : 1)]);
        if (is_float) {
            widen_to_rgba(reinterpret_cast<const float*>(decoded.samples), decoded.channels,
                          reinterpret_cast<float*>(rgba.get()), count, 1.0f);
        } else if (decoded.channels == 3) {
            convert<unsigned char, unsigned char>(decoded.width, decoded.height, decoded.samples, 3,
                                                  rgba.get(), 4, false, false);
        } else {
            widen_to_rgba<unsigned char>(decoded.samples, decoded.channels, rgba.get(), count, 255);
        }

        adopt_pixels(rgba.release());
        width = static_cast<uint16_t>(decoded.width);
        height = static_cast<uint16_t>(decoded.height);
        channels = 4;
        bit_depth = is_float ? 32 : 8;
        format = ImageFileFormat::oiio;
        if (decoded.icc_size) {
            icc_profile.assign(decoded.icc, decoded.icc + decoded.icc_size);
            icc_profile_name = "Embedded ICC Profile";
        }
        core::log()->info("load_oiio: loaded {} ({}x{}, {} channels, {} bit)", path, width, height,
                          decoded.file_channels, bit_depth);
        return true;
    } catch (const std::exception& e) {
        core::log()->error("load_oiio: exception loading {}: {}", path, e.what());
        return false;
    }
}

}  // namespace kwel::image
