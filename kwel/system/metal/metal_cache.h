// The back end's process-wide cache of Metal libraries, functions and compute pipeline states.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace MTL {
class Library;
class Function;
class ComputePipelineState;
}  // namespace MTL

namespace kwel::system {

// Each stored object carries one reference owned by the cache; system_release_backend releases them.
struct mtl_backend_cache {
    std::unordered_map<std::string, MTL::Library*> libraries;
    std::unordered_map<std::string, MTL::Function*> functions;
    std::unordered_map<std::string, MTL::ComputePipelineState*> compute_pipelines;
    std::mutex mutex;
    std::uint32_t library_hits = 0;
    std::uint32_t library_misses = 0;
    std::uint32_t function_hits = 0;
    std::uint32_t function_misses = 0;
    std::uint32_t pipeline_hits = 0;
    std::uint32_t pipeline_misses = 0;
};

extern mtl_backend_cache g_mtl_cache;

}  // namespace kwel::system
