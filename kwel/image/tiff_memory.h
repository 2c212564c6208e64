// libtiff over encoded bytes in memory: opening, the first directory's picture, the strip and tile check.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>

namespace kwel::image {

// The bytes a memory TIFF reads from; reads are bounded by them, writing and mapping are refused.
struct tiff_memory {
    const uint8_t* data;
    uint64_t size;
    uint64_t position;
};

struct tiff_closer {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using tiff_handle = std::unique_ptr<TIFF, tiff_closer>;

// Opens the TIFF in `memory` (which must outlive the handle) quietly, with no single allocation of the
// library above `max_alloc` bytes; null when the header is not a TIFF's.
tiff_handle open_memory_tiff(tiff_memory& memory, uint64_t max_alloc);

// Whether every strip or tile of the current directory has bytes and lies wholly inside the file's `size`
// bytes; a refusal is logged with the reader's name. Decoders would otherwise take a block past the end for
// an empty one and deliver zeros.
bool blocks_within(TIFF* tif, uint64_t size, const char* reader);

// The same for the first directory of encoded bytes that another decoder will read; true when the bytes are
// no TIFF at all.
bool tiff_blocks_fit(const uint8_t* data, uint64_t size, const char* reader);

// The picture of a TIFF's first directory as its tags declare it (libtiff's defaults for absent ones).
struct tiff_picture {
    uint32_t width = 0, height = 0, depth = 1;
    uint16_t samples = 1, bits = 1, sample_format = SAMPLEFORMAT_UINT;
};
// False when the bytes are no TIFF that libtiff opens within the decode budget of their size.
bool read_tiff_picture(const uint8_t* data, uint64_t size, tiff_picture& picture);

}  // namespace kwel::image
