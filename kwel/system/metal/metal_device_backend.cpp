// Start and stop of the Metal back end, frame-completion registration and the device queries.
#include <Metal/Metal.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/metal/metal_cache.h"
#include "kwel/system/render_system.h"

namespace kwel::system {

// Keeps the caller's Metal device and command queue in the shared globals, and the functions below
// read them back from there. No retain is taken here, so the caller must keep both objects alive
// while the back end is in use. Shutdown has two parts: finish_gpu_work_backend waits, with a time
// limit, for committed work on the queue, and system_release_backend empties the library, function
// and pipeline cache. The device queries only read the globals and give placeholder answers when
// there is no device.
void system_init_backend(const system_desc& desc) {
    system_globals_context* globals = get_globals();
    globals->device = desc.metal_device;
    globals->command_queue = desc.command_queue;
    if (!desc.gpu_capture) return;

    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    MTL::CaptureManager* manager = MTL::CaptureManager::sharedCaptureManager();
    MTL::CaptureDescriptor* capture = MTL::CaptureDescriptor::alloc()->init();
    capture->setCaptureObject(desc.metal_device);
    capture->setDestination(MTL::CaptureDestinationGPUTraceDocument);
    NS::Error* error = nullptr;
    // A failed start may come back without an error object, so the error is tested before its text
    // is read.
    if (manager->startCapture(capture, &error)) {
        kwel::core::log()->info("Metal GPU capture enabled - traces will be saved to ~/Documents");
    } else if (error) {
        kwel::core::log()->error("Failed to start Metal GPU capture: {}",
                                 error->localizedDescription()->utf8String());
    } else {
        kwel::core::log()->error("Failed to start Metal GPU capture");
    }
    capture->release();
    // Drained last because the error and its description, used in the log call above, may be
    // autoreleased into this pool.
    pool->drain();
}

void init_compute_backend(const system_desc&) {
    get_globals()->compute_enabled = true;
}

void system_release_backend() {
    mtl_backend_cache& cache = g_mtl_cache;
    // Held to the end so that the logged counters and the maps emptied below belong to the same
    // state of the cache.
    std::lock_guard lock(cache.mutex);
    kwel::core::log()->debug(
        "Metal backend cache stats: lib hits={} misses={}, func hits={} misses={}, pipeline hits={} "
        "misses={}",
        cache.library_hits, cache.library_misses, cache.function_hits, cache.function_misses,
        cache.pipeline_hits, cache.pipeline_misses);
    // The maps hold raw pointers, so clearing them alone would drop the cache's references without
    // releasing the objects.
    auto release_all = [](auto& map) {
        for (auto& entry : map) entry.second->release();
        map.clear();
    };
    // Goes from dependents to their sources: pipelines are built from functions, and functions
    // come from libraries.
    release_all(cache.compute_pipelines);
    release_all(cache.functions);
    release_all(cache.libraries);
    cache.library_hits = cache.library_misses = 0;
    cache.function_hits = cache.function_misses = 0;
    cache.pipeline_hits = cache.pipeline_misses = 0;
}

void finish_gpu_work_backend() {
    MTL::CommandQueue* queue = get_globals()->command_queue;
    if (!queue) return;
    // Handlers run in commit order: when this empty buffer's handler runs, every earlier one has.
    MTL::CommandBuffer* fence = queue->commandBuffer();
    if (!fence) return;
    // Shared with the handler because the wait below can time out. The handler may then run after
    // this function has returned, and a promise on the stack would be gone.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Must be added before the commit, since Metal accepts no completion handlers on a committed
    // buffer.
    fence->addCompletedHandler([done](MTL::CommandBuffer*) { done->set_value(); });
    fence->commit();
    // A device that no longer runs must not hang the release.
    if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        kwel::core::log()->warn("finish_gpu_work: GPU work still running after 5 s; releasing anyway");
}

void on_frame_complete_backend(render_system& rs, std::function<void()> callback) {
    // Filed under the command buffer that is current at the time of the call, so the callback
    // belongs to that frame. Several callbacks for one frame keep their order of registration.
    rs.frame_callbacks[rs.command_buffer].push_back(std::move(callback));
}

void info_gpu_memory_backend(double* allocated, double* recommended) {
    MTL::Device* device = get_globals()->device;
    // The values are reported as a pair: if either pointer or the device is missing, whichever
    // pointer was given receives 0.
    if (allocated && recommended && device) {
        *allocated = static_cast<double>(device->currentAllocatedSize());
        *recommended = static_cast<double>(device->recommendedMaxWorkingSetSize());
        return;
    }
    if (allocated) *allocated = 0.0;
    if (recommended) *recommended = 0.0;
}

const char* gpu_vendor_from_device_name(const char* name) {
    if (!name) return "Unknown";
    // A case-sensitive substring search, so "AMD Radeon Pro" matches at "AMD". The results are
    // string literals and need no freeing.
    auto has = [name](const char* word) { return std::strstr(name, word) != nullptr; };
    if (has("Apple")) return "Apple";
    if (has("AMD") || has("Radeon")) return "AMD";
    if (has("Intel")) return "Intel";
    if (has("NVIDIA") || has("GeForce") || has("Quadro")) return "NVIDIA";
    return "Unknown";
}

void info_renderer_backend(std::vector<std::pair<std::string, std::string>>& out) {
    MTL::Device* device = get_globals()->device;
    const char* name = device && device->name() ? device->name()->utf8String() : nullptr;
    // The text takes 19 bytes: "0x", 16 digits and the terminator. Without a device the digits are
    // zeros.
    char id[32];
    std::snprintf(id, sizeof id, "0x%016llX",
                  static_cast<unsigned long long>(device ? device->registryID() : 0));
    out.emplace_back("Vendor", gpu_vendor_from_device_name(name));
    out.emplace_back("Adapter", name ? name : "Unknown");
    out.emplace_back("Device ID", id);
}

}  // namespace kwel::system
