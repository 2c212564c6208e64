// Page buffers on anonymous mappings: grown in place or moved by the kernel, never copied byte by byte.
#include "kwel/core/page_buffer.h"

#include <sys/mman.h>

#include <utility>

#include "kwel/core/logger.h"

namespace kwel::core {

namespace {

constexpr std::size_t k_large_page = std::size_t{2} << 20;

// Maps the buffer's pages in now, in large pages where it spans them, rather than one fault per 4 KiB page
// on first touch. Advice to this mapping only; where the system declines it, the first touch maps the pages
// as usual.
void map_in(unsigned char* data, std::size_t bytes) {
    if (bytes >= k_large_page) madvise(data, bytes, MADV_HUGEPAGE);
    madvise(data, bytes, MADV_POPULATE_WRITE);
}

}  // namespace

page_buffer::page_buffer(page_buffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

page_buffer& page_buffer::operator=(page_buffer&& other) noexcept {
    if (this != &other) {
        reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

bool page_buffer::fit(std::size_t bytes, std::size_t slack, page_use use) {
    if (bytes == 0 || bytes == m_size) return true;
    if (bytes < m_size && !(bytes < m_size / 2 && m_size - bytes >= slack)) return true;
    void* mapped = MAP_FAILED;
    if (m_data && bytes > m_size) {
        mapped = mremap(m_data, m_size, bytes, MREMAP_MAYMOVE);
    } else {
        reset();
        mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (mapped == MAP_FAILED) {
        log()->error("page_buffer::fit: no memory for {} bytes", bytes);
        reset();
        return false;
    }
    m_data = static_cast<unsigned char*>(mapped);
    m_size = bytes;
    if (use == page_use::at_once) map_in(m_data, m_size);
    return true;
}

void page_buffer::reset() {
    if (m_data) munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace kwel::core
