// Tests of the platform utilities: folders with and without HOME, sizes, dates, identifiers, scratch
// names and whole-file reads (including files that cannot be read).
#include "kwel/core/platform_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "tests/support/log_capture.h"

namespace u = kwel::core::utils;
namespace stdfs = std::filesystem;

namespace {

// Sets or unsets HOME for the lifetime of the object.
class ScopedHome {
public:
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate the pointer getenv returned. m_had keeps an unset HOME apart from an empty one.
    explicit ScopedHome(const char* value) {
        const char* old = std::getenv("HOME");
        m_had = old != nullptr;
        if (old) m_saved = old;
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
    }
    // Puts HOME back as it was, including unset, so that later tests in the same process see the
    // original environment.
    ~ScopedHome() {
        if (m_had)
            ::setenv("HOME", m_saved.c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    bool m_had = false;
    std::string m_saved;
};

// Builds a path only and creates nothing. An unset or empty TEST_TMPDIR falls back to /tmp, and
// the process id keeps test runs side by side from sharing a file.
std::string scratch_file(const std::string& name) {
    const char* tmp = std::getenv("TEST_TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "_" + std::to_string(::getpid());
}

}  // namespace

TEST(PlatformUtils, HomeAndDesktopFolders) {
    {
        ScopedHome home("/home/someone");
        EXPECT_EQ(u::get_home_dir(), "/home/someone");
        EXPECT_EQ(u::get_desktop_dir(), "/home/someone/Desktop");
    }
    ScopedHome unset(nullptr);
    EXPECT_EQ(u::get_home_dir(), "");
    // Without a home the desktop folder is empty too, not a bare "/Desktop".
    EXPECT_EQ(u::get_desktop_dir(), "");
}

TEST(PlatformUtils, ExecutableFolderAndMachineName) {
    const auto exe = stdfs::read_symlink("/proc/self/exe");
    EXPECT_EQ(u::get_executable_dir(), exe.parent_path().string());
    char host[256] = {};
    // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
    // cut short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(u::get_machine_name(), host);
}

TEST(PlatformUtils, HumanSize) {
    // Only sizes above 1024 leave the B unit: 1024 stays "1024.00 B", while 1025 / 1024 = 1.00098
    // prints as "1.00 KB". The step to MB differs, as exactly 2^20 is already "1.00 MB" and not
    // "1024.00 KB".
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0.00 B"},           {1024, "1024.00 B"},     {1025, "1.00 KB"},
                 {1536, "1.50 KB"},       {1ull << 20, "1.00 MB"}, {(1ull << 20) + 1023, "1.00 MB"},
                 {1ull << 30, "1.00 GB"}, {1ull << 40, "1.00 TB"}, {5ull << 40, "5.00 TB"}};
    for (const auto& c : cases) EXPECT_STREQ(u::human_size(c.bytes), c.text) << c.bytes;
}

TEST(PlatformUtils, DateTexts) {
    const std::regex date("\\d{4}-\\d{2}-\\d{2}");
    EXPECT_TRUE(std::regex_match(u::get_timestamp(), date));
    EXPECT_EQ(u::get_future_timestamp(0), u::get_timestamp());  // same day (barring midnight)
    EXPECT_EQ(u::get_past_timestamp(0), u::get_timestamp());
    // Zero-padded year-month-day texts sort in date order, so comparing the strings compares the
    // days.
    EXPECT_LT(u::get_past_timestamp(1), u::get_timestamp());
    EXPECT_GT(u::get_future_timestamp(1), u::get_timestamp());
    EXPECT_EQ(u::get_year_str(), u::get_timestamp().substr(0, 4));
    // Only the shape is checked for texts with a time, since the clock may move on between two
    // calls.
    EXPECT_TRUE(std::regex_match(u::get_timestamp_with_time(), std::regex("\\d{4}-\\d{2}-\\d{2}-\\d{6}")));
    EXPECT_TRUE(std::regex_match(u::get_timestamp_only_time(), std::regex("\\d{2}:\\d{2}:\\d{2}")));
    EXPECT_TRUE(std::regex_match(u::get_timestamp_only_time_no_colon(), std::regex("\\d{6}")));
}

TEST(PlatformUtils, TimePointTexts) {
    using namespace std::chrono;
    // 90061 seconds are one day, one hour, one minute and one second, which is 01:01:01 on 2
    // January 1970 in UTC. The 5 ms must come out of %f padded to three digits, as 005.
    const auto tp = system_clock::from_time_t(86400 + 3600 + 61) + milliseconds(5);
    EXPECT_EQ(u::timepoint_to_string(tp, "%H:%M:%S.%f"), "01:01:01.005");
    EXPECT_EQ(u::timepoint_to_string(tp, "%Y-%m-%d %H:%M:%S"), "1970-01-02 01:01:01");
    // A leap day, read back in local time. tm_year counts from 1900 and tm_mon from 0, so 124 and
    // 1 mean February 2024.
    const auto parsed = u::string_to_timepoint("2024-02-29");
    const std::time_t t = system_clock::to_time_t(parsed);
    std::tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_year, 124);
    EXPECT_EQ(local.tm_mon, 1);
    EXPECT_EQ(local.tm_mday, 29);
}

TEST(PlatformUtils, WallClockAdvances) {
    EXPECT_TRUE(u::init_clock());
    const double a = u::get_wall_clock();
    const double b = u::get_wall_clock();
    EXPECT_GT(a, 0.0);
    // Two readings close together may be equal, so only going backwards is a failure.
    EXPECT_GE(b, a);
}

TEST(PlatformUtils, GuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = u::new_guid();
        ASSERT_EQ(id.size(), 36u);
        // The third group must begin with the version digit 4. The fourth begins with 8, 9, a or
        // b, the hex digits whose top two bits are 10, which mark the standard variant.
        EXPECT_TRUE(std::regex_match(
            id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated identifier would make it smaller than 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(PlatformUtils, TempFilenameIsAFreshNameInTheTempFolder) {
    const std::string a = u::temp_filename(), b = u::temp_filename();
    EXPECT_NE(a, b);
    EXPECT_EQ(stdfs::path(a).parent_path(), stdfs::temp_directory_path());
    EXPECT_TRUE(std::regex_match(stdfs::path(a).filename().string(),
                                 std::regex("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}")));
    // Only a name is handed out; creating the file is left to the caller.
    EXPECT_FALSE(stdfs::exists(a));
}

TEST(PlatformUtils, ReadFileInsertsBeforeExistingBytes) {
    const std::string path = scratch_file("read_file");
    // The explicit length 5 keeps the zero byte and the b after it in the string. The unnamed
    // stream is closed at the end of the statement, so the bytes are in the file before it is
    // read.
    std::ofstream(path, std::ios::binary) << std::string("a \n\0b", 5);
    std::vector<uint8_t> data = {'X', 'Y'};
    // The result counts the bytes read from the file, not the 7 the vector then holds.
    EXPECT_EQ(u::read_file(path.c_str(), data), 5);
    EXPECT_EQ(data, (std::vector<uint8_t>{'a', ' ', '\n', 0, 'b', 'X', 'Y'}));
    stdfs::remove(path);
}

TEST(PlatformUtils, ReadFileOfAnUnreadablePathReturnsMinusOneAndKeepsTheVector) {
    LogCapture log;
    // Three different failures: a missing file, a folder, and a device that never reaches an end,
    // so reading until end of file would not stop.
    for (const char* path : {"/no/such/file", "/proc/self", "/dev/zero"}) {
        std::vector<uint8_t> data = {1, 2, 3};
        EXPECT_EQ(u::read_file(path, data), -1) << path;
        EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3})) << path;
    }
    // One error line for each of the three paths.
    EXPECT_EQ(log.count_level("error"), 3u);
}
