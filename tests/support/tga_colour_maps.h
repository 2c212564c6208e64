// The colour-mapped TGA files of tga_colour_maps.py (sound and hostile), written once per test process.
#pragma once

#include <string>

#include "tests/support/image_fixtures.h"

namespace image_tests {

// The path of one file that tga_colour_maps.py writes, e.g. "cmap_plain.tga" or "cmap_plain.expected".
inline std::string colour_map_file(const std::string& name) {
    static const fs::path dir = write_script_files("tga_colour_maps.py", "colour_maps");
    return (dir / name).string();
}

}  // namespace image_tests
