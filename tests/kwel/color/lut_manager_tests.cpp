// The LUT manager: folder fixture (sorting, case, sub-folders, refused files), reloads, active index,
// preview.
#include <gtest/gtest.h>

#include <filesystem>

#include "color_test_support.h"
#include "kwel/color/lut_cache_file.h"
#include "kwel/color/lut_manager.h"

namespace {

using kwel::color::lut_manager;

class lut_manager_folder : public testing::Test {
protected:
    void SetUp() override {
        lut_manager::instance().clear();
        const auto grey = [](int, int, int) { return std::array<float, 3>{0.5f, 0.5f, 0.5f}; };
        color_tests::write_text(dir.file("b.cube"), color_tests::cube_text(2, grey));
        color_tests::write_text(dir.file("A.CUBE"), color_tests::cube_text(3, grey));
        color_tests::write_text(dir.file("c.txt"), color_tests::cube_text(2, grey));
        color_tests::write_text(dir.file("nosize.cube"), "TITLE \"x\"\n0 0 0\n");
        std::filesystem::create_directory(dir.file("sub.cube"));
        color_tests::write_text(dir.file("sub.cube/d.cube"), color_tests::cube_text(2, grey));
    }
    void TearDown() override {
        for (const char* name : {"b.cube", "A.CUBE", "nosize.cube"})
            std::filesystem::remove(kwel::color::lut_cache_filename(dir.file(name)));
        lut_manager::instance().clear();
    }
    color_tests::temp_folder dir;
};

TEST_F(lut_manager_folder, loads_cube_files_of_the_folder_sorted_by_path) {
    auto& m = lut_manager::instance();
    m.load_all(dir.path());
    ASSERT_NE(m.get_lut(0), nullptr);
    ASSERT_NE(m.get_lut(2), nullptr);
    EXPECT_EQ(m.get_lut(3), nullptr);
    EXPECT_EQ(m.get_lut(-1), nullptr);
    EXPECT_TRUE(m.get_lut(0)->path.ends_with("A.CUBE"));  // upper case sorts first
    EXPECT_EQ(m.get_lut(0)->size, 3u);
    EXPECT_TRUE(m.get_lut(1)->path.ends_with("b.cube"));
    EXPECT_TRUE(m.get_lut(2)->path.ends_with("nosize.cube"));
    EXPECT_EQ(m.get_lut(2)->size, 0u);  // kept as an empty entry; its look-ups report false
    std::uint8_t r = 0, g = 0, b = 0;
    EXPECT_FALSE(m.get_lut(2)->get_mapping_8_q(1, 2, 3, r, g, b));
}

TEST_F(lut_manager_folder, same_folder_loads_once_until_cleared_and_non_folders_change_nothing) {
    auto& m = lut_manager::instance();
    m.load_all(dir.path());
    const auto first = m.get_lut(0);
    m.load_all(dir.path());
    EXPECT_EQ(m.get_lut(0), first);  // not read again
    m.load_all(dir.file("b.cube"));  // not a folder
    EXPECT_EQ(m.get_lut(0), first);
    m.clear();
    EXPECT_EQ(m.get_lut(0), nullptr);
    m.load_all(dir.path());
    ASSERT_NE(m.get_lut(0), nullptr);
    EXPECT_NE(m.get_lut(0), first);
}

// A file whose size line is rejected (its number text is no number) gives no entry, and later indices do not
// shift; a file that merely fails to load (short, size out of range, no number after the keyword) still
// becomes an empty entry.
TEST(lut_manager_refusals, rejected_size_line_adds_no_entry) {
    auto& m = lut_manager::instance();
    m.clear();
    color_tests::temp_folder dir;
    const auto grey = [](int, int, int) { return std::array<float, 3>{0.5f, 0.5f, 0.5f}; };
    color_tests::write_text(dir.file("a.cube"), color_tests::cube_text(2, grey));
    color_tests::write_text(dir.file("b.cube"),
                            "LUT_3D_SIZE 2 # two\n" + color_tests::cube_text(2, grey, ""));
    color_tests::write_text(dir.file("c.cube"), "LUT_3D_SIZE 2\n0 0 0\n");
    m.load_all(dir.path());
    ASSERT_NE(m.get_lut(1), nullptr);
    EXPECT_EQ(m.get_lut(2), nullptr);
    EXPECT_TRUE(m.get_lut(0)->path.ends_with("a.cube"));
    EXPECT_EQ(m.get_lut(0)->size, 2u);
    EXPECT_TRUE(m.get_lut(1)->path.ends_with("c.cube"));
    EXPECT_EQ(m.get_lut(1)->size, 0u);

    // One file at a time: rejected size lines append nothing, other refusals an empty entry each.
    const std::pair<const char*, int> files[] = {
        {"LUT_3D_SIZE 2x\n", -1}, {"LUT_3D_SIZE 99999999999999999999\n", -1},
        {"LUT_3D_SIZE 257\n", 2}, {"LUT_3D_SIZE\n0 0 0\n", 3},
        {"LUT_3D_SIZE 0\n", 4},
    };
    for (const auto& [text, index] : files) {
        color_tests::write_text(dir.file("d.cube"), text);
        EXPECT_EQ(m.load(dir.file("d.cube"), false), index) << text;
    }
    ASSERT_NE(m.get_lut(4), nullptr);
    EXPECT_EQ(m.get_lut(4)->size, 0u);
    EXPECT_EQ(m.get_lut(5), nullptr);
    for (const char* name : {"a.cube", "b.cube", "c.cube", "d.cube"})
        std::filesystem::remove(kwel::color::lut_cache_filename(dir.file(name)));
    m.clear();
}

TEST(lut_manager_active, none_at_start_and_only_valid_indices) {
    auto& m = lut_manager::instance();
    m.clear();
    EXPECT_EQ(m.get_active_lut(), nullptr);
    EXPECT_TRUE(m.set_active(-1));
    EXPECT_FALSE(m.set_active(0));
}

TEST(lut_manager_preview, positions_scale_by_width_and_stay_inside) {
    auto& m = lut_manager::instance();
    m.store_preview(160, 120, 320, 240, 1, 2, 3);
    std::uint8_t r = 0, g = 0, b = 0;
    m.fetch_preview(160, 120, 320, 240, r, g, b);
    EXPECT_EQ(r + g * 10 + b * 100, 321);
    // A tall image reaches below the preview; those writes are dropped, reads leave the outputs alone.
    for (std::uint32_t y = 0; y < 2000; y += 7) m.store_preview(100, y, 400, 2000, 9, 9, 9);
    m.store_preview(0, 0, 0, 0, 9, 9, 9);
    m.store_preview(4000, 0, 320, 240, 9, 9, 9);
    r = 42;
    m.fetch_preview(0, 1000, 320, 240, r, g, b);
    EXPECT_EQ(r, 42);
    m.fetch_preview(100, 7 * 20, 400, 2000, r, g, b);  // scaled (80, 112): written above
    EXPECT_EQ(r, 9);
}

}  // namespace
