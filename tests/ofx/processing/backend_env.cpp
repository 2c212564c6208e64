// One back-end with its device, queue and frame buffers, so that the same tests run on OpenCL and Metal.
#include "backend_env.h"

#include <utility>

#include "metal_env.h"
#include "ocl_env.h"
#include "ofx/processing/metal_processor.h"
#include "ofx/processing/opencl_processor.h"

namespace {

// Env gives the device buffers (cl_mem or MTL::Buffer*) that Processor receives as float pointers.
template <typename Env, typename Processor, kernel_variant Variant>
class env_backend final : public backend_env {
public:
    // The processor lets go of its contexts here, while the device and queue of m_env still exist.
    // Members are destroyed after this body, in reverse order of declaration, so m_env goes last.
    ~env_backend() override { m_processor.release(); }
    const std::string& failure() const override { return m_env.failure(); }
    void* queue() const override { return m_env.queue(); }
    // The result is the buffer handle itself under another type, not an address of floats. Host
    // code must not index or dereference it; write() and read() are the way to its contents.
    float* frame(size_t bytes, const void* data) override { return as_frame(m_env.buffer(bytes, data)); }
    void write(float* frame, const void* data, size_t bytes) override {
        m_env.write(handle(frame), data, bytes);
    }
    void read(const float* frame, void* data, size_t bytes) override {
        m_env.read(handle(frame), data, bytes);
    }
    qel::ProcessorBase& processor() override { return m_processor; }
    void release() override { m_processor.release(); }
    kernel_variant variant() const override { return Variant; }

private:
    using buffer_handle = decltype(std::declval<Env&>().buffer(0));
    // Undoes as_frame(). The const_cast is needed because the environment takes a non-const handle
    // for reading too.
    static buffer_handle handle(const float* frame) {
        return reinterpret_cast<buffer_handle>(const_cast<float*>(frame));
    }
    // Must stay declared before m_processor, so that it is built first and destroyed last.
    Env m_env;
    Processor m_processor;
};

}  // namespace

std::unique_ptr<backend_env> make_backend(backend_kind kind) {
    if (kind == backend_kind::metal) {
        return std::make_unique<env_backend<metal_env, qel::MetalProcessor, kernel_variant::metal>>();
    }
    return std::make_unique<env_backend<ocl_env, qel::OpenCLProcessor, kernel_variant::opencl>>();
}

std::string backend_name(backend_kind kind) {
    return kind == backend_kind::metal ? "Metal" : "OpenCL";
}
