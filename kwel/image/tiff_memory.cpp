// The client procedures of an in-memory TIFF, its first directory's picture and its strip and tile check.
#include "kwel/image/tiff_memory.h"

#include <algorithm>
#include <cstdio>

#include "kwel/core/logger.h"
#include "kwel/image/decode_budget.h"

namespace kwel::image {

namespace {

// Lets libtiff read a TIFF from a byte range by giving it file-like procedures over a tiff_memory,
// whose position acts as the file offset. open_memory_tiff ties these procedures to a handle.
// tiff_blocks_fit and read_tiff_picture each open a short-lived handle of their own, one to check
// where the strips or tiles lie, the other to copy out the declared dimensions and sample layout.
tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t n) {
    auto* m = static_cast<tiff_memory*>(handle);
    if (n <= 0 || m->position >= m->size) return 0;
    // A read near the end is shortened: with size 100 and position 90, a request for 20 bytes
    // copies 10.
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->position);
    std::copy_n(m->data + m->position, count, static_cast<uint8_t*>(buffer));
    m->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<tiff_memory*>(handle);
    const uint64_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->size : 0;
    // toff_t is unsigned, so a backward seek arrives as a huge value and is reinterpreted as
    // signed. With size 100, SEEK_END and -8 give position 92, while -101 is refused and leaves
    // the position unchanged.
    const auto delta = static_cast<int64_t>(offset);
    if (delta < 0 && static_cast<uint64_t>(-delta) > base) return static_cast<toff_t>(-1);
    m->position = base + static_cast<uint64_t>(delta);  // past the end is allowed; reads there return 0
    return m->position;
}

int tiff_close(thandle_t) {
    return 0;
}
toff_t tiff_size(thandle_t handle) {
    return static_cast<tiff_memory*>(handle)->size;
}
// Returning 0 reports that no mapping exists, so libtiff fetches everything through tiff_read.
int tiff_map(thandle_t, void**, toff_t*) {
    return 0;
}
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}  // handled: nothing printed

}  // namespace

tiff_handle open_memory_tiff(tiff_memory& memory, uint64_t max_alloc) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // The handlers belong to this handle alone, and their nonzero return keeps libtiff from going
    // on to the global handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(max_alloc));
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &memory, tiff_read, tiff_write, tiff_seek, tiff_close,
                                  tiff_size, tiff_map, tiff_unmap, options);
    TIFFOpenOptionsFree(options);
    return tiff_handle(tif);
}

bool blocks_within(TIFF* tif, uint64_t size, const char* reader) {
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < count; ++i) {
        int offset_error = 0, count_error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &offset_error);
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &count_error);
        // Comparing bytes with size - offset avoids the overflow that offset + bytes could have,
        // and testing offset > size first keeps the subtraction from wrapping. In a file of 1000
        // bytes, a block at 900 may hold 100 bytes but not 101.
        if (offset_error || count_error || bytes == 0 || offset > size || bytes > size - offset) {
            core::log()->error("{}: TIFF {} {} of {} bytes at {} lies outside the file of {} bytes", reader,
                               TIFFIsTiled(tif) ? "tile" : "strip", i, bytes, offset, size);
            return false;
        }
    }
    return true;
}

bool tiff_blocks_fit(const uint8_t* data, uint64_t size, const char* reader) {
    // Declared before the handle so that it is destroyed after it; closing the TIFF may still use
    // the procedures.
    tiff_memory memory{data, size, 0};
    const tiff_handle tif = open_memory_tiff(memory, decode_budget(size));
    return !tif || blocks_within(tif.get(), size, reader);
}

bool read_tiff_picture(const uint8_t* data, uint64_t size, tiff_picture& picture) {
    tiff_memory memory{data, size, 0};
    const tiff_handle tif = open_memory_tiff(memory, decode_budget(size));
    if (!tif) return false;
    // Width and height have no library default, so an absent tag leaves the caller's value in
    // place.
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &picture.width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &picture.height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_IMAGEDEPTH, &picture.depth);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &picture.samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &picture.bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &picture.sample_format);
    return true;
}

}  // namespace kwel::image
