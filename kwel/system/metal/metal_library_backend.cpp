// Metal libraries and functions from source text or bytecode, shared through the back end's cache.
#include <Metal/Metal.hpp>

#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/metal/metal_cache.h"

namespace kwel::system {

// Builds Metal libraries and functions and shares them through one process-wide cache. A request
// first becomes a byte-string key made from its complete inputs, then cached() looks the key up
// and compiles only on a miss. A function key contains its library's key, so callers get the
// library first and pass the same key on. The caller of a cached_ function owns one reference to
// the result and must release it, while the map holds another of its own.
mtl_backend_cache g_mtl_cache;

namespace {

void append_u32(std::string& key, std::uint32_t value) { key.append(reinterpret_cast<const char*>(&value), 4); }
void append_u64(std::string& key, std::uint64_t value) { key.append(reinterpret_cast<const char*>(&value), 8); }
// The length prefix keeps neighbouring strings apart: "A","BC" is stored as 1,A,2,BC and "AB","C"
// as 2,AB,1,C. Null gets the marker 0xFFFFFFFF, so it differs from an empty string, whose length
// is 0.
void append_text(std::string& key, const char* text) {
    if (!text) {
        append_u32(key, 0xFFFFFFFFu);
        return;
    }
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    append_u32(key, length);
    key.append(text, length);
}
void append_device(std::string& key) {
    // The device goes in as its address, so a key has meaning only within the running process and
    // must not be stored on disk.
    append_u64(key, reinterpret_cast<std::uintptr_t>(get_globals()->device));
}

// Metal can fill in an error even when it delivers a library, as it does for compiler warnings;
// such text is logged as a warning rather than an error.
void log_compile_error(NS::Error* error, bool produced) {
    if (!error) return;
    const char* text = error->localizedDescription()->utf8String();
    if (produced) {
        kwel::core::log()->warn("{}", text);
    } else {
        kwel::core::log()->error("{}", text);
    }
}

// Looks key up in map under the cache mutex (held through make); hits add a reference for the caller.
template <class T, class Make>
T* cached(std::unordered_map<std::string, T*>& map, const std::string& key, std::uint32_t& hits,
          std::uint32_t& misses, Make make) {
    // Holding the lock through make() means that two threads asking for the same new key compile
    // it once; the second waits and then gets a hit. Other keys wait too.
    std::lock_guard lock(g_mtl_cache.mutex);
    if (auto it = map.find(key); it != map.end()) {
        ++hits;
        return it->second->retain();
    }
    ++misses;
    T* object = make();
    // make() returns an object with one reference, which goes to the caller; the extra retain is
    // the map's. A null result is not stored, so a failed build is tried again, and counted as a
    // miss, on the next request.
    if (object) map.emplace(key, object->retain());
    return object;
}

}  // namespace

std::string make_mtl_library_key_source(const char* source, const char* const* macros, int macro_count) {
    std::string key;
    key.reserve(256);
    append_u32(key, 11);
    key.append("mtl_lib_src", 11);
    append_u32(key, 1);
    append_device(key);
    append_text(key, source);
    append_u32(key, static_cast<std::uint32_t>(macro_count));
    for (int i = 0; i < macro_count; ++i) append_text(key, macros[i]);
    return key;
}

std::string make_mtl_library_key_bytecode(const void* bytecode, std::size_t size) {
    std::string key;
    // The fields before the bytecode take 4 + 10 + 4 + 8 + 8 = 34 bytes, so the 64 spare bytes
    // avoid a second allocation. The bytecode itself is part of the key, so a hit means equal
    // content and not merely an equal hash.
    key.reserve(size + 64);
    append_u32(key, 10);
    key.append("mtl_lib_bc", 10);
    append_u32(key, 1);
    append_device(key);
    append_u64(key, size);
    if (bytecode && size) key.append(static_cast<const char*>(bytecode), size);
    return key;
}

std::string make_mtl_function_key(const std::string& library_key, const char* entry) {
    std::string key;
    key.reserve(library_key.size() + 64);
    append_u32(key, 8);
    key.append("mtl_func", 8);
    key.append(library_key);
    append_text(key, entry);
    return key;
}

MTL::Library* mtl_compile_library(const char* source, const MTL::CompileOptions* options) {
    MTL::Device* device = get_globals()->device;
    if (!device || !source) return nullptr;
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    NS::Error* error = nullptr;
    MTL::Library* library = device->newLibrary(NS::String::string(source, NS::UTF8StringEncoding), options, &error);
    // The error is autoreleased, so its text must be logged before the pool drains. The library
    // comes from a "new" call and outlives the pool.
    log_compile_error(error, library != nullptr);
    pool->drain();
    return library;
}

MTL::Library* mtl_library_from_bytecode(const void* bytecode, std::size_t size) {
    MTL::Device* device = get_globals()->device;
    if (!device) return nullptr;
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    // The default destructor makes dispatch copy the bytes, so the caller's memory is needed only
    // during this call.
    dispatch_data_t data = dispatch_data_create(bytecode, size, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT);
    NS::Error* error = nullptr;
    MTL::Library* library = device->newLibrary(data, &error);
    log_compile_error(error, library != nullptr);
    dispatch_release(data);
    pool->drain();
    return library;
}

MTL::Library* cached_mtl_library_from_source(const char* source, const MTL::CompileOptions* options,
                                             const char* const* macros, int macro_count) {
    const std::string key = make_mtl_library_key_source(source, macros, macro_count);
    return cached(g_mtl_cache.libraries, key, g_mtl_cache.library_hits, g_mtl_cache.library_misses,
                  [&] { return mtl_compile_library(source, options); });
}

MTL::Library* cached_mtl_library_from_bytecode(const void* bytecode, std::size_t size) {
    const std::string key = make_mtl_library_key_bytecode(bytecode, size);
    return cached(g_mtl_cache.libraries, key, g_mtl_cache.library_hits, g_mtl_cache.library_misses,
                  [&] { return mtl_library_from_bytecode(bytecode, size); });
}

MTL::Function* cached_mtl_function(MTL::Library* library, const std::string& library_key, const char* entry) {
    if (!library) return nullptr;
    const std::string key = make_mtl_function_key(library_key, entry);
    return cached(g_mtl_cache.functions, key, g_mtl_cache.function_hits, g_mtl_cache.function_misses, [&] {
        NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
        MTL::Function* function = library->newFunction(NS::String::string(entry, NS::UTF8StringEncoding));
        pool->drain();
        return function;
    });
}

}  // namespace kwel::system
