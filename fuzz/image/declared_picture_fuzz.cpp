// libFuzzer harness of the header readers that size a picture before OpenImageIO sees its file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kwel/image/declared_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwel::image::declared_picture picture;
    std::string why;
    // Without a name, and with one that makes bytes without a signature a TGA.
    for (const char* name : {"picture", "picture.tga"})
        kwel::image::read_declared_picture(data, size, name, picture, why);
    return 0;
}
