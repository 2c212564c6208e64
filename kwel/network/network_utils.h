// Small HTTP and interface helpers: a request over plain TCP with a deadline, a form POST, a connectivity
// probe and the machine's IPv4 addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kwel::network {

// The outcome of one request.
enum class RequestResponse : int32_t {
    ok = 0,              // a response was read (possibly with an empty body)
    host_not_found = 1,  // the host name could not be resolved
    failed = 2,          // refused, reset, malformed or oversized response
    timed_out = 3,       // the deadline passed before the response was whole
};

namespace network_utils {

constexpr uint16_t k_http_port = 80;
constexpr std::chrono::milliseconds k_default_deadline{10000};
// No feed or form answer of this system comes near this size; a larger response is refused.
constexpr std::size_t k_max_response = std::size_t{16} << 20;

// Sends `request` (a whole HTTP request, headers included) to host:port and answers the body of the
// response: the text after the first blank line, up to Content-Length when given, else to the end of the
// stream; everything (resolution, connection, send, receive) must finish within `deadline`, or the answer
// is timed_out. A host name the system resolver hangs on still holds the call until that lookup ends.
std::stringstream send_request(const std::string& host, const std::string& request, RequestResponse& status,
                               uint16_t port = k_http_port,
                               std::chrono::milliseconds deadline = k_default_deadline);
std::stringstream send_request(const std::string& host, const std::string& request);

// One request as send_request makes it, with the status code of the response's status line as well (0 when
// the response has none or it is malformed) for callers that accept only some answers.
struct reply {
    RequestResponse status = RequestResponse::failed;
    int http_status = 0;
    std::string body;  // empty unless status is ok
};
reply fetch(const std::string& host, const std::string& request, uint16_t port = k_http_port,
            std::chrono::milliseconds deadline = k_default_deadline);

// POSTs a form body to `path`; the response body, or empty when the request did not succeed.
std::string send_post_request(const std::string& host, const std::string& path, const std::string& body,
                              RequestResponse& status, uint16_t port = k_http_port);

// False only when the service host cannot be resolved.
bool check_internet_connection(const std::string& host = "updates.tintara.example",
                               const std::string& path = "/ping", uint16_t port = k_http_port);

// Dotted text of every IPv4 address of the machine's interfaces, loopback included.
std::vector<std::string> getLocalIPAddresses();

// Response parsing, exposed for tests and fuzzing.
// The Content-Length of a response whose header block is complete; empty when absent or not a number.
std::optional<uint64_t> content_length(std::string_view response);
// True when the header block ended and the body holds Content-Length bytes (never without that header).
bool response_complete(std::string_view response);
// The body: after the first "\r\n\r\n", cut to Content-Length when given and at the first NUL byte; empty
// when the response has no blank line.
std::string response_body(std::string_view response);
// The code (100 to 999) of a status line "HTTP/<major>[.<minor>] <code>[ <reason>]" at the start of the
// response; empty when the line is missing or malformed.
std::optional<int> status_code(std::string_view response);

}  // namespace network_utils
}  // namespace kwel::network
