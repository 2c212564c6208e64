// The GPU devices the test host and the processing tests render on: the first OpenCL device and the Metal
// stand-in's default device, each with one in-order queue.
#pragma once

#include <CL/cl.h>

#include <string>

namespace MTL {
class CommandQueue;
class Device;
}  // namespace MTL

namespace ofx_host {

// `failure` is empty when the device and its queue exist, else it names what is missing; what was made is
// in the other fields, for the caller to release.
struct opencl_device {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    std::string failure;
};
struct metal_device {
    MTL::Device* device = nullptr;
    MTL::CommandQueue* queue = nullptr;
    std::string failure;
};

opencl_device open_opencl_device();
metal_device open_metal_device();

}  // namespace ofx_host
