// Version check: the version pattern on a table of feed bodies, and whole queries against an independent
// Python server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>

#include "kwel/network/version_check.h"
#include "tests/support/child_process.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
namespace vc = kwel::network::version_check;

namespace {

struct feed_case {
    const char* body;
    bool found;
    int major;
    int minor;
};

const feed_case k_feed_cases[] = {
    {R"(<item><enclosure tintara:version="4.12" url="x"/></item>)", true, 4, 12},
    {R"(<enclosure tintara:version="4.1.2"/>)", false, 0, 0},
    {R"(<enclosure tintara:version="412"/>)", true, 4, 2},  // the dot takes any one character
    {R"(tintara:version="12345")", true, 123, 5},
    {R"(tintara:version="412"5")", true, 412, 5},
    {"tintara:version=\"4\n2\"", false, 0, 0},  // but not a line break
    {R"(tintara:version="5.0" then tintara:version="6.1")", true, 5, 0},
    {R"(other:version="4.12")", false, 0, 0},
    {R"(tintara:version="99999999999.1")", false, 0, 0},  // does not fit an int
    {"", false, 0, 0},
};

// "A.B" as the query reports it: "none" when either number does not fit an int.
std::string within_int(const std::string& version) {
    const auto dot = version.find('.');
    if (dot == std::string::npos) return "none";
    int number = 0;
    const auto major = std::from_chars(version.data(), version.data() + dot, number);
    const auto minor = std::from_chars(version.data() + dot + 1, version.data() + version.size(), number);
    return major.ec == std::errc() && minor.ec == std::errc() ? version : "none";
}

}  // namespace

TEST(VersionCheck, PatternOnFeedBodies) {
    for (const auto& c : k_feed_cases) {
        const auto result = vc::parse_version(c.body, "tintara");
        EXPECT_EQ(result.found, c.found) << c.body;
        if (c.found) {
            EXPECT_EQ(result.major, c.major) << c.body;
            EXPECT_EQ(result.minor, c.minor) << c.body;
        }
    }
    // A hostile feed of endless digits is read in one pass.
    EXPECT_FALSE(vc::parse_version("tintara:version=\"" + std::string(8 << 20, '7'), "tintara").found);
    // A prefix is matched as text, not as a pattern.
    EXPECT_FALSE(vc::parse_version(R"(ab:version="1.2")", "a.").found);
    EXPECT_TRUE(vc::parse_version(R"(a.:version="1.2")", "a.").found);
}

TEST(VersionCheck, QueriesTheFeedAtItsPath) {
    auto server =
        test_support::start_peer("http_peer.py", {"body", R"(<rss><item tintara:version="4.12"/></rss>)"});
    const auto port = test_support::read_number(*server, "port ");
    ASSERT_TRUE(port);
    vc::feed feed;
    feed.host = "127.0.0.1";
    feed.port = static_cast<uint16_t>(*port);
    int major = -1, minor = -1;
    EXPECT_TRUE(vc::query("/feeds/tintara.xml", major, minor, feed));
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 12);
    EXPECT_TRUE(
        server->wait_for_line("request 'GET http://127.0.0.1/feeds/tintara.xml HTTP/1.0\\r\\nAccept: */*'"))
        << server->transcript();
}

// Each body of the table served by a Python peer, which also finds the version with Python's own regular
// expressions: the query agrees with both (a number beyond int gives no version).
TEST(VersionCheck, ServedFeedBodiesAgreeWithAnIndependentMatcher) {
    std::vector<std::string> args = {"feeds", "tintara"};
    for (const auto& c : k_feed_cases) args.emplace_back(c.body);
    auto server = test_support::start_peer("http_peer.py", args);
    const auto port = test_support::read_number(*server, "port ");
    ASSERT_TRUE(port);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(k_feed_cases); ++i) {
        const auto line = server->read_line();
        const std::string prefix = "expect " + std::to_string(i) + " ";
        ASSERT_TRUE(line && line->starts_with(prefix)) << server->transcript();
        expected.push_back(line->substr(prefix.size()));
    }
    vc::feed feed;
    feed.host = "127.0.0.1";
    feed.port = static_cast<uint16_t>(*port);
    for (std::size_t i = 0; i < std::size(k_feed_cases); ++i) {
        const auto& c = k_feed_cases[i];
        SCOPED_TRACE(c.body);
        const auto result = vc::query_feed("/feed.xml", feed);
        ASSERT_EQ(result.status, kn::RequestResponse::ok);
        const std::string got =
            result.found ? std::to_string(result.major) + "." + std::to_string(result.minor) : "none";
        EXPECT_EQ(got, c.found ? std::to_string(c.major) + "." + std::to_string(c.minor) : "none");
        EXPECT_EQ(got, within_int(expected[i])) << "Python found " << expected[i];
    }
    EXPECT_TRUE(server->wait_for_line("done")) << server->transcript();
}

// An error page, a redirect or any other answer but 200 is a failed check, though its body names a version.
TEST(VersionCheck, AnyStatusButOkIsAFailedCheck) {
    for (const char* code : {"500", "404", "203", "301"}) {
        SCOPED_TRACE(code);
        auto server = test_support::start_peer("http_peer.py", {"status", code, R"(tintara:version="9.9")"});
        const auto port = test_support::read_number(*server, "port ");
        ASSERT_TRUE(port);
        vc::feed feed;
        feed.host = "127.0.0.1";
        feed.port = static_cast<uint16_t>(*port);
        const auto result = vc::query_feed("/feed.xml", feed);
        EXPECT_EQ(result.status, kn::RequestResponse::failed);
        EXPECT_EQ(result.http_status, std::stoi(code));
        EXPECT_FALSE(result.found);
    }
}

TEST(VersionCheck, AsynchronousQueryCallsBackBeforeTheFutureIsReady) {
    auto server = test_support::start_peer("http_peer.py", {"body", R"(tintara:version="7.3")"});
    const auto port = test_support::read_number(*server, "port ");
    ASSERT_TRUE(port);
    vc::feed feed;
    feed.host = "127.0.0.1";
    feed.port = static_cast<uint16_t>(*port);
    std::atomic<int> seen{0};
    auto result = vc::query(
        "/feed.xml", [&](int major, int minor) { seen = major * 100 + minor; }, feed);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(seen, 703);
}

TEST(VersionCheck, NoServerAnswersFalseAndLeavesTheNumbers) {
    auto server = test_support::start_peer("http_peer.py", {"silent"});
    const auto port = test_support::read_number(*server, "port ");
    ASSERT_TRUE(port);
    vc::feed feed;
    feed.host = "127.0.0.1";
    feed.port = static_cast<uint16_t>(*port);
    feed.deadline = std::chrono::milliseconds(200);
    int major = -1, minor = -1;
    EXPECT_EQ(vc::query_feed("/feed.xml", feed).status, kn::RequestResponse::timed_out);
    EXPECT_FALSE(vc::query("/feed.xml", major, minor, feed));
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    server->write_line("");
}
