// Fuzzes HTTP response parsing (status line, header end, Content-Length, body) and the version pattern on
// the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kwel/network/network_utils.h"
#include "kwel/network/version_check.h"

// Runs each response helper on the same bytes and traps when their answers contradict each other
// or leave their ranges; the extracted body then feeds the version parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    namespace nu = kwel::network::network_utils;
    const std::string_view response(reinterpret_cast<const char*>(data), size);
    const auto length = nu::content_length(response);
    const bool complete = nu::response_complete(response);
    // Completeness may be reported only when a content length was read.
    if (complete && !length) __builtin_trap();
    if (const auto code = nu::status_code(response); code && (*code < 100 || *code > 999)) __builtin_trap();
    const auto body = nu::response_body(response);
    // With a length of 5 and 9 bytes after the header, a body over 5 bytes traps.
    if (body.size() > size || (length && body.size() > *length)) __builtin_trap();
    const auto version = kwel::network::version_check::parse_version(body, "tintara");
    if (version.found && (version.major < 0 || version.minor < 0)) __builtin_trap();
    return 0;
}
