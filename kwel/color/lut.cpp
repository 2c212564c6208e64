// The LUT object's readers: .cube text read whole or mapped, through the shared grammar and the cache.
#include "kwel/color/lut.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <optional>

#include "kwel/color/cube_parser.h"
#include "kwel/color/lut_cache_file.h"
#include "kwel/color/lut_manager.h"
#include "kwel/core/logger.h"
#include "kwel/fs/fs.h"
#include "kwel/fs/safe_file.h"

namespace kwel::color {

namespace {

// A 256-point lattice written with six decimals is about 450 MB of text.
constexpr std::size_t k_max_cube_bytes = std::size_t{1} << 30;

// The modification time ties a cache to its source: create_cache stores it and read_cache compares
// against it. A failure to get it becomes nullopt instead of an exception, which turns the cache
// off for that file in both directions while the text can still be loaded.
std::optional<std::int64_t> source_time(const std::string& path) {
    try {
        return fs::last_write_time(path);
    } catch (const std::exception& e) {
        core::log()->debug("Lut: no modification time of {}: {}", path, e.what());
        return std::nullopt;
    }
}

// A read-only mapping of a regular file, released on scope exit.
class mapped_file {
public:
    explicit mapped_file(const std::string& path) {
        // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps
        // a terminal from becoming the controlling one. Both kinds of file are then turned away by
        // the S_ISREG test.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0) return;
        struct stat st {};
        // Returning here leaves the descriptor open but m_data null, so opened() is true and
        // mapped() false; load_mmap uses that difference to choose its error message. Empty files
        // are stopped early because mmap refuses a length of zero.
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            static_cast<std::size_t>(st.st_size) > k_max_cube_bytes)
            return;
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (p == MAP_FAILED) return;
        m_data = static_cast<const char*>(p);
        m_size = static_cast<std::size_t>(st.st_size);
    }
    ~mapped_file() {
        if (m_data) ::munmap(const_cast<char*>(m_data), m_size);
        if (m_fd >= 0) ::close(m_fd);
    }
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    bool opened() const { return m_fd >= 0; }
    bool mapped() const { return m_data != nullptr; }
    // The view points straight into the mapping, so it must not outlive this object.
    std::string_view text() const { return {m_data, m_size}; }

private:
    int m_fd = -1;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
};

// The stream readers' debug lines for what the grammar meets; their size pass speaks as load_slow for
// both.
class stream_reader_log : public cube_parse_events {
public:
    explicit stream_reader_log(bool header_only) : m_header_only(header_only) {}

    // A declared size of 0 takes the same path as a missing size line. Otherwise the expected
    // float count is kept for data_ended to compare with: size 33 gives 33 x 33 x 33 x 3 = 107811.
    void size_found(cube_kind, std::uint64_t size, bool accepted) override {
        core::log()->debug("Lut::load_slow: lut size found {}", size);
        if (size == 0) return no_size_line();
        m_full_size = size * size * size * 3;
        if (accepted && !m_header_only)
            core::log()->debug("Lut::load_slow: allocating lut data {}", m_full_size);
    }
    void no_size_line() override {
        // From here on line_skipped and data_ended print nothing, so the abort line is the last
        // one this log writes about the file.
        m_no_size = true;
        core::log()->debug("Lut::load_slow: full size 0, abort");
    }
    void size_line_rejected() override { m_size_line_rejected = true; }
    void line_skipped(std::size_t, std::string_view line, int values) override {
        if (m_no_size) return;
        if (values < 0)
            core::log()->debug("Lut::load_slow: ignoring line: {}", line);
        else
            core::log()->debug("Lut::load_slow: Parsing error (got {} values): {}", values, line);
    }
    // A short load ends here; a complete one after its cache was written (log_complete).
    void data_ended(std::uint64_t entries, std::uint64_t) override {
        // Entries are counted in RGB triples, while m_full_size counts floats, hence the factor 3.
        m_counter = entries * 3;
        if (m_no_size) return;
        if (m_counter == m_full_size)
            core::log()->debug("Lut::load_slow: reached the get_ful_size()");
        else
            log_counter();
    }
    // Prints the counter line only for a complete load. A short one already printed it in
    // data_ended, so repeating the conditions here prevents a second copy.
    void log_complete() const {
        if (!m_no_size && m_full_size != 0 && m_counter == m_full_size) log_counter();
    }
    bool rejected_size_line() const { return m_size_line_rejected; }

private:
    void log_counter() const {
        core::log()->debug("counter({}) - get_full_size({})", m_counter, m_full_size);
    }

