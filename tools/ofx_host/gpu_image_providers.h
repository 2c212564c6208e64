// Test OFX host: GPU image providers. Frames live in OpenCL buffers (PoCL) or stand-in Metal buffers for one
// render, and the render arguments carry the provider's command queue.
#pragma once

#include <string>

#include "tools/ofx_host/gpu_devices.h"  // also the OpenCL types and the Metal declarations
#include "tools/ofx_host/image_provider.h"

namespace ofx_host {

// Images as cl_mem on the first OpenCL device, with one in-order queue handed to every render.
class opencl_image_provider : public image_provider {
public:
    opencl_image_provider();
    ~opencl_image_provider() override;
    opencl_image_provider(const opencl_image_provider&) = delete;
    opencl_image_provider& operator=(const opencl_image_provider&) = delete;

    // Empty when the device and queue exist, else what failed.
    const std::string& failure() const { return m_failure; }
    cl_command_queue queue() const { return m_queue; }

    const char* name() const override { return "opencl"; }
    void fill_render_args(property_set& in_args) override;
    void* attach(host_frame& frame) override;
    void detach(host_frame& frame, void* data) override;

private:
    std::string m_failure;
    cl_context m_context = nullptr;
    cl_command_queue m_queue = nullptr;
};

// Images as stand-in MTL::Buffer objects (shared storage) with one queue handed to every render.
class metal_image_provider : public image_provider {
public:
    metal_image_provider();
    ~metal_image_provider() override;
    metal_image_provider(const metal_image_provider&) = delete;
    metal_image_provider& operator=(const metal_image_provider&) = delete;

    const std::string& failure() const { return m_failure; }
    MTL::CommandQueue* queue() const { return m_queue; }

    const char* name() const override { return "metal"; }
    void fill_render_args(property_set& in_args) override;
    void* attach(host_frame& frame) override;
    void detach(host_frame& frame, void* data) override;

private:
    std::string m_failure;
    MTL::Device* m_device = nullptr;
    MTL::CommandQueue* m_queue = nullptr;
};

}  // namespace ofx_host
