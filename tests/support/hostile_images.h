// The hostile image files of hostile_images.py (bombs, truncated TIFFs), written once per test process.
#pragma once

#include <string>

#include "tests/support/image_fixtures.h"

namespace image_tests {

// The path of one file that hostile_images.py writes, e.g. "png_bomb.png".
inline std::string hostile_file(const std::string& name) {
    static const fs::path dir = write_script_files("hostile_images.py", "hostile");
    return (dir / name).string();
}

}  // namespace image_tests