    bool m_header_only;
    bool m_no_size = false;
    bool m_size_line_rejected = false;
    std::uint64_t m_full_size = 0;
    std::uint64_t m_counter = 0;
};

}  // namespace

void lut::recalculate() {
    // Integer division rounds down: size 33 gives step 7, inv_step 1/7 and, for input 10,
    // remainder 3. The range test also prevents a division by zero for an empty table. A remainder
    // fits in a byte because step is at most 256.
    step = size >= 1 && size <= 256 ? 256 / size : 0;
    inv_step = step != 0 ? 1.0f / static_cast<float>(step) : 0.0f;
    for (unsigned i = 0; i < 256; ++i) remainders[i] = step != 0 ? static_cast<std::uint8_t>(i % step) : 0;
    build_trilinear_axes();
}

// Checks everything on a local copy and touches table and size only at the end, so a refused cache
// leaves the object as it was and the caller can go on to the text. `path` must already name the
// source, since its time is what the stamp is compared with.
bool lut::read_cache(const std::string& cache_path) {
    const auto stamp = source_time(path);
    if (!stamp) return false;
    lut_cache_contents cache;
    const auto status = read_lut_cache_file(cache_path, *stamp, cache);
    if (status == lut_cache_status::bad_version) {
        core::log()->debug("Lut::read_cache: version mismatch (cache={}, expected={})", cache.version,
                           LUT_CACHE_VERSION);
        return false;
    }
    if (status != lut_cache_status::ok) {
        // An unreadable or too short file is passed over without a log line; the remaining
        // failures, such as a stale stamp, are logged with their reason.
        if (status != lut_cache_status::unreadable && status != lut_cache_status::too_short)
            core::log()->debug("Lut::read_cache: {}", to_string(status));
        return false;
    }
    // The lattice size is a cube root rounded down, so the product has to be compared again. With
    // 107814 floats there are 35938 triples and n becomes 33, but 33^3 x 3 is 107811, and the
    // cache is refused.
    const auto n = lut_cache_lattice_size(cache.entries.size(), 3);
    if (n < k_lut_min_size || n > k_cube_3d_max_size || cache.entries.size() != n * n * n * 3) {
        core::log()->debug("Lut::read_cache: {} floats are no lattice of {}..{} points", cache.entries.size(),
                           k_lut_min_size, k_cube_3d_max_size);
        return false;
    }
    table = std::move(cache.entries);
    // recalculate derives its values from size, so size has to be set first.
    size = n;
    recalculate();
    return true;
}

// Without a source time nothing is written, because a reader would have no stamp to match.
int lut::create_cache(const std::string& cache_path) {
    const auto stamp = source_time(path);
    if (!stamp) return -1;
    return write_lut_cache_file(cache_path, *stamp, table.data(), table.size()) ? 0 : -1;
}

// False means "read the text instead", whatever the cause: caching off, no cache file, or one that
// read_cache refused. The cache name depends on `path` alone, so callers set that first.
bool lut::try_cache(const char* operation, bool use_cache, bool log_steps) {
    if (!use_cache) return false;
    const auto cache_path = lut_manager::get_cache_filename(path);
    if (!fs::exists(cache_path)) return false;
    if (log_steps) core::log()->debug("Lut::{}: reading cache from {}", operation, cache_path);
    if (!read_cache(cache_path)) return false;
    if (log_steps) core::log()->debug("Lut::{}: cache file loaded {}", operation, cache_path);
    return true;
}

