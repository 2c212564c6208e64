// Fuzzes the .cube grammar (probe and full parse) and the LUT object's two file readers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kwel/color/cube_parser.h"
#include "kwel/color/lut.h"

namespace {

// One scratch file per fuzzing process, for the readers that take a path.
const std::string& scratch_path() {
    static const std::string path = [] {
        std::string p = "/tmp/cube_fuzz_XXXXXX";
        const int fd = mkstemp(p.data());
        if (fd >= 0) close(fd);
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kwel::color::cube_data probe, full;
    const bool probed = kwel::color::parse_cube(text, probe, true);
    if (kwel::color::parse_cube(text, full)) {
        if (!probed || probe.kind != full.kind || probe.size != full.size) std::abort();
        if (full.values.size() != kwel::color::cube_entry_count(full.kind, full.size) * 3) std::abort();
    }
    const int fd = ::open(scratch_path().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written) return 0;
    kwel::color::lut stream, mapped;
    const bool a = stream.load_slow(scratch_path(), false);
    const bool b = mapped.load_mmap(scratch_path(), false);
    if (a != b || stream.table != mapped.table) std::abort();
    if (a) {
        std::uint8_t r, g, bl;
        stream.get_mapping_8_q(255, 0, 128, r, g, bl);
        stream.get_mapping_8(255, 251, 1, r, g, bl);
        stream.get_mapping_8_3d(255, 254, 0, r, g, bl);
    }
    return 0;
}
