// libFuzzer harness of the LUT cache readers: any bytes as the cache file of a fixed source file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kwel/system/lut_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwel::system;
    // A source file and a cache file per process, removed at exit.
    static const struct scratch {
        std::string source = "/tmp/lut_cache_fuzz_" + std::to_string(::getpid()) + ".cube";
        std::string cache = source + ".cache";
        scratch() {
            if (FILE* f = std::fopen(source.c_str(), "wb")) std::fclose(f);
        }
        ~scratch() {
            std::remove(source.c_str());
            std::remove(cache.c_str());
        }
    } files;
    const std::string& source = files.source;
    const std::string& cache = files.cache;
    FILE* f = std::fopen(cache.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ::chmod(cache.c_str(), 0600);
    for (int channels : {3, 4}) {
        const uint64_t n = read_lut_cache_size(cache.c_str(), source.c_str(), channels);
        if (n == 0 || n > 256) continue;
        std::vector<float> out(n * n * n * channels);
        read_lut_cache(cache.c_str(), source.c_str(), n, channels, out.data());
    }
    return 0;
}
