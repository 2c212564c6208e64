// Opens the first OpenCL device's context and queue, and the Metal stand-in's default device and queue.
#include "tools/ofx_host/gpu_devices.h"

#include <Metal/Metal.hpp>

namespace ofx_host {

// Each step returns at the first failure with what is already made left in the result, so a
// context whose queue could not be created still reaches the caller in `context`.
opencl_device open_opencl_device() {
    opencl_device opened;
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_uint count = 0;
    if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) {
        opened.failure = "no OpenCL platform";
        return opened;
    }
    // `count` receives how many devices the platform has, so it may exceed 1 although a single id
    // is stored.
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &count) != CL_SUCCESS || count == 0) {
        opened.failure = "no OpenCL device";
        return opened;
    }
    cl_int result = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
    if (result != CL_SUCCESS) {
        opened.failure = "no OpenCL context";
        return opened;
    }
    opened.context = context;
    // Null properties leave out-of-order execution off, which gives the in-order queue.
    cl_command_queue queue = clCreateCommandQueueWithProperties(context, device, nullptr, &result);
    if (result != CL_SUCCESS) {
        opened.failure = "no OpenCL command queue";
        return opened;
    }
    opened.queue = queue;
    return opened;
}

metal_device open_metal_device() {
    metal_device opened;
    opened.device = MTL::CreateSystemDefaultDevice();
    if (!opened.device) {
        opened.failure = "no Metal device";
        return opened;
    }
    opened.queue = opened.device->newCommandQueue();
    // The device stays set when the queue is missing, so the caller still has it to release.
    if (!opened.queue) opened.failure = "no Metal command queue";
    return opened;
}

}  // namespace ofx_host
