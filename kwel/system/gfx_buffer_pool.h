// A process-wide pool of GPU buffers by size class (whole 1920x1080 four-byte frames), one map per mode kind.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "kwel/system/gfx_buffer_types.h"
#include "kwel/system/handles.h"

namespace kwel::system {

class gfx_buffer_pool_impl {
public:
    static constexpr uint64_t class_bytes = 8294400;  // 1920 x 1080 x 4
    static uint64_t size_class(uint64_t bytes) { return (bytes + class_bytes - 1) / class_bytes; }

    // A free buffer of the first class at least the size's, else a new one of the class size.
    gfx_buffer request(uint64_t size, uint32_t mode);
    void release(gfx_buffer buffer);

private:
    using classes = std::map<uint64_t, std::deque<gfx_buffer>>;
    classes& for_mode(uint32_t mode) { return mode == 1 ? m_mode1 : m_other; }
    classes m_mode1, m_other;
    std::mutex m_mutex;
};

class gfx_buffer_pool {
public:
    static void init();
    // Buffers still held by the pool are dropped without releasing them.
    static void release();
    static gfx_buffer get_buffer(const gfx_buffer_desc& desc);
    static void release(gfx_buffer buffer);
};

}  // namespace kwel::system
