// Test OFX host: frames in OpenCL buffers on the first OpenCL device, rendered on the host's in-order queue.
#include <cstring>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "tools/ofx_host/gpu_image_providers.h"

namespace ofx_host {

opencl_image_provider::opencl_image_provider() {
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
        m_context = nullptr;
        m_failure = "no OpenCL context";
        return;
    }
    m_queue = clCreateCommandQueueWithProperties(m_context, device, nullptr, &result);
    if (result != CL_SUCCESS) {
        m_queue = nullptr;
        m_failure = "no OpenCL command queue";
    }
}

opencl_image_provider::~opencl_image_provider() {
    if (m_queue) clReleaseCommandQueue(m_queue);
    if (m_context) clReleaseContext(m_context);
}

void opencl_image_provider::fill_render_args(property_set& in_args) {
    in_args.set_int(kOfxImageEffectPropOpenCLEnabled, 1);
    in_args.set_pointer(kOfxImageEffectPropOpenCLCommandQueue, m_queue);
    in_args.set_int(kOfxImageEffectPropCudaEnabled, 0);
    in_args.set_int(kOfxImageEffectPropMetalEnabled, 0);
}

void* opencl_image_provider::attach(host_frame& frame) {
    if (!m_context || frame.pixels.empty()) return nullptr;
    cl_int result = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(m_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, frame.pixels.size(),
                                   frame.pixels.data(), &result);
    return result == CL_SUCCESS ? buffer : nullptr;
}

void opencl_image_provider::detach(host_frame& frame, void* data) {
    if (!data) return;
    auto buffer = static_cast<cl_mem>(data);
    // Work the plug-in left in flight on the queue ends before the contents come back.
    clFinish(m_queue);
    clEnqueueReadBuffer(m_queue, buffer, CL_TRUE, 0, frame.pixels.size(), frame.pixels.data(), 0, nullptr,
                        nullptr);
    clReleaseMemObject(buffer);
}

}  // namespace ofx_host
