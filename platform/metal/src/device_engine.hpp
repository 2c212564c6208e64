// The device's threads: one runs committed command buffers in order, one runs completion handlers, and a
// pool of workers spreads compute threadgroups over the cores.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <Metal/MTLCommandBuffer.hpp>

namespace mtl_cpu {

class DeviceEngine {
public:
    DeviceEngine();
    ~DeviceEngine();
    DeviceEngine(const DeviceEngine&) = delete;
    DeviceEngine& operator=(const DeviceEngine&) = delete;

    // Takes one reference of a committed buffer; buffers run in submission order.
    void submit(MTL::CommandBuffer* buffer);
    // Runs body(i) for i in [0, count) on the workers and the calling thread, handing out grain indices at a
    // time; returns when all are done.
    void parallel_for(size_t count, const std::function<void(size_t)>& body, size_t grain = 8);

    // The threads parallel_for runs on: the workers and the caller.
    unsigned threads() const;

    std::thread::id device_thread() const;
    std::thread::id completion_thread() const;

    std::atomic<uint64_t> allocated_bytes{0};
    std::atomic<uint64_t> allocation_limit{0};
    std::atomic<bool> queue_creation_fails{false};
    std::atomic<bool> unified_memory{false};

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace mtl_cpu
