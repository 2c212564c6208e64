// Stand-in for Metal's device: creates every object and owns the device and completion threads.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <Foundation/NSError.hpp>
#include <IOSurface/IOSurface.hpp>

#include "MTLDispatchData.hpp"
#include "MTLPixelFormat.hpp"
#include "MTLResource.hpp"
#include "MTLTypes.hpp"

namespace mtl_cpu {
class DeviceEngine;
struct DeviceAccess;
}  // namespace mtl_cpu

namespace MTL {

class Buffer;
class CommandQueue;
class CompileOptions;
class ComputePipelineState;
class DepthStencilDescriptor;
class DepthStencilState;
class Function;
class Library;
class RenderPipelineDescriptor;
class RenderPipelineState;
class SamplerDescriptor;
class SamplerState;
class Texture;
class TextureDescriptor;

class Device : public NS::Referencing<Device> {
public:
    NS::String* name() const { return m_name; }
    uint64_t registryID() const { return m_registry_id; }
    bool hasUnifiedMemory() const;
    Size maxThreadsPerThreadgroup() const { return Size(1024, 1024, 1024); }
    NS::UInteger maxThreadgroupMemoryLength() const { return 32768; }
    NS::UInteger maxBufferLength() const;
    // Bytes held by this device's live buffers and textures.
    NS::UInteger currentAllocatedSize() const;
    uint64_t recommendedMaxWorkingSetSize() const;

    // Every "new" call returns an object with one reference for the caller, or null.
    CommandQueue* newCommandQueue();
    CommandQueue* newCommandQueue(NS::UInteger maxCommandBufferCount);
    Buffer* newBuffer(NS::UInteger length, ResourceOptions options);
    Buffer* newBuffer(const void* pointer, NS::UInteger length, ResourceOptions options);
    // A shared buffer over the caller's memory, not a copy; the deallocator runs when the buffer goes.
    // Unlike Metal's, any address and length are taken (no page alignment). Null (the deallocator not run)
    // for a null pointer, an invalid length or storage other than shared.
    Buffer* newBuffer(void* pointer, NS::UInteger length, ResourceOptions options,
                      std::function<void(void* pointer, NS::UInteger length)> deallocator);
    Texture* newTexture(const TextureDescriptor* descriptor);
    Texture* newTexture(const TextureDescriptor* descriptor, IOSurfaceRef iosurface, NS::UInteger plane);
    SamplerState* newSamplerState(const SamplerDescriptor* descriptor);
    // Looks the exact source text up in the library registry; an unknown text fails like a compile error.
    Library* newLibrary(const NS::String* source, const CompileOptions* options, NS::Error** error);
    // The same for compiled bytecode (the registry is keyed by the exact bytes).
    Library* newLibrary(dispatch_data_t data, NS::Error** error);
    ComputePipelineState* newComputePipelineState(const Function* function, NS::Error** error);
    // Needs a registered vertex function and, when given, a fragment function; null with an error otherwise.
    RenderPipelineState* newRenderPipelineState(const RenderPipelineDescriptor* descriptor,
                                                NS::Error** error);
    DepthStencilState* newDepthStencilState(const DepthStencilDescriptor* descriptor);

private:
    friend Device* CreateSystemDefaultDevice();
    friend struct mtl_cpu::DeviceAccess;
    Device();
    ~Device() override;
    bool reserve_memory(NS::UInteger bytes, const char* operation);
    void return_memory(NS::UInteger bytes);
    Library* make_library(std::string_view text, NS::Error** error, const char* what);

    NS::String* m_name;
    uint64_t m_registry_id;
    std::unique_ptr<mtl_cpu::DeviceEngine> m_engine;
    friend class Resource;
};

// The process's device with one reference for the caller, or null when no device is available.
Device* CreateSystemDefaultDevice();

}  // namespace MTL
