// Generation-counted 32-bit resource handles: generation in bits 24..31, slot index in bits 0..23.
#pragma once

#include <cstdint>

namespace kwel::system {

// The raw value of a handle; 0 is the null handle (a slot in use never has generation 0).
using resource_id = std::uint32_t;

constexpr std::uint32_t handle_index_bits = 24;
constexpr std::uint32_t handle_index_mask = (1u << handle_index_bits) - 1;

constexpr resource_id make_resource_id(std::uint8_t generation, std::uint32_t index) {
    return (static_cast<resource_id>(generation) << handle_index_bits) | (index & handle_index_mask);
}
constexpr std::uint32_t handle_index(resource_id id) {
    return id & handle_index_mask;
}
constexpr std::uint8_t handle_generation(resource_id id) {
    return static_cast<std::uint8_t>(id >> handle_index_bits);
}

// One distinct handle type per resource kind, passed by value.
#define KWEL_SYSTEM_HANDLE(kind)                                                  \
    struct kind {                                                                 \
        resource_id id = 0;                                                       \
        constexpr bool is_null() const { return id == 0; }                        \
        friend constexpr bool operator==(kind a, kind b) { return a.id == b.id; } \
    }

KWEL_SYSTEM_HANDLE(texture);
KWEL_SYSTEM_HANDLE(shader);
KWEL_SYSTEM_HANDLE(fence);
KWEL_SYSTEM_HANDLE(gfx_buffer);
KWEL_SYSTEM_HANDLE(lut);
KWEL_SYSTEM_HANDLE(compute);
KWEL_SYSTEM_HANDLE(compute_dispatch_group);
KWEL_SYSTEM_HANDLE(compute_buffer);

#undef KWEL_SYSTEM_HANDLE

}  // namespace kwel::system
