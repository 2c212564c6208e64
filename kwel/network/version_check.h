// Asks the product's update feed for the newest published version (major and minor number).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "kwel/network/network_utils.h"

namespace kwel::network::version_check {

struct feed {
    std::string host;  // empty: the built-in feed host
    uint16_t port = network_utils::k_http_port;
    std::string prefix;  // namespace prefix of the version attribute; empty: the built-in one
    std::chrono::milliseconds deadline = network_utils::k_default_deadline;
};

// The built-in feed host and the feed's path on it, and the namespace prefix of its version attribute.
std::string default_host();
std::string default_path();
std::string default_prefix();

struct result {
    RequestResponse status = RequestResponse::ok;
    int http_status = 0;  // of the feed's response; any but 200 makes the check fail
    bool found = false;
    int major = 0;
    int minor = 0;
};

// The first `<prefix>:version="A.B"` of the feed at `path` (the dot stands for any one character); numbers
// that do not fit an int give no version. A response whose HTTP status is not 200 (an error page, a
// redirect) is a failed request whatever its body says.
result query_feed(const std::string& path, const feed& where = {});
// The version in a feed's text, as query_feed reads it.
result parse_version(const std::string& body, const std::string& prefix);

// True with major and minor set when the feed names a version; both stay untouched otherwise.
bool query(const std::string& path, int& major, int& minor, const feed& where = {});
// Runs the query on a thread of its own; the callback gets the version on that thread before the future
// becomes ready.
std::future<bool> query(const std::string& path, std::function<void(int, int)> callback,
                        const feed& where = {});

}  // namespace kwel::network::version_check
