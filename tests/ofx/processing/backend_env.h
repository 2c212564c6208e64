// One back-end with its device, queue and frame buffers, so that the same tests run on OpenCL and Metal.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kernel_check.h"
#include "ofx/processing/processor_base.h"

enum class backend_kind { opencl, metal };

class backend_env {
public:
    virtual ~backend_env() = default;

    virtual const std::string& failure() const = 0;
    virtual void* queue() const = 0;
    // A device frame buffer of `bytes`, filled from data when given, as the back-end receives it.
    virtual float* frame(size_t bytes, const void* data = nullptr) = 0;
    virtual void write(float* frame, const void* data, size_t bytes) = 0;
    // Waits for the work queued so far, then copies the buffer out.
    virtual void read(const float* frame, void* data, size_t bytes) = 0;
    virtual qel::ProcessorBase& processor() = 0;
    // Drops the back-end's contexts.
    virtual void release() = 0;
    virtual kernel_variant variant() const = 0;

    template <typename T>
    std::vector<T> read_all(const float* frame, size_t count) {
        std::vector<T> out(count);
        read(frame, out.data(), count * sizeof(T));
        return out;
    }
};

std::unique_ptr<backend_env> make_backend(backend_kind kind);
std::string backend_name(backend_kind kind);
inline void PrintTo(backend_kind kind, std::ostream* out) {
    *out << backend_name(kind);
}
