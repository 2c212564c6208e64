// A real OpenCL device for tests and benchmarks: the first device found (PoCL's CPU device here).
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <string>
#include <vector>

class ocl_env {
public:
    ocl_env();
    ~ocl_env();
    ocl_env(const ocl_env&) = delete;
    ocl_env& operator=(const ocl_env&) = delete;

    // Empty when the device and an in-order queue exist, else what failed.
    const std::string& failure() const { return m_failure; }
    cl_command_queue queue() const { return m_queue; }
    cl_context context() const { return m_context; }

    // A read-write buffer of `bytes`, filled from data when given; released with the environment.
    cl_mem buffer(size_t bytes, const void* data = nullptr);
    void write(cl_mem buffer, const void* data, size_t bytes);
    void read(cl_mem buffer, void* data, size_t bytes);
    void finish();

    template <typename T>
    std::vector<T> read_all(cl_mem buffer, size_t count) {
        std::vector<T> out(count);
        read(buffer, out.data(), count * sizeof(T));
        return out;
    }

private:
    std::string m_failure;
    cl_context m_context = nullptr;
    cl_command_queue m_queue = nullptr;
    std::vector<cl_mem> m_buffers;
};

// The float pointer through which a back-end receives an OpenCL memory object.
inline float* as_frame(cl_mem buffer) {
    return reinterpret_cast<float*>(buffer);
}
