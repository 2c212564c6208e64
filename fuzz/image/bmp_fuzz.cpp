// libFuzzer harness of the BMP reader.
#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return image_fuzz::read_with(&kwel::image::image::load_bmp, data, size);
}
