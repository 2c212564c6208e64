// An array in memory: address and size in bytes; a null address with size 0 is empty.
#pragma once

#include <cstdint>

namespace kwel::system {

struct range {
    void* ptr = nullptr;
    std::uint64_t size = 0;

    constexpr range() = default;
    constexpr range(void* p, std::uint64_t n) : ptr(p), size(n) {}
    // Read-only arrays (the geometry builder's inputs) travel in the same record; nobody writes them.
    range(const void* p, std::uint64_t n) : ptr(const_cast<void*>(p)), size(n) {}
};

}  // namespace kwel::system
