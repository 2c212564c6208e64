// Text functions of the core library (case, search, split and join, replacement), and the lock-free
// formatting ring for short transient texts.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kwel::core::string_utils {

constexpr std::size_t k_slot_size = 1024;
constexpr std::size_t k_ring_size = 1024 * k_slot_size;

// The ring: 1024 slots of 1024 bytes plus one spare slot.
extern char string_buffer[k_ring_size + k_slot_size];
extern std::atomic<uint32_t> string_idx;

// Claims the next slot of the ring.
inline char* next_slot() {
    return string_buffer + (string_idx.fetch_add(k_slot_size) & 0xFFFFF);
}

// Formats into the next ring slot (at most 1023 characters, NUL-terminated). The text stays valid for the
// next 1023 uses of the ring from any thread: use or copy it at once.
template <typename... Args>
const char* string_format_to(fmt::format_string<Args...> format, Args&&... args) {
    char* slot = next_slot();
    const auto result = fmt::format_to_n(slot, k_slot_size - 1, format, std::forward<Args>(args)...);
    slot[std::min<std::size_t>(result.size, k_slot_size - 1)] = '\0';
    return slot;
}

// printf-style twin of string_format_to on the same ring; an encoding failure gives an empty text.
const char* string_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string to_lower(const std::string& text);
std::string to_upper(const std::string& text);
bool contains(const std::string& text, const std::string& needle);
bool starts_with(const std::string& text, const std::string& prefix);
bool ends_with(const std::string& text, const std::string& suffix);
std::vector<std::string> split(const std::string& text, const std::string& separator);
std::string join(const std::vector<std::string>& items, const std::string& separator);
void replace_all(std::string& text, const std::string& search, const std::string& replacement);
std::string replace_all_copy(const std::string& text, const std::string& search,
                             const std::string& replacement);
std::string escape_quotes(const std::string& text);

std::string random_string(std::size_t count);

}  // namespace kwel::core::string_utils
