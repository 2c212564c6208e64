// The constant-string arena: a chain of blocks so that addresses handed out never move.
#include "kwel/system/const_string.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kwel/core/logger.h"

namespace kwel::system {

namespace {
// Copies strings into a chain of heap blocks, filling the last one from front to back. Growth adds
// a block and never resizes one, so pointers handed out hold until const_string_release or a new
// const_string_init, which releases first.
std::vector<std::unique_ptr<char[]>> g_blocks;  // the last one is g_const_string_buf
char* g_const_string_buf = nullptr;
uint32_t g_const_string_len = 0;
uint32_t g_const_string_pos = 0;

void start_block(uint32_t capacity) {
    g_blocks.push_back(std::make_unique<char[]>(capacity));
    g_const_string_buf = g_blocks.back().get();
    g_const_string_len = capacity;
    g_const_string_pos = 0;
}
}  // namespace

void const_string_init(uint32_t capacity) {
    const_string_release();
    start_block(capacity);
}

void const_string_release() {
    g_blocks.clear();
    g_const_string_buf = nullptr;
    g_const_string_len = 0;
    g_const_string_pos = 0;
}

const char* const_string_copy(const char* text) {
    if (!text) text = "";
    const uint64_t n = std::strlen(text);
    // The 1 is for the terminating zero. With 16 bytes and position 10, a text of 5 just fits,
    // while one of 6 starts a new block and leaves the old tail unused.
    if (n + g_const_string_pos + 1 > g_const_string_len) {
        kwel::core::log()->warn("const_string_copy: ran out of buffer, reallocating ({})",
                                g_const_string_len);
        // Starting from 2 lets a copy work without a prior init, as doubling 0 would never end.
        uint64_t capacity = g_const_string_len ? 2ull * g_const_string_len : 2ull;
        while (capacity < n + 1) capacity *= 2;
        start_block(static_cast<uint32_t>(capacity));
    }
    char* copy = g_const_string_buf + g_const_string_pos;
    std::memcpy(copy, text, n + 1);
    g_const_string_pos += static_cast<uint32_t>(n + 1);
    return copy;
}

uint32_t const_string_capacity() {
    return g_const_string_len;
}

uint32_t const_string_position() {
    return g_const_string_pos;
}

}  // namespace kwel::system
