// The LUT cache file: name, byte layout, refusals (symbolic link, other owner, stale, bad header), atomic
// writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "color_test_support.h"
#include "kwel/color/lut.h"
#include "kwel/color/lut_cache_file.h"
#include "kwel/color/lut_manager.h"
#include "kwel/fs/fs.h"

namespace {

using namespace kwel::color;
namespace fs = std::filesystem;

// Checks the cache file at two levels: the functions that write and read its bytes, and the lut
// object that uses them while loading. A file is a 16-byte header, made of magic, version and time
// stamp, followed by raw floats. The reader gets the expected stamp from its caller and reports a
// status, filling the output only on ok. This helper builds headers, right or wrong, for
// comparison and for forged files. Tests through the lut object use the cache path derived from
// the source path, which lies outside their own folder, so those that expect a cache delete it
// before and after.
std::string header(const char* magic, std::uint32_t version, std::int64_t time) {
    std::string h(16, '\0');
    std::memcpy(h.data(), magic, 4);
    std::memcpy(h.data() + 4, &version, 4);
    std::memcpy(h.data() + 8, &time, 8);
    return h;
}

TEST(lut_cache_name, tmp_folder_decimal_hash_and_extension) {
    const auto name = lut_cache_filename("/some/where/a.cube");
    ASSERT_TRUE(name.starts_with("/tmp/"));
    ASSERT_TRUE(name.ends_with(".cache"));
    // 5 is the length of "/tmp/" and 11 adds the 6 of ".cache", so just the hash is left. The two
    // assertions above make sure that the name is long enough.
    const auto digits = name.substr(5, name.size() - 11);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(digits[0], '0');
    EXPECT_EQ(name, lut_cache_filename("/some/where/a.cube"));
    EXPECT_NE(name, lut_cache_filename("/some/where/b.cube"));
    // Both functions must agree, because the manager's name is used further down to find files
    // that the lut object wrote.
    EXPECT_EQ(lut_manager::get_cache_filename("/x"), lut_cache_filename("/x"));
}

TEST(lut_cache_layout, header_then_little_endian_floats_at_mode_0600) {
    color_tests::temp_folder dir;
    const auto path = dir.file("c.cache");
    const float entries[3] = {0.25f, -1.0f, 2.0f};
    // The eight bytes of this stamp all differ, so swapped or cut-off bytes show. On a
    // little-endian machine they lie in the file as 08 07 06 05 04 03 02 01.
    ASSERT_TRUE(write_lut_cache_file(path, 0x0102030405060708LL, entries, 3));
    const auto bytes = color_tests::read_text(path);
    std::string expected = header("QVTR", 1, 0x0102030405060708LL);
    expected.append(reinterpret_cast<const char*>(entries), sizeof entries);
    EXPECT_EQ(bytes, expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so these must be clear
    // too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    lut_cache_contents read;
    ASSERT_EQ(read_lut_cache_file(path, 0x0102030405060708LL, read), lut_cache_status::ok);
    EXPECT_EQ(read.entries, std::vector<float>(entries, entries + 3));
}

TEST(lut_cache_layout, checks_in_order_and_leaves_output_alone) {
    color_tests::temp_folder dir;
    const auto path = dir.file("c.cache");
    const std::string four_floats(16, '\0');
    // The reader is asked for stamp 5. The row with a wrong magic, version 2 and stamp 6 must
    // report bad_magic, which shows that the magic is checked before the other two.
    const struct {
        std::string bytes;
        lut_cache_status status;
    } cases[] = {
        {header("QVTR", 1, 5), lut_cache_status::too_short},  // exactly 16 bytes
        {header("QVTX", 1, 5) + four_floats, lut_cache_status::bad_magic},
        {header("QVTX", 2, 6) + four_floats, lut_cache_status::bad_magic},
        {header("QVTR", 2, 5) + four_floats, lut_cache_status::bad_version},
        {header("QVTR", 1, 6) + four_floats, lut_cache_status::stale},
        {header("QVTR", 1, 5) + four_floats, lut_cache_status::ok},
        {header("QVTR", 1, 5) + std::string("\0?", 2), lut_cache_status::ok},  // no whole float
    };
    for (const auto& c : cases) {
        color_tests::write_text(path, c.bytes);
        lut_cache_contents out;
        // Stands for a table that the caller already holds; a refusal must neither clear nor
        // resize it.
        out.entries = {42.0f};
        EXPECT_EQ(read_lut_cache_file(path, 5, out), c.status) << to_string(c.status);
        if (c.status != lut_cache_status::ok) {
            EXPECT_EQ(out.entries, std::vector<float>{42.0f});
        } else {
            // The division rounds down: 16 bytes after the header make 4 floats, 2 bytes make
            // none. The second file still counts as ok, being longer than its header.
            EXPECT_EQ(out.entries.size(), (c.bytes.size() - 16) / sizeof(float));
            lut_cache_contents fresh;  // no storage yet: where no float is whole, nothing is copied
            EXPECT_EQ(read_lut_cache_file(path, 5, fresh), c.status);
            EXPECT_EQ(fresh.entries, out.entries);
        }
    }
}

TEST(lut_cache_layout, lattice_size_is_the_integer_cube_root) {
    EXPECT_EQ(lut_cache_lattice_size(64 * 64 * 64 * 4, 4), 64u);
    // 1,048,576 / 3 rounds down to 349,525. 70 cubed is 343,000 and fits, 71 cubed is 357,911 and
    // does not.
    EXPECT_EQ(lut_cache_lattice_size(64 * 64 * 64 * 4, 3), 70u);  // cube root of 349,525
    EXPECT_EQ(lut_cache_lattice_size(26, 1), 2u);
    // An exact cube must give its root, where a floating-point cube root cut to an integer could
    // fall to 2.
    EXPECT_EQ(lut_cache_lattice_size(27, 1), 3u);
    // Zero floats per entry must be caught before the division.
    EXPECT_EQ(lut_cache_lattice_size(5, 0), 0u);
}

TEST(lut_cache_safety, planted_symbolic_link_is_refused_and_replaced_not_followed) {
    color_tests::temp_folder dir;
    const auto target = dir.file("victim");
    const auto link = dir.file("c.cache");
    // The target is a well-formed cache with the right stamp, so the refusal below can come only
    // from the link.
    const std::string valid = header("QVTR", 1, 5) + std::string(12, '\0');
    color_tests::write_text(target, valid);
    fs::create_symlink(target, link);
    lut_cache_contents out;
    EXPECT_EQ(read_lut_cache_file(link, 5, out), lut_cache_status::unreadable);

    const float e[3] = {1, 2, 3};
    // Opening this path for writing would follow the link and overwrite the target, so the link
    // itself has to be replaced.
    ASSERT_TRUE(write_lut_cache_file(link, 5, e, 3));
    EXPECT_EQ(color_tests::read_text(target), valid);  // the link's target is untouched
    EXPECT_FALSE(fs::is_symlink(link));
}

TEST(lut_cache_safety, file_of_another_user_is_refused) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    color_tests::temp_folder dir;
    const auto path = dir.file("c.cache");
    color_tests::write_text(path, header("QVTR", 1, 5) + std::string(12, '\0'));
    // The content and the stamp are valid, so the changed owner is what the reader must object to.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    lut_cache_contents out;
    EXPECT_EQ(read_lut_cache_file(path, 5, out), lut_cache_status::unreadable);
}

TEST(lut_cache_safety, failed_write_leaves_no_file_and_keeps_the_old_one) {
    color_tests::temp_folder dir;
    const auto path = dir.file("c.cache");
    const float e[3] = {1, 2, 3};
    ASSERT_TRUE(write_lut_cache_file(path, 5, e, 3));
    const auto before = color_tests::read_text(path);
    // A folder in place of the temporary file's parent: nothing can be written there.
    EXPECT_FALSE(write_lut_cache_file(dir.file("missing/c.cache"), 5, e, 3));
    EXPECT_EQ(color_tests::read_text(path), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);  // no temporary file left behind
}

// The LUT object writes the cache with three floats per entry and reads it back instead of the text.
TEST(lut_cache_object, written_after_a_complete_load_and_used_next_time) {
    color_tests::temp_folder dir;
    const auto source = dir.file("lut64.cube");
    color_tests::write_text(source, color_tests::cube_text(64, [](int r, int g, int b) {
                                return std::array<float, 3>{r / 63.0f, g / 63.0f, b / 63.0f};
                            }));
    const auto cache = lut_manager::get_cache_filename(source);
    // A cache left by an earlier run under the same path could otherwise be taken for the one
    // written here.
    std::filesystem::remove(cache);
    kwel::color::lut first;
    ASSERT_TRUE(first.load_slow(source, true));
    ASSERT_TRUE(fs::exists(cache));
    // 64 * 64 * 64 points of 12 bytes are 3,145,728, plus the 16-byte header.
    EXPECT_EQ(fs::file_size(cache), 3145744u);

    // Replace the text but keep its time stamp: the cache is used and gives the first table.
    const auto stamp = fs::last_write_time(source);
    color_tests::write_text(source, "not a cube any more");
    // Rewriting the text moved its stamp. With the old one back, loading this unparsable text can
    // succeed only through the cache.
    fs::last_write_time(source, stamp);
    kwel::color::lut second;
    ASSERT_TRUE(second.load_slow(source, true));
    EXPECT_EQ(second.size, 64u);
    EXPECT_EQ(second.table, first.table);

    // A changed time stamp makes the cache stale: the text is parsed (and refused) again.
    fs::last_write_time(source, stamp + std::chrono::seconds(10));
    kwel::color::lut third;
    EXPECT_FALSE(third.load_slow(source, true));
    // A refused load does not delete the stale cache, so the test has to.
    EXPECT_TRUE(fs::exists(cache));
    std::filesystem::remove(cache);
}

// A one-point lattice is a table like any other: cached after the load and read back from the cache.
TEST(lut_cache_object, one_point_lattice_round_trips) {
    color_tests::temp_folder dir;
    const auto source = dir.file("one.cube");
    color_tests::write_text(source, "LUT_3D_SIZE 1\n0.25 0.5 0.75\n");
    const auto cache = lut_manager::get_cache_filename(source);
    std::filesystem::remove(cache);
    kwel::color::lut first;
    ASSERT_TRUE(first.load_slow(source, true));
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_EQ(fs::file_size(cache), 16u + 12u);
    const auto stamp = fs::last_write_time(source);
    color_tests::write_text(source, "not a cube any more");
    fs::last_write_time(source, stamp);
    kwel::color::lut second;
    ASSERT_TRUE(second.load_slow(source, true));
    EXPECT_EQ(second.size, 1u);
    // The three values are exact in binary, so text, cache and table can be compared without a
    // tolerance.
    EXPECT_EQ(second.table, (std::vector<float>{0.25f, 0.5f, 0.75f}));
    std::filesystem::remove(cache);
}

TEST(lut_cache_object, short_file_writes_no_cache) {
    color_tests::temp_folder dir;
    const auto source = dir.file("short.cube");
    auto text = color_tests::cube_text(4, [](int, int, int) {
        return std::array<float, 3>{0.5f, 0.5f, 0.5f};
    });
    text.resize(text.rfind('\n', text.size() - 2) + 1);  // drop the last line
    color_tests::write_text(source, text);
    const auto cache = lut_manager::get_cache_filename(source);
    kwel::color::lut table;
    EXPECT_FALSE(table.load_slow(source, true));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(table.size, 0u);
    EXPECT_TRUE(table.table.empty());
}

}  // namespace
