// A growable byte buffer in pages of its own, outside the heap: freeing it gives its memory back to the
// system at once, whatever malloc keeps. A buffer that is filled as soon as it is made has its pages mapped
// in then, so that the fill costs no page faults.
#pragma once

#include <cstddef>

namespace kwel::core {

// When a buffer's new pages become resident: on their first touch (untouched pages cost no memory), or as
// the buffer is made or grown (for buffers filled at once, often on a frame's deadline).
enum class page_use { on_touch, at_once };

class page_buffer {
public:
    page_buffer() = default;
    ~page_buffer() { reset(); }
    page_buffer(page_buffer&& other) noexcept;
    page_buffer& operator=(page_buffer&& other) noexcept;
    page_buffer(const page_buffer&) = delete;
    page_buffer& operator=(const page_buffer&) = delete;

    unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

    // Makes the buffer hold at least `bytes`: growing keeps the bytes held (new ones are zero); a buffer
    // far larger than needed (twice and by at least `slack`) is given back and made anew at the asked size.
    // False, with the buffer empty, when the system refuses the memory.
    bool fit(std::size_t bytes, std::size_t slack, page_use use = page_use::on_touch);
    // Gives the memory back; the buffer is empty.
    void reset();

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace kwel::core
