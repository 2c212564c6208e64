// The Metal back-end: compiles the kernels once per frame buffer and encodes them on the host's queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <Metal/Metal.hpp>

#include "ofx/processing/processor_base.h"

namespace qel {

// Metal state of one frame buffer address; every object is retained and released with the context.
struct MetalContext {
    MetalContext() = default;
    ~MetalContext();
    MetalContext(const MetalContext&) = delete;
    MetalContext& operator=(const MetalContext&) = delete;

    MTL::Buffer* table = nullptr;
    MTL::Buffer* strip = nullptr;
    MTL::Buffer* d_frame = nullptr;
    int64_t d_frame_width = 0;
    int64_t d_frame_height = 0;
    MTL::Function* tintara_function = nullptr;
    MTL::Function* compact_function = nullptr;
    MTL::Device* device = nullptr;
    MTL::CommandQueue* queue = nullptr;
    MTL::Library* library = nullptr;
    MTL::ComputePipelineState* tintara_pipeline = nullptr;
    MTL::ComputePipelineState* compact_pipeline = nullptr;

    // Held by one run from its first buffer write to its commit (to the read-back for the compact kernel).
    std::mutex run_lock;
    // The last committed colour coding, which reads the table and strip buffers until it completes.
    MTL::CommandBuffer* tintara_in_flight = nullptr;
};

class MetalProcessor final : public ProcessorBase {
public:
    // Contexts kept at most; the least recently used one goes first, so a host that hands a new buffer
    // address for every frame does not grow memory without end.
    static constexpr size_t k_max_contexts = 8;

    // The context of a frame buffer address, built on first use; null after a failure (reason in error).
    std::shared_ptr<MetalContext> get_context(void* queue, const float* buffer, char* error);

    void run_tintara(void* queue, const TintaraRun& run, char* error) override;
    void run_compact(void* queue, const float* source, uint8_t* target, int w_small, int h_small, int w_big,
                     int h_big, char* error) override;
    void copy_in_out(void* queue, const float* source, float* output, int w, int h) override;

    // Drops every context.
    void release();

private:
    struct entry {
        std::shared_ptr<MetalContext> context;
        uint64_t last_use = 0;
    };
    std::mutex m_mutex;
    std::map<const float*, entry> m_contexts;
    uint64_t m_uses = 0;
};

// The error's localized description as ASCII; "" without an error or when it is not ASCII.
std::string metal_error_str(const NS::Error* error);

}  // namespace qel
