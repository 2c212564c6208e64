// Frame-sized byte buffers mapped straight from the system: freeing one hands its pages back at once,
// whatever the allocator of the process keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwel::network {

class page_buffer {
public:
    page_buffer() = default;
    ~page_buffer() { release(); }
    page_buffer(page_buffer&& other) noexcept;
    page_buffer& operator=(page_buffer&& other) noexcept;
    page_buffer(const page_buffer&) = delete;
    page_buffer& operator=(const page_buffer&) = delete;

    // Makes room for at least `size` bytes; what the buffer held is not kept when it has to grow. False,
    // with a log line, when the system refuses the memory (the buffer is then empty).
    bool reserve_discarding(std::size_t size);
    void release();

    uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

private:
    uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace kwel::network
