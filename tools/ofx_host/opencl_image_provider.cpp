// Test OFX host: frames in OpenCL buffers on the first OpenCL device, rendered on the host's in-order queue.
#include <cstring>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "tools/ofx_host/gpu_image_providers.h"

namespace ofx_host {

opencl_image_provider::opencl_image_provider() {
    auto opened = open_opencl_device();
    m_context = opened.context;
    m_queue = opened.queue;
    m_failure = opened.failure;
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
