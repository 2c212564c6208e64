// One back-end with its device, queue and frame buffers, so that the same tests run on OpenCL and Metal.
#include "backend_env.h"

#include "metal_env.h"
#include "ocl_env.h"
#include "ofx/processing/metal_processor.h"
#include "ofx/processing/opencl_processor.h"

namespace {

class opencl_backend final : public backend_env {
public:
    ~opencl_backend() override { m_processor.release(); }
    const std::string& failure() const override { return m_env.failure(); }
    void* queue() const override { return m_env.queue(); }
    float* frame(size_t bytes, const void* data) override { return as_frame(m_env.buffer(bytes, data)); }
    void write(float* frame, const void* data, size_t bytes) override {
        m_env.write(mem(frame), data, bytes);
    }
    void read(const float* frame, void* data, size_t bytes) override { m_env.read(mem(frame), data, bytes); }
    qel::ProcessorBase& processor() override { return m_processor; }
    void release() override { m_processor.release(); }
    kernel_variant variant() const override { return kernel_variant::opencl; }

private:
    static cl_mem mem(const float* frame) { return reinterpret_cast<cl_mem>(const_cast<float*>(frame)); }
    ocl_env m_env;
    qel::OpenCLProcessor m_processor;
};

class metal_backend final : public backend_env {
public:
    ~metal_backend() override { m_processor.release(); }
    const std::string& failure() const override { return m_env.failure(); }
    void* queue() const override { return m_env.queue(); }
    float* frame(size_t bytes, const void* data) override { return as_frame(m_env.buffer(bytes, data)); }
    void write(float* frame, const void* data, size_t bytes) override {
        m_env.write(buffer(frame), data, bytes);
    }
    void read(const float* frame, void* data, size_t bytes) override {
        m_env.read(buffer(frame), data, bytes);
    }
    qel::ProcessorBase& processor() override { return m_processor; }
    void release() override { m_processor.release(); }
    kernel_variant variant() const override { return kernel_variant::metal; }

private:
    static MTL::Buffer* buffer(const float* frame) {
        return reinterpret_cast<MTL::Buffer*>(const_cast<float*>(frame));
    }
    metal_env m_env;
    qel::MetalProcessor m_processor;
};

}  // namespace

std::unique_ptr<backend_env> make_backend(backend_kind kind) {
    if (kind == backend_kind::metal) return std::make_unique<metal_backend>();
    return std::make_unique<opencl_backend>();
}

std::string backend_name(backend_kind kind) {
    return kind == backend_kind::metal ? "Metal" : "OpenCL";
}
