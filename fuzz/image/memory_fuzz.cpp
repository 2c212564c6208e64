// libFuzzer harness of loads from memory: the signature dispatch in front of every own reader.
#include <cstddef>
#include <cstdint>

#include "kwel/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwel::image::image img(data, static_cast<uint32_t>(size), 4);
    return 0;
}