// Reads the file named by `path`, up to k_max_cube_bytes. The detailed reason goes to the debug
// log and a plain failure to the error log.
bool lut::read_text_file(const char* operation, std::string& text) {
    std::string error;
    fs::read_limits limits;
    limits.max_bytes = k_max_cube_bytes;
    if (fs::read_regular_file(path, text, limits, &error)) return true;
    core::log()->debug("Lut::{}: {}: {}", operation, path, error);
    core::log()->error("Lut::{}: failed to open file {}", operation, path);
    return false;
}

// Parses into a local cube_data and moves it in only on success, which is what keeps the old table
// after a refusal. The stream and mapped readers share this step and differ in dialect, events and
// log_steps.
bool lut::load_text(std::string_view text, const char* operation, bool use_cache, cube_parse_events& events,
                    bool log_steps, cube_dialect dialect) {
    cube_data data;
    std::string error;
    if (!parse_cube(text, data, false, &error, &events, dialect)) {
        core::log()->error("Lut::{}: {} refused: {}", operation, path, error);
        return false;
    }
    table = std::move(data.values);
    size = data.size;
    recalculate();
    const auto cache_path = lut_manager::get_cache_filename(path);
    // A file or symbolic link already at the cache name is left alone. The table must be in place
    // by now, since create_cache writes from it; its result is ignored, so a failed cache write
    // does not fail the load.
    if (use_cache && !fs::exists(cache_path) && !fs::is_symlink(cache_path)) {
        if (log_steps) core::log()->debug("Lut::{}: creating cache {}", operation, cache_path);
        create_cache(cache_path);
    }
    return true;
}

// A cache hit replaces table and size as a full load would. The text route parses in header-only
// mode and changes nothing but `path`, so there the count comes from the local data: size 17 gives
// 4913 x 3 = 14739.
bool lut::load_size_slow(const std::string& file, std::uint64_t& count, bool use_cache) {
    path = file;
    core::log()->debug("Lut::load_size_slow: loading file {}", path);
    if (try_cache("load_size_slow", use_cache, true)) {
        count = size * size * size * 3;
        return true;
    }
    std::string text;
    if (!read_text_file("load_size_slow", text)) return false;
    cube_data data;
    std::string error;
    stream_reader_log events(true);
    if (!parse_cube(text, data, true, &error, &events, cube_dialect::lut_stream)) {
        core::log()->error("Lut::load_size_slow: {} refused: {}", path, error);
        return false;
    }
    count = data.size * data.size * data.size * 3;
    return true;
}

bool lut::load_slow(const std::string& file, bool use_cache, bool* size_line_rejected) {
    // Cleared before any early return, so a cache hit or an unopened file reports false rather
    // than whatever the caller's variable held.
    if (size_line_rejected) *size_line_rejected = false;
    path = file;
    core::log()->debug("Lut::load_slow: loading file {}", path);
    if (try_cache("load_slow", use_cache, true)) return true;
    std::string text;
    if (!read_text_file("load_slow", text)) return false;
    stream_reader_log events(false);
    const bool loaded = load_text(text, "load_slow", use_cache, events, true, cube_dialect::lut_stream);
    // Called after load_text so that the counter line follows the cache messages.
    if (loaded) events.log_complete();
    if (size_line_rejected) *size_line_rejected = events.rejected_size_line();
    return loaded;
}

bool lut::load_mmap(const std::string& file, bool use_cache) {
    path = file;
    if (try_cache("load_mmap", use_cache, false)) return true;
    // Has to stay alive until load_text returns, because the parser reads the mapped bytes through
    // a view.
    const mapped_file mapping(path);
    if (!mapping.opened()) {
        core::log()->error("Lut::load_mmap: failed to open file {}", path);
        return false;
    }
    if (!mapping.mapped()) {
        core::log()->error("Lut::load_mmap: {} is no regular file of a usable size", path);
        return false;
    }
    cube_parse_events quiet;
    return load_text(mapping.text(), "load_mmap", use_cache, quiet, false, cube_dialect::lut_mapped);
}

}  // namespace kwel::color
