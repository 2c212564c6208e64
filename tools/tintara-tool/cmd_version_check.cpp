// tintara-tool version-check: asks the update feed for the newest version.
#include <chrono>
#include <cstdio>
#include <string>

#include "command.h"
#include "kwel/network/version_check.h"
#include "options.h"

namespace {

namespace kn = kwel::network;

// Asks a feed over HTTP for the newest version and prints either that version or a one-word-style
// error line, both on standard output. The feed object supplies the defaults, the options
// overwrite them, and a single query gives the result. When nothing was found, the HTTP status and
// the request status are turned into a reason and the exit status is 1.
constexpr const char* k_usage =
    "version-check [--host H] [--port P] [--path X] [--prefix Y] [--timeout-ms T]";

std::string reason(const kn::version_check::result& result) {
    // A status of 0 counts as no HTTP answer and leaves the reason to the request status. So 404
    // gives "HTTP status 404", while 0 with timed_out gives "timed out".
    if (result.http_status != 0 && result.http_status != 200)
        return "HTTP status " + std::to_string(result.http_status);
    switch (result.status) {
        case kn::RequestResponse::ok:
            // Reached with found false: the request itself went well, but its answer gave no
            // version.
            return "no version in the feed";
        case kn::RequestResponse::host_not_found:
            return "host not found";
        case kn::RequestResponse::timed_out:
            return "timed out";
        case kn::RequestResponse::failed:
            break;
    }
    return "request failed";
}

int run_version_check(const tool::arguments& args) {
    kn::version_check::feed feed;
    std::string path = kn::version_check::default_path();
    // The options write into long long variables, so port and deadline are copied out here and
    // back after parsing. Their defaults thus stay in force when the options are absent.
    long long port = feed.port, timeout_ms = feed.deadline.count();
    if (const auto status = tool::parse_options(
            args, {tool::text_option("--host", feed.host), tool::integer_option("--port", port, 1, 65535),
                   tool::text_option("--path", path), tool::text_option("--prefix", feed.prefix),
                   tool::integer_option("--timeout-ms", timeout_ms, 1, 3600000)}))
        return *status;
    // The cast loses nothing, as the option's range ends at 65535.
    feed.port = static_cast<uint16_t>(port);
    feed.deadline = std::chrono::milliseconds(timeout_ms);
    const auto result = kn::version_check::query_feed(path, feed);
    if (!result.found) {
        std::printf("error=%s\n", reason(result).c_str());
        return 1;
    }
    std::printf("version=%d.%d\n", result.major, result.minor);
    return 0;
}

std::string details() {
    // A fresh feed supplies the port and timeout shown, so the help follows the defaults the run
    // uses.
    const kn::version_check::feed feed;
    return "Asks the update feed for the newest version; prints version=MAJOR.MINOR, or error=REASON (exit "
           "1);\n"
           "an answer whose HTTP status is not 200 is an error, whatever its page says.\n"
           "  --host H         feed host (default " +
           kn::version_check::default_host() +
           ")\n"
           "  --port P         1..65535 (default " +
           std::to_string(feed.port) +
           ")\n"
           "  --path X         feed path (default " +
           kn::version_check::default_path() +
           ")\n"
           "  --prefix Y       namespace prefix of the version attribute (default \"" +
           kn::version_check::default_prefix() +
           "\")\n"
           "  --timeout-ms T   1..3600000 (default " +
           std::to_string(feed.deadline.count()) + ")\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(version_check, "version-check", k_usage, run_version_check, details);
