// A private scratch file for harnesses whose reader takes a path; removed when the process ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class scratch_file {
public:
    explicit scratch_file(const char* prefix) : m_path(std::string("/tmp/") + prefix + "_XXXXXX") {
        const int fd = mkstemp(m_path.data());
        if (fd >= 0) ::close(fd);
    }
    ~scratch_file() { ::unlink(m_path.c_str()); }
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;

    // Replaces the file's contents; false when they could not be written whole.
    bool fill(const std::uint8_t* data, std::size_t size) const {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
        ::close(fd);
        return ok;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
