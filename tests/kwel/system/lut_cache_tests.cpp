// Tests of the LUT cache file: its name, the edge table of the two readers, invalidation by the source's
// modification time, the private atomic write and the refusal of a planted symbolic link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "kwel/fs/fs.h"
#include "kwel/system/lut_cache.h"
#include "runtime_test_support.h"

namespace {

using namespace kwel::system;
namespace fs = std::filesystem;

// Fixture that gives each test a small source file and the cache name derived from its path. The
// cache lies under /tmp, so it is removed by name in TearDown.
class LutCache : public testing::Test {
protected:
    void SetUp() override {
        m_log = std::make_unique<LogCapture>();
        dir = test_folder();
        source = write_text(dir + "/grade.cube", "LUT_3D_SIZE 2\n");
        cache = get_lut_cache_filename(source.c_str());
    }
    // Some tests end without a cache or with a symbolic link at its name. The error_code overload
    // keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        std::error_code ec;
        fs::remove(cache, ec);
        m_log.reset();
    }

    // A cache of n points with `channels` floats per entry, counting up.
    void write_cache(uint64_t n, int channels) {
        // Each value equals its own index, so a shifted or swapped entry shows up on reading. The
        // largest index used is 1,048,575 (64 * 64 * 64 * 4 - 1), which a float still holds
        // exactly, so the tests can compare with equality.
        std::vector<float> entries(n * n * n * channels);
        for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = float(i);
        create_lut_cache(cache.c_str(), source.c_str(), n, channels, entries.data());
    }

    std::unique_ptr<LogCapture> m_log;
    std::string dir, source, cache;
};

TEST_F(LutCache, NameIsAStableHashOfThePathUnderTmp) {
    EXPECT_EQ(cache, get_lut_cache_filename(source.c_str()));
    EXPECT_NE(cache, get_lut_cache_filename((source + "x").c_str()));
    ASSERT_EQ(cache.rfind("/tmp/", 0), 0u);
    // Drops the 5 characters of "/tmp/" in front and the 6 of ".cache" behind, which leaves the
    // number in between.
    const std::string digits = cache.substr(5, cache.size() - 5 - 6);
    EXPECT_EQ(cache.substr(cache.size() - 6), ".cache");
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(digits[0], '0');
}

TEST_F(LutCache, SixtyFourPointsFourChannelsIsReadBackExactly) {
    write_cache(64, 4);
    // A 16-byte header plus 64 * 64 * 64 entries of 4 floats: 16 + 262,144 * 16 = 4,194,320 bytes.
    EXPECT_EQ(fs::file_size(cache), 4194320u);
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the cache is private to the user";
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 4), 64u);
    // Filled with -1, a value write_cache never produces, so an entry that the reader leaves
    // untouched fails the comparison.
    std::vector<float> back(64 * 64 * 64 * 4, -1.0f);
    ASSERT_TRUE(read_lut_cache(cache.c_str(), source.c_str(), 64, 4, back.data()));
    // Samples 256 of the million floats. The stride leaves remainder 3 when divided by 4, so
    // successive samples move through all four channels.
    for (std::size_t i = 0; i < back.size(); i += 4099) ASSERT_EQ(back[i], float(i));
    EXPECT_EQ(back.back(), float(back.size() - 1));
}

TEST_F(LutCache, ChannelCountThatDoesNotMatchTheLengthIsRefused) {
    write_cache(64, 4);
    // The size is worked out from the file length: 4,194,304 bytes of entries / 12 bytes = 349,525
    // entries, whose cube root is about 70.4. The answer looks plausible, and it is the full read
    // below that has to refuse it, because 70 points of 3 channels need 4,116,000 bytes and not
    // 4,194,304.
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 3), 70u);  // cube root of 349,525
    std::vector<float> back(70 * 70 * 70 * 3);
    EXPECT_FALSE(read_lut_cache(cache.c_str(), source.c_str(), 70, 3, back.data()));
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 0), 0u)
        << "no division by a zero channel count";
}

