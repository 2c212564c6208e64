// Safe file access of the LUT readers: bounded reads of regular files, and private cache files renamed into
// place.
#include "kwel/system/lut_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"

namespace kwel::system {

bool read_lut_cache_image(const std::string& cache_path, lut_cache_image& out) {
    kwel::fs::read_limits limits;
    limits.max_bytes = lut_cache_max_bytes;
    limits.no_follow = true;
    limits.owned_by_user = true;
    std::string bytes, error;
    if (!kwel::fs::read_regular_file(cache_path, bytes, limits, &error)) {
        kwel::core::log()->debug("read_lut_cache: {}", error);
        return false;
    }
    if (bytes.size() <= sizeof(lut_cache_header)) return false;
    std::memcpy(&out.header, bytes.data(), sizeof(lut_cache_header));
    out.entries.assign(bytes, sizeof(lut_cache_header));
    return true;
}

bool write_lut_cache_image(const std::string& cache_path, const lut_cache_header& header,
                           const float* entries, std::uint64_t count) {
    std::string bytes(sizeof header + count * sizeof(float), '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    if (count) std::memcpy(bytes.data() + sizeof header, entries, count * sizeof(float));
    // A new private file (O_CREAT | O_EXCL, 0600) renamed over the cache's name: the rename replaces
    // whatever sits there, a planted symbolic link included, and never writes through it.
    std::string temp = cache_path + ".tmpXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        kwel::core::log()->debug("create_lut_cache: cannot create {}: {}", temp, std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), cache_path.c_str()) == 0;
    if (!ok) {
        kwel::core::log()->debug("create_lut_cache: cannot write {}: {}", cache_path, std::strerror(errno));
        ::unlink(temp.c_str());
    }
    return ok;
}

bool read_cube_text(const std::string& path, std::string& out) {
    kwel::fs::read_limits limits;
    limits.max_bytes = cube_text_max_bytes;
    return kwel::fs::read_regular_file(path, out, limits);
}

}  // namespace kwel::system
