// libFuzzer harness of the OpenImageIO reader: the declared-picture checks in front of OpenImageIO's
// decoders.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kwel/image/image.h"

namespace {

// The reader takes a path: each input goes through one file of this process, removed at exit.
struct input_file {
    std::string path =
        (std::filesystem::temp_directory_path() / ("kwel_oiio_fuzz_" + std::to_string(getpid()))).string();
    ~input_file() { std::remove(path.c_str()); }
};

}  // namespace

// OpenImageIO's PNG reader leaves libpng's error jump with a message string alive (a few bytes per damaged
// file); its frames show only when allocations are unwound without frame pointers.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOpenImageIO.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const input_file file;
    std::ofstream(file.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    kwel::image::image img(1, 1, 3, glm::vec3(0));
    if (img.load_oiio(file.path) && img.get_pixels()) {
        // Touch the whole buffer, so that a size that disagrees with the allocation shows.
        volatile unsigned char sum = 0;
        const size_t n = img.byte_size();
        for (size_t i = 0; i < n; i += 61) sum = sum + img.get_pixels()[i];
        if (n) sum = sum + img.get_pixels()[n - 1];
    }
    return 0;
}
