// Copies of large buffers: a plain copy split over up to four short-lived threads, a streaming copy in
// 128-byte blocks with cache-bypassing stores, and that block copy split over threads. Every routine
// copies every byte, at any alignment; the buffers must not overlap.
#pragma once

#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kwel::core {

// A named set of outstanding asynchronous tasks; the copy routines launch and wait for their parts here.
struct AsyncPool {
    explicit AsyncPool(std::string pool_name) : name(std::move(pool_name)) {}
    AsyncPool(const AsyncPool&) = delete;
    AsyncPool& operator=(const AsyncPool&) = delete;
    ~AsyncPool();  // logs "AsyncPool::~AsyncPool() not empty!" when tasks are still outstanding

    std::string name;
    std::vector<std::future<void>> futures;
    std::mutex mutex;
};

// The core library's pool, "kwel::core::utils".
extern AsyncPool g_tp;

// Lengths up to this copy on the calling thread in memcpy_mt.
constexpr uint64_t k_memcpy_mt_serial_limit = 3145727;

namespace utils {
// Up to min(threads, hardware threads, 4) parts of plain copies; below 3 MiB or with one thread allowed,
// one copy on the calling thread.
void memcpy_mt(uint8_t* destination, const uint8_t* source, uint64_t length, uint32_t threads);
// The block copy in min(threads, 4) parts; with fewer than 2 threads on the calling thread.
void memcpy_mt_sse2(uint8_t* destination, const uint8_t* source, uint64_t length, uint32_t threads);
}  // namespace utils

// Block copy on the calling thread: 128-byte blocks, prefetched ahead, stored past the caches.
void memcpy_sse2(uint8_t* destination, const uint8_t* source, uint64_t length);
// Copy with the processor's string-move instruction: 4-byte moves, then the last bytes one by one.
void memcpy_movsd(uint8_t* destination, const uint8_t* source, uint64_t length);

// Where part i of n starts when `length` bytes are split: i * (length / n); the last part runs to the end.
uint64_t part_offset(uint64_t length, uint32_t parts, uint32_t index);

}  // namespace kwel::core
