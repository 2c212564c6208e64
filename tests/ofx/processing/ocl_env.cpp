// A real OpenCL device for tests and benchmarks: the first device found (PoCL's CPU device here).
#include "ocl_env.h"

#include "tools/ofx_host/gpu_devices.h"

#include <stdexcept>

namespace {

// Wraps the buffer calls of one OpenCL context and queue for tests, turning each failed call into
// an exception, while a device that cannot be opened is only recorded as a failure text for the
// caller to check first.
void check(cl_int result, const char* what) {
    if (result != CL_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

}  // namespace

ocl_env::ocl_env() {
    auto opened = ofx_host::open_opencl_device();
    m_context = opened.context;
    m_queue = opened.queue;
    m_failure = opened.failure;
}

ocl_env::~ocl_env() {
    for (cl_mem buffer : m_buffers) clReleaseMemObject(buffer);
    if (m_queue) clReleaseCommandQueue(m_queue);
    if (m_context) clReleaseContext(m_context);
}

cl_mem ocl_env::buffer(size_t bytes, const void* data) {
    cl_int result = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(m_context, CL_MEM_READ_WRITE, bytes, nullptr, &result);
    check(result, "clCreateBuffer");
    // The buffer is recorded before it is filled, so the destructor still releases it when the
    // write throws.
    m_buffers.push_back(buffer);
    if (data) write(buffer, data, bytes);
    return buffer;
}

void ocl_env::write(cl_mem buffer, const void* data, size_t bytes) {
    check(clEnqueueWriteBuffer(m_queue, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr),
          "clEnqueueWriteBuffer");
}

// CL_TRUE makes the read blocking, so data is complete on return.
void ocl_env::read(cl_mem buffer, void* data, size_t bytes) {
    check(clEnqueueReadBuffer(m_queue, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr),
          "clEnqueueReadBuffer");
}

void ocl_env::finish() {
    check(clFinish(m_queue), "clFinish");
}
