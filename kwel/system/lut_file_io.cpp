// Safe reading of .cube source text: a bounded read of a regular file.
#include "kwel/system/lut_file_io.h"

#include "kwel/fs/safe_file.h"

namespace kwel::system {

bool read_cube_text(const std::string& path, std::string& out) {
    kwel::fs::read_limits limits;
    limits.max_bytes = cube_text_max_bytes;
    return kwel::fs::read_regular_file(path, out, limits);
}

}  // namespace kwel::system
