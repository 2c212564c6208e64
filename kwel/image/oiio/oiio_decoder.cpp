// OpenImageIO decoder module: decodes file bytes from memory into up to four channels of 8-bit or float
// samples.
#include "kwel/image/oiio/oiio_decoder.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

int fail(kwel_oiio_image* out, int status, const std::string& text) {
    std::snprintf(out->error, sizeof out->error, "%s", text.c_str());
    return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kwel_oiio_decode(const char* format, const void* bytes,
                                                                       size_t size, size_t max_decoded,
                                                                       kwel_oiio_image* out) {
    try {
        // The decoder of the named format reads the bytes through the proxy; it gets no file name, so one
        // that would open a file of its own instead finds nothing to open.
        OIIO::Filesystem::IOMemReader proxy(bytes, size);  // outlives the decoder that reads through it
        auto input = OIIO::ImageInput::create(format);
        if (!input) return fail(out, kwel_oiio_open_failed, OIIO::geterror());
        if (!input->set_ioproxy(&proxy))
            return fail(out, kwel_oiio_open_failed, std::string(format) + " is not read from memory");
        // Colours as the file stores them: the library would otherwise multiply straight-alpha pictures
        // by their alpha, and the own readers, which never do, would give other bytes for the same file.
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        OIIO::ImageSpec spec;
        if (!input->open("", spec, config)) return fail(out, kwel_oiio_open_failed, input->geterror());
        out->width = spec.width;
        out->height = spec.height;
        if (spec.width > 65535 || spec.height > 65535) return kwel_oiio_too_large;
        if (spec.width < 1 || spec.height < 1 || spec.depth != 1)
            return fail(out, kwel_oiio_read_failed, "not a flat picture with pixels");

        out->is_float =
            spec.format.basetype == OIIO::TypeDesc::FLOAT || spec.format.basetype == OIIO::TypeDesc::HALF;
        out->file_channels = std::max(1, spec.nchannels);
        out->channels = std::min(out->file_channels, 4);  // samples past the fourth are never used
        out->decoded_bytes =
            size_t(spec.width) * size_t(spec.height) * 4 * (out->is_float ? sizeof(float) : 1);
        if (out->decoded_bytes > max_decoded) return kwel_oiio_over_budget;
        const size_t count = size_t(spec.width) * size_t(spec.height) * size_t(out->channels);
        out->samples = static_cast<unsigned char*>(std::calloc(count, out->is_float ? sizeof(float) : 1));
        if (!out->samples) return fail(out, kwel_oiio_read_failed, "out of memory");
        // A decoder that met damaged data may still fill the picture (a cut JPEG comes back padded with
        // grey) and only note the error: either way the read failed.
        if (!input->read_image(0, 0, 0, out->channels,
                               out->is_float ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8, out->samples) ||
            input->has_error())
            return fail(out, kwel_oiio_read_failed, input->geterror());

        const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile", OIIO::TypeUnknown, false);
        if (icc && icc->type().basetype == OIIO::TypeDesc::UINT8 && icc->datasize() > 0) {
            out->icc = static_cast<unsigned char*>(std::malloc(icc->datasize()));
            if (out->icc) {
                std::memcpy(out->icc, icc->data(), icc->datasize());
                out->icc_size = icc->datasize();
            }
        }
        input->close();
        return kwel_oiio_ok;
    } catch (const std::exception& e) {
        return fail(out, kwel_oiio_exception, e.what());
    } catch (...) {
        return fail(out, kwel_oiio_exception, "unknown exception");
    }
}

extern "C" __attribute__((visibility("default"))) void kwel_oiio_release(kwel_oiio_image* image) {
    std::free(image->samples);
    std::free(image->icc);
    image->samples = image->icc = nullptr;
    image->icc_size = 0;
}
