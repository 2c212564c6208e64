// libFuzzer harness of the TGA reader.
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return image_fuzz::read_with(&kwel::image::image::load_tga, data, size);
}
