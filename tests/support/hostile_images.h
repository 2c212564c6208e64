// The hostile image files of hostile_images.py (bombs, truncated TIFFs), written once per test process.
#pragma once

#include <string>

#include "tests/support/image_fixtures.h"

namespace image_tests {

// The path of one file that hostile_images.py writes, e.g. "png_bomb.png".
inline std::string hostile_file(const std::string& name) {
    static const fs::path dir = [] {
        const fs::path d = temp_dir() / "hostile";
        fs::create_directories(d);
        EXPECT_EQ(run(TINTARA_PYTHON " " TINTARA_SOURCE_DIR "/tests/support/hostile_images.py '" +
                      d.string() + "'"),
                  0)
            << "hostile_images.py";
        return d;
    }();
    return (dir / name).string();
}

}  // namespace image_tests