TEST_F(LutCache, RejectionsTable) {
    struct row {
        const char* name;
        std::function<void(const std::string&)> plant;
        const char* message;  // the debug line of both readers, "" for none
    };
    // Builds the 16-byte header by hand: magic at byte 0, version at byte 4 and the source's
    // modification time at byte 8.
    const auto header = [](const char* magic, uint32_t version, int64_t time) {
        std::string h(16, '\0');
        std::memcpy(h.data(), magic, 4);
        std::memcpy(h.data() + 4, &version, 4);
        std::memcpy(h.data() + 8, &time, 8);
        return h;
    };
    const int64_t now = kwel::fs::last_write_time(source);
    // 128 bytes, exactly the entries of a 2-point, 4-channel table. The length therefore fits what
    // is asked for, and only the altered header field can cause the refusal.
    const std::string entries(8 * 4 * 4, '\0');
    const std::vector<row> rows = {
        {"header only", [&](const std::string& p) { write_text(p, header("QVTR", 1, now)); }, ""},
        {"bad magic", [&](const std::string& p) { write_text(p, header("QVTX", 1, now) + entries); },
         "invalid magic (legacy or corrupt cache)"},
        {"old version", [&](const std::string& p) { write_text(p, header("QVTR", 2, now) + entries); },
         "version mismatch"},
        {"source modified",
         [&](const std::string& p) { write_text(p, header("QVTR", 1, now - 5) + entries); },
         "cache invalidated (source modified)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The planted file is then set to mode 0600, the mode of a cache made by create_lut_cache,
        // so its permissions cannot be the reason for the refusal.
        r.plant(cache);
        ::chmod(cache.c_str(), 0600);
        // The log is shared by all rows, so the silent row compares against this earlier count.
        // The other rows can expect exactly 1, since no two of them share a message.
        const int before = m_log->count_containing("read_lut_cache");
        EXPECT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 4), 0u);
        float out[32];
        EXPECT_FALSE(read_lut_cache(cache.c_str(), source.c_str(), 2, 4, out));
        if (*r.message) {
            EXPECT_EQ(m_log->count(std::string("debug read_lut_cache_size: ") + r.message), 1);
            EXPECT_EQ(m_log->count(std::string("debug read_lut_cache: ") + r.message), 1);
        } else {
            EXPECT_EQ(m_log->count_containing("read_lut_cache"), before);
        }
        EXPECT_TRUE(fs::exists(cache)) << "a rejected cache stays in place";
        fs::remove(cache);
    }
}

TEST_F(LutCache, TouchingTheSourceInvalidatesTheCache) {
    write_cache(2, 4);
    ASSERT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 4), 2u);
    // Moves the time explicitly by 10 seconds. Rewriting the file could land on the same time
    // stamp if the file system's clock is coarse.
    fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(10));
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 4), 0u);
    EXPECT_EQ(m_log->count("debug read_lut_cache_size: cache invalidated (source modified)"), 1);
}

TEST_F(LutCache, PlantedSymbolicLinkIsNeitherReadNorFollowedOnWrite) {
    // A valid cache elsewhere, reached through a link planted at the cache's name.
    const std::string elsewhere = dir + "/elsewhere.cache";
    // The file is first written in the normal way, so its content and source time are valid and
    // the link alone explains why it is not read.
    write_cache(2, 4);
    // Copied, not renamed: the cache lives in the temporary folder, which may be another file system.
    fs::copy_file(cache, elsewhere);
    fs::remove(cache);
    fs::create_symlink(elsewhere, cache);
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 4), 0u);
    float out[32];
    EXPECT_FALSE(read_lut_cache(cache.c_str(), source.c_str(), 2, 4, out));
    // Writing replaces the link itself; the file it pointed to is untouched.
    const auto before = fs::file_size(elsewhere);
    // Three points instead of two, so a write through the link would show: the file elsewhere
    // would grow from 16 + 128 = 144 bytes to 16 + 432 = 448.
    const std::vector<float> three(27 * 4, 0.5f);
    create_lut_cache(cache.c_str(), source.c_str(), 3, 4, three.data());
    EXPECT_FALSE(fs::is_symlink(cache));
    EXPECT_EQ(fs::file_size(elsewhere), before);
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 4), 3u);
}

TEST_F(LutCache, MissingSourceMeansNoCache) {
    write_cache(2, 4);
    // The cache itself is still intact here; without the source there is no modification time to
    // check it against. The second half covers the writer, which must not leave a file for a
    // source that does not exist.
    fs::remove(source);
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), source.c_str(), 4), 0u);
    const std::string other = get_lut_cache_filename((dir + "/missing.cube").c_str());
    const std::vector<float> e(32, 0.0f);
    create_lut_cache(other.c_str(), (dir + "/missing.cube").c_str(), 2, 4, e.data());
    EXPECT_FALSE(fs::exists(other));
}

}  // namespace
