// The image fixtures' cache folder: a failed script run is never cached, and a folder that lacks files is
// built again.
#include "tests/support/image_fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace image_tests;

// The script fails part way, as it does without OpenImageIO: the PNG fixtures are written, the others not.
// Its folder is not put in place. A half-filled folder that is in place (as older runs left one) is
// replaced by the next run that succeeds, and later runs use that.
TEST(image_fixture_cache, failed_run_is_not_cached_and_a_folder_lacking_files_is_rebuilt) {
    const fs::path base = temp_dir() / "fixture_cache";
    const fs::path no_oiio = base / "no_oiio";
    fs::create_directories(no_oiio);
    write_bytes(no_oiio / "OpenImageIO.py", "raise ImportError('OpenImageIO is missing')\n");
    const fs::path dir = base / "fixtures";

    const fs::path failed =
        build_fixture_dir(dir, base / "failed", "PYTHONPATH='" + no_oiio.string() + "' " + fixture_script());
    EXPECT_EQ(failed, base / "failed");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::is_regular_file(failed / "png_rgb8.png"));
    EXPECT_FALSE(fs::exists(failed / "oiio_exr.exr"));
    EXPECT_FALSE(fixtures_complete(failed));

    fs::rename(failed, dir);  // in place, half filled
    EXPECT_EQ(build_fixture_dir(dir, base / "second", fixture_script()), dir);
    EXPECT_TRUE(fixtures_complete(dir));
    EXPECT_TRUE(fs::is_regular_file(dir / "oiio_exr.exr"));
    EXPECT_FALSE(fs::exists(base / "second"));

    fs::remove(dir / "oiio_tiff16.tif");
    EXPECT_FALSE(fixtures_complete(dir));
    EXPECT_EQ(build_fixture_dir(dir, base / "third", fixture_script()), dir);
    EXPECT_TRUE(fixtures_complete(dir));

    // A whole folder is used as it is: the script does not run (it would fail here).
    EXPECT_EQ(build_fixture_dir(dir, base / "fourth", "false"), dir);
    EXPECT_FALSE(fs::exists(base / "fourth"));
}

}  // namespace
