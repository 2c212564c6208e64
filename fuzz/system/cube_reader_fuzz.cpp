// libFuzzer harness of the .cube reader: the probe, then the data pass of the kind it found, on any text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kwel/system/cube_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwel::system;
    // One scratch file per process, removed at exit.
    static const struct scratch {
        std::string path = "/tmp/cube_reader_fuzz_" + std::to_string(::getpid()) + ".cube";
        ~scratch() { std::remove(path.c_str()); }
    } file;
    const std::string& path = file.path;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    uint64_t lattice = 0;
    lut_type type = lut_desc::none;
    if (!load_lut_size_slow(path.c_str(), lattice, type, 4, false)) return 0;
    std::vector<float> out(lut_get_fieds_num(lattice, type, 4));
    if (type == lut_desc::lut_3d) {
        load_lut_slow_3d(path.c_str(), false, lattice, 4, out.data());
    } else {
        load_lut_slow_1d(path.c_str(), lattice, 4, out.data());
    }
    return 0;
}
