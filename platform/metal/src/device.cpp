// The Metal stand-in's device: object creation, memory accounting and the process's default device.
#include <Metal/Metal.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "access.hpp"
#include "device_engine.hpp"
#include "log.hpp"

namespace mtl_cpu {

// Counts from the steady clock, so values never run backwards but are not dates; use them for
// differences only.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns an object the caller does not own; execute retains it before draining its pool. Keys and
// values are paired by position, and the values go first.
NS::Error* make_error(NS::String* domain, NS::Integer code, const std::string& description) {
    NS::String* text = NS::String::string(description.c_str(), NS::UTF8StringEncoding);
    const NS::Object* keys[] = {NS::LocalizedDescriptionKey()};
    const NS::Object* values[] = {text};
    return NS::Error::error(domain, code, NS::Dictionary::dictionary(values, keys, 1));
}

std::atomic<bool> g_device_available{true};

}  // namespace mtl_cpu

namespace MTL {

using mtl_cpu::log;

Device::Device()
    : m_name(NS::String::alloc()->init("Software Metal Device (CPU)", NS::UTF8StringEncoding)),
      m_registry_id(0x100000A11ull),
      m_engine(std::make_unique<mtl_cpu::DeviceEngine>()) {}

Device::~Device() {
    // The engine goes first, so its threads are told to stop while the rest of the device is still
    // intact.
    m_engine.reset();
    m_name->release();
}

Device* CreateSystemDefaultDevice() {
    // Tested on each call, before the static, so the flag still has an effect once the device
    // exists.
    if (!mtl_cpu::g_device_available) return nullptr;
    // One device for the process, like the system's: it is never destroyed.
    static Device* const device = new Device();
    return device->retain();
}

bool Device::hasUnifiedMemory() const {
    return m_engine->unified_memory;
}

NS::UInteger Device::maxBufferLength() const {
    // 2^32 bytes, or 4 GiB; newBuffer still accepts exactly this length.
    return NS::UInteger(1) << 32;
}

NS::UInteger Device::currentAllocatedSize() const {
    return m_engine->allocated_bytes;
}

uint64_t Device::recommendedMaxWorkingSetSize() const {
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return uint64_t(4) << 30;
    // Three quarters of physical memory, divided before multiplying to keep the product small: 16
    // GiB gives 12 GiB. If sysconf fails the answer is 4 GiB.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 4 * 3;
}

bool Device::reserve_memory(NS::UInteger bytes, const char* operation) {
    const uint64_t limit = m_engine->allocation_limit;
    // Adds first and checks afterwards, so two threads cannot both fit into the same remaining
    // space. With a limit of 1000 and 900 in use, a request for 200 reaches 1100, is undone and
    // fails. A limit of 0 means no limit.
    const uint64_t after = m_engine->allocated_bytes.fetch_add(bytes) + bytes;
    if (limit != 0 && after > limit) {
        m_engine->allocated_bytes.fetch_sub(bytes);
        log()->error("{}: out of device memory ({} bytes requested, limit {})", operation, bytes, limit);
        return false;
    }
    return true;
}

// Must be given the same byte count as the reservation, or the unsigned total drifts or wraps.
void Device::return_memory(NS::UInteger bytes) {
    m_engine->allocated_bytes.fetch_sub(bytes);
}

CommandQueue* Device::newCommandQueue() {
    return newCommandQueue(64);
}

CommandQueue* Device::newCommandQueue(NS::UInteger maxCommandBufferCount) {
    // A limit of 0 is refused because commandBuffer() would wait for a slot that can never come
    // free.
    if (m_engine->queue_creation_fails || maxCommandBufferCount == 0) return nullptr;
    return new CommandQueue(this, maxCommandBufferCount);
}

Buffer* Device::newBuffer(NS::UInteger length, ResourceOptions options) {
    return newBuffer(nullptr, length, options);
}

Buffer* Device::newBuffer(const void* pointer, NS::UInteger length, ResourceOptions options) {
    // The storage mode is a four-bit field inside the options. Metal's private option 0x20,
    // shifted by 4, gives 2, StorageModePrivate.
    const auto mode = static_cast<StorageMode>((options >> ResourceStorageModeShift) & 0xF);
    if (length == 0 || length > maxBufferLength() || mode == StorageModeMemoryless) {
        log()->error("MTL::Device::newBuffer: invalid length {} or storage mode {}", length,
                     static_cast<unsigned>(mode));
        return nullptr;
    }
    if (pointer && mode == StorageModePrivate) {
        log()->error("MTL::Device::newBuffer: a private buffer cannot be made from bytes");
        return nullptr;
    }
    if (!reserve_memory(length, "MTL::Device::newBuffer")) return nullptr;
    return new Buffer(this, length, mode, pointer);
}

// Wraps the caller's memory, so nothing is reserved against the device limit here. On refusal the
// deallocator is not called and the memory stays with the caller.
Buffer* Device::newBuffer(void* pointer, NS::UInteger length, ResourceOptions options,
                          std::function<void(void*, NS::UInteger)> deallocator) {
    const auto mode = static_cast<StorageMode>((options >> ResourceStorageModeShift) & 0xF);
    if (!pointer || length == 0 || length > maxBufferLength() || mode != StorageModeShared) {
        log()->error(
            "MTL::Device::newBuffer: no memory, invalid length {} or storage mode {} other than shared",
            length, static_cast<unsigned>(mode));
        return nullptr;
    }
    return new Buffer(this, pointer, length, std::move(deallocator));
}

Texture* Device::newTexture(const TextureDescriptor* descriptor) {
    return newTexture(descriptor, nullptr, 0);
}

Texture* Device::newTexture(const TextureDescriptor* descriptor, IOSurfaceRef iosurface, NS::UInteger plane) {
    const char* operation = "MTL::Device::newTexture";
    if (!descriptor || plane != 0) {
        log()->error("{}: no descriptor or a plane other than 0", operation);
        return nullptr;
    }
    if (descriptor->storageMode() == StorageModeMemoryless) {
        log()->error("{}: memoryless storage is not supported", operation);
        return nullptr;
    }
    auto storage = mtl_cpu::make_texture_storage(descriptor, iosurface, operation);
    if (!storage) return nullptr;
    // An IOSurface brings its own memory, so it counts as 0 bytes. The size comes from the
    // storage, so the reservation has to follow its creation.
    const NS::UInteger bytes = iosurface ? 0 : storage->total_bytes();
    if (!reserve_memory(bytes, operation)) return nullptr;
    return new Texture(this, descriptor, std::move(storage), bytes);
}

SamplerState* Device::newSamplerState(const SamplerDescriptor* descriptor) {
    if (!descriptor) return nullptr;
    return new SamplerState(this, descriptor);
}

NS::String* CaptureErrorDomain() {
    static NS::String* const domain =
        NS::String::alloc()->init("MTLCaptureErrorDomain", NS::UTF8StringEncoding);
    return domain;
}

CaptureDescriptor* CaptureDescriptor::alloc() {
    return new CaptureDescriptor();
}
CaptureDescriptor* CaptureDescriptor::init() {
    return this;
}

CaptureManager* CaptureManager::sharedCaptureManager() {
    static CaptureManager* const manager = new CaptureManager();
    return manager;
}

// Refuses each request; the error is filled in only if the caller passed somewhere to put it.
bool CaptureManager::startCapture(const CaptureDescriptor*, NS::Error** error) {
    if (error) {
        *error = mtl_cpu::make_error(CaptureErrorDomain(), CaptureErrorNotSupported,
                                     "GPU capture is not supported by the software Metal device");
    }
    return false;
}

}  // namespace MTL
