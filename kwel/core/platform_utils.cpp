// Platform utilities on Linux: environment, /proc/self/exe, gethostname, strftime and Boost's UUID and
// unique-path generators.
#include "kwel/core/platform_utils.h"

#include <time.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "kwel/fs/fs.h"
#include "kwel/fs/safe_file.h"

namespace kwel::core::utils {
namespace {

// Answers questions about the machine and the clock through the C library, /proc and Boost, and
// mostly turns a failed query into an empty string or -1. The local date texts all pass through
// format_local, while timepoint_to_string works in UTC, so the two can name different days for the
// same instant. new_guid shares one generator between threads behind a mutex. human_size writes
// into the string ring, so its text must be used or copied at once.
constexpr std::size_t k_max_read_file_bytes = 256u << 20;

std::string format_local(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // localtime_r fills the caller's own tm, whereas localtime would share one static result
    // between threads.
    localtime_r(&seconds, &local);
    char buffer[64] = {};
    // strftime gives 0 when the text and its NUL do not fit the 64 bytes, so a format that expands
    // too far yields an empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::string format_now(const char* format) {
    return format_local(std::chrono::system_clock::now(), format);
}

}  // namespace

std::string get_home_dir() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::string get_desktop_dir() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) + "/Desktop" : "";
}

std::string get_executable_dir() {
    char buffer[1024];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path silently and adds no NUL, so a completely full buffer counts as a
    // cut path, and the string is built from exactly n bytes.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return "";
    return kwel::fs::parent_path(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string get_machine_name() {
    char buffer[256] = {};
    if (::gethostname(buffer, 255) != 0) return "";
    // gethostname may leave a cut name without a terminator, so the last byte is reserved for one.
    buffer[255] = '\0';
    return buffer;
}

const char* human_size(uint64_t bytes) {
    if (bytes <= 1024) return string_utils::string_fmt("%.02lf %s", static_cast<double>(bytes), "B");
    if (bytes < (1ull << 20)) return string_utils::string_fmt("%.02lf %s", bytes / 1024.0, "KB");
    // The shift leaves whole units of the next smaller size and the division restores the
    // fraction: 1572864 >> 10 is 1536, and 1536 / 1024.0 prints as "1.50 MB".
    if (bytes < (1ull << 30)) return string_utils::string_fmt("%.02lf %s", (bytes >> 10) / 1024.0, "MB");
    if (bytes < (1ull << 40)) return string_utils::string_fmt("%.02lf %s", (bytes >> 20) / 1024.0, "GB");
    return string_utils::string_fmt("%.02lf %s", (bytes >> 30) / 1024.0, "TB");
}

std::string get_timestamp() {
    return format_now("%Y-%m-%d");
}
std::string get_year_str() {
    return format_now("%Y");
}
std::string get_future_timestamp(int days) {
    // Moves by spans of 24 hours from the present moment; a negative count goes back in time.
    return format_local(std::chrono::system_clock::now() + std::chrono::hours(24) * days, "%Y-%m-%d");
}
std::string get_past_timestamp(int days) {
    return format_local(std::chrono::system_clock::now() - std::chrono::hours(24) * days, "%Y-%m-%d");
}
std::string get_timestamp_with_time() {
    return format_now("%Y-%m-%d-%H%M%S");
}
std::string get_timestamp_only_time() {
    return format_now("%H:%M:%S");
}
std::string get_timestamp_only_time_no_colon() {
    return format_now("%H%M%S");
}

std::chrono::system_clock::time_point string_to_timepoint(const std::string& text) {
    std::tm calendar{};
    std::istringstream in(text);
    in >> std::get_time(&calendar, "%Y-%m-%d");
    calendar.tm_isdst = 0;
    return std::chrono::system_clock::from_time_t(std::mktime(&calendar));
}

std::string timepoint_to_string(std::chrono::system_clock::time_point time, const std::string& format) {
    // Rounding down, not towards zero, keeps the milliseconds from going negative before 1970:
    // -250 ms becomes second -1 plus 750 ms, printed as "23:59:59.750".
    const auto whole = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(whole);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::ostringstream out;
    if (format == "%H:%M:%S.%f") {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - whole).count();
        out << std::put_time(&utc, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << millis;
    } else {
        out << std::put_time(&utc, format.c_str());
    }
    return out.str();
}

double get_wall_clock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<double>(static_cast<uint64_t>(now.tv_sec) * 1000000000ull + now.tv_nsec) / 1e9;
}

bool init_clock() {
    return true;
}

std::string new_guid() {
    static boost::uuids::random_generator generator;  // shared by every thread, one draw at a time
    static std::mutex mutex;
    boost::uuids::uuid id;
    {
        std::lock_guard lock(mutex);
        id = generator();
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4 dashes
        // fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[id.data[i] >> 4];
        text += hex[id.data[i] & 15];
    }
    return text;
}

std::string temp_filename() {
    const auto folder = boost::filesystem::temp_directory_path().string();
    // unique_path replaces each % with a random hexadecimal digit.
    return kwel::fs::combine(folder, boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%").string());
}

int64_t read_file(const char* path, std::vector<uint8_t>& data) {
    std::string bytes, error;
    // The null test comes first, so a null path never reaches read_regular_file and is logged as
    // "(null)".
    if (!path || !kwel::fs::read_regular_file(path, bytes, {k_max_read_file_bytes}, &error)) {
        log()->error("read_file: cannot read \"{}\": {}", path ? path : "(null)", path ? error : "no path");
        return -1;
    }
    data.insert(data.begin(), bytes.begin(), bytes.end());
    // Counts the file's bytes only: a 4-byte file read into a vector of 10 returns 4, although the
    // vector now holds 14.
    return static_cast<int64_t>(bytes.size());
}

}  // namespace kwel::core::utils
