// A real OpenCL device for tests and benchmarks: the first device found (PoCL's CPU device here).
#include "ocl_env.h"

#include <stdexcept>

namespace {

void check(cl_int result, const char* what) {
    if (result != CL_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

}  // namespace

ocl_env::ocl_env() {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_uint count = 0;
    if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) {
        m_failure = "no OpenCL platform";
        return;
    }
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &count) != CL_SUCCESS || count == 0) {
        m_failure = "no OpenCL device";
        return;
    }
    cl_int result = CL_SUCCESS;
    m_context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
    if (result != CL_SUCCESS) {
        m_failure = "no OpenCL context";
        return;
    }
    m_queue = clCreateCommandQueueWithProperties(m_context, device, nullptr, &result);
    if (result != CL_SUCCESS) m_failure = "no OpenCL command queue";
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
    m_buffers.push_back(buffer);
    if (data) write(buffer, data, bytes);
    return buffer;
}

void ocl_env::write(cl_mem buffer, const void* data, size_t bytes) {
    check(clEnqueueWriteBuffer(m_queue, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr),
          "clEnqueueWriteBuffer");
}

void ocl_env::read(cl_mem buffer, void* data, size_t bytes) {
    check(clEnqueueReadBuffer(m_queue, buffer, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr),
          "clEnqueueReadBuffer");
}

void ocl_env::finish() {
    check(clFinish(m_queue), "clFinish");
}
