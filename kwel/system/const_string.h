// The constant-string arena: copies of strings that stay valid until the runtime's release.
#pragma once

#include <cstdint>

namespace kwel::system {

// Creates the arena with the given capacity in bytes (the runtime uses 1,048,576).
void const_string_init(uint32_t capacity);
// Frees every block; capacity and position go to 0.
void const_string_release();
// A copy of text, with its terminating zero, inside the arena; when the block is full a new block
// twice as large (doubled until the text fits) is started and earlier copies stay valid.
const char* const_string_copy(const char* text);
// Capacity and bytes used of the current block.
uint32_t const_string_capacity();
uint32_t const_string_position();

}  // namespace kwel::system
