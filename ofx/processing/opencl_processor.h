// The OpenCL back-end: builds the kernels once per host command queue and runs them on that queue.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ofx/processing/processor_base.h"

namespace qel {

// OpenCL state of one command queue. Device, context and queue belong to the host and are not retained.
struct OCLContext {
    OCLContext() = default;
    ~OCLContext();
    OCLContext(const OCLContext&) = delete;
    OCLContext& operator=(const OCLContext&) = delete;

    cl_mem d_lut = nullptr;
    cl_mem d_scale = nullptr;
    int64_t d_scale_size = 0;
    uint64_t d_frame_width = 0;
    uint64_t d_frame_height = 0;
    cl_mem d_frame = nullptr;
    cl_device_id device = nullptr;
    cl_kernel tintara_kernel = nullptr;
    cl_kernel compact_kernel = nullptr;
    cl_context context = nullptr;
    cl_program program = nullptr;
    // Held by one run from its first buffer write to its enqueue (to the read-back for the compact kernel).
    std::mutex run_lock;
};

class OpenCLProcessor final : public ProcessorBase {
public:
    // The queue's context, built on first use; null after a failure (the reason is in error).
    std::shared_ptr<OCLContext> get_context(cl_command_queue queue, char* error);
    // Builds the program and creates both kernels in a new context.
    bool load_kernels(OCLContext& context, char* error);

    void run_tintara(void* queue, const TintaraRun& run, char* error) override;
    void run_compact(void* queue, const float* source, uint8_t* target, int w_small, int h_small, int w_big,
                     int h_big, char* error) override;
    void copy_in_out(void* queue, const float* source, float* output, int w, int h) override;

    // Drops every context.
    void release();

private:
    std::map<cl_command_queue, std::shared_ptr<OCLContext>> m_contexts;
};

}  // namespace qel
