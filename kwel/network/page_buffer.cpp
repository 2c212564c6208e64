// Anonymous mappings as growable frame buffers.
#include "kwel/network/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kwel/core/logger.h"

namespace kwel::network {

// Owns one anonymous mapping per buffer: moves hand it over and leave the source empty, growth
// replaces it, and release unmaps it, with data_ and capacity_ changing together.
page_buffer::page_buffer(page_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

page_buffer& page_buffer::operator=(page_buffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool page_buffer::reserve_discarding(std::size_t size) {
    // Asking an empty buffer for 0 bytes succeeds and leaves data() null.
    if (size <= capacity_) return true;
    release();
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, or 8192
    // bytes.
    const std::size_t rounded = (size + page - 1) / page * page;
    void* mapped = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        kwel::core::log()->error("page_buffer: cannot map {} bytes: {}", rounded, std::strerror(errno));
        return false;
    }
    data_ = static_cast<uint8_t*>(mapped);
    capacity_ = rounded;
    return true;
}

void page_buffer::release() {
    if (data_) munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

}  // namespace kwel::network
