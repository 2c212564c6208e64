// HTTP requests against an independent Python server on 127.0.0.1: whole bodies, deadlines, failures,
// the POST form, and the response parsing rules.
#include <gtest/gtest.h>

#include <chrono>

#include "kwel/network/network_utils.h"
#include "tests/support/child_process.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
namespace nu = kwel::network::network_utils;

namespace {

// Checks the HTTP client from both ends. Most tests start a Python peer in a named mode, read the
// port it prints, send one request there and compare status, body and sometimes elapsed time. The
// parsing tests need no peer and pass literal responses straight to the parsing functions.
// Wherever a call reports through a status argument, the variable is first set to a value other
// than the expected one, so a call that never wrote it would fail the test.
const std::string k_get = "GET /feed HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct http_peer {
    explicit http_peer(const std::vector<std::string>& args) {
        // The process must run before its port can be read. If no number comes, the port stays 0,
        // which each test turns into a fatal assertion before it sends anything.
        process = test_support::start_peer("http_peer.py", args);
        port = test_support::read_number(*process, "port ").value_or(0);
    }
    // Owned here, so the handle lives as long as the peer object: one loop pass in the
    // table-driven tests, the whole test elsewhere.
    std::unique_ptr<test_support::child_process> process;
    uint16_t port = 0;
};

}  // namespace

// The body arrives in five segments; reading ends with Content-Length (the server keeps the connection
// open) or with the end of the stream, never after the first short read.
TEST(NetworkUtils, BodyInSeveralSegmentsArrivesWhole) {
    for (const char* mode : {"segments", "stream"}) {
        SCOPED_TRACE(mode);
        http_peer peer({mode});
        ASSERT_NE(peer.port, 0);
        auto status = kn::RequestResponse::failed;
        const auto started = std::chrono::steady_clock::now();
        const auto body =
            nu::send_request("127.0.0.1", k_get, status, peer.port, std::chrono::seconds(5)).str();
        EXPECT_EQ(status, kn::RequestResponse::ok);
        EXPECT_EQ(body, "first|second|third|fourth|fifth");
        // In "segments" mode the connection stays open, so a client that waited for the end of the
        // stream would run into its 5 s deadline. The 2 s bound tells that apart from stopping at
        // Content-Length.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        if (std::string(mode) == "segments") peer.process->write_line("");  // it waits for this to close
    }
}

// One deadline covers every step: a connect the server never completes (its accept queue is full), a
// request the server never reads (larger than both socket buffers), and a server that reads and stays silent.
TEST(NetworkUtils, EveryStepEndsAtTheDeadline) {
    struct test_case {
        const char* mode;
        std::string request;
    };
    const test_case cases[] = {{"backlog", k_get},
                               {"deaf", "POST /form HTTP/1.1\r\n\r\n" + std::string(16 << 20, 'x')},
                               {"silent", k_get}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        http_peer peer({c.mode});
        ASSERT_NE(peer.port, 0) << peer.process->transcript();
        auto status = kn::RequestResponse::ok;
        const auto started = std::chrono::steady_clock::now();
        const auto body =
            nu::send_request("127.0.0.1", c.request, status, peer.port, std::chrono::milliseconds(300)).str();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(status, kn::RequestResponse::timed_out);
        EXPECT_TRUE(body.empty());
        // The clock starts before the call, so a took below 300 ms would mean that timed_out was
        // reported early. The upper bound leaves 1.7 s of slack for a busy machine.
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::seconds(2));
    }
}

// Failures are reported as failures, not as an empty success.
TEST(NetworkUtils, RefusedAndCutResponsesFail) {
    http_peer probe({"cut"});
    ASSERT_NE(probe.port, 0);
    auto status = kn::RequestResponse::ok;
    EXPECT_TRUE(nu::send_request("127.0.0.1", k_get, status, probe.port).str().empty());
    EXPECT_EQ(status, kn::RequestResponse::failed);
    // The peer has to be finished before the next request, which reuses its port number to reach a
    // port without a listener. The number stays in probe.port after the process has ended.
    EXPECT_TRUE(probe.process->wait_for_line("done"));
    probe.process->finish();

    // Reset because the first request left it at failed, which would hide a second call that never
    // set it.
    status = kn::RequestResponse::ok;
    EXPECT_EQ(nu::send_post_request("127.0.0.1", "/form", "a=1", status, probe.port),
              "");  // nothing listens now
    EXPECT_EQ(status, kn::RequestResponse::failed);
}

TEST(NetworkUtils, PostSendsTheFormRequest) {
    http_peer peer({"body", "accepted"});
    ASSERT_NE(peer.port, 0);
    auto status = kn::RequestResponse::failed;
    EXPECT_EQ(nu::send_post_request("127.0.0.1", "/form", "a=1&b=2", status, peer.port), "accepted");
    EXPECT_EQ(status, kn::RequestResponse::ok);
    // The peer prints the request head in escaped form, so the doubled backslashes here match a
    // printed backslash and letter, not real line breaks. Content-Length is 7 for the seven
    // characters of "a=1&b=2". Header order is part of the check.
    EXPECT_TRUE(peer.process->wait_for_line(
        "request 'POST /form HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nAccept: */*\\r\\nContent-Length: 7\\r\\n"
        "Content-Type: application/x-www-form-urlencoded\\r\\nConnection: close'"))
        << peer.process->transcript();
    EXPECT_TRUE(peer.process->wait_for_line("request-body 'a=1&b=2'")) << peer.process->transcript();
}

TEST(NetworkUtils, ResponseParsing) {
    // An empty length stands both for a header that is absent and for one whose value can't be
    // used. A response without a known length is never complete in this table, since only the end
    // of the stream could tell.
    struct test_case {
        const char* response;
        const char* body;
        std::optional<uint64_t> length;
        bool complete;
    };
    // With length 5, "hello, more" is cut to "hello"; with length 9, the same five bytes are
    // returned but the response is incomplete. "5x" is refused whole rather than read as 5, and
    // the twenty nines exceed the largest uint64_t, 18446744073709551615. Without the blank line
    // that ends the head, even a well-formed Content-Length isn't reported.
    const test_case cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello", "hello", std::nullopt, false},
        {"HTTP/1.1 200 OK\r\ncontent-LENGTH:  5 \r\n\r\nhello", "hello", 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello, more", "hello", 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", "hello", 9, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", "hello", std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhi", "hi", std::nullopt, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "", std::nullopt, false},
        {"no blank line at all", "", std::nullopt, false},
        {"HTTP/1.1 200 OK\r\n\r\n", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nu::response_body(c.response), c.body) << c.response;
        EXPECT_EQ(nu::content_length(c.response), c.length) << c.response;
        EXPECT_EQ(nu::response_complete(c.response), c.complete) << c.response;
    }
    // The explicit length keeps the NUL inside the string, where construction from a plain literal
    // would stop at it. The head takes 19 bytes, so the 23 cover "ab", the NUL and one byte after
    // it. The body is expected to end at the NUL.
    const std::string with_nul("HTTP/1.1 200 OK\r\n\r\nab\0cd", 23);
    EXPECT_EQ(nu::response_body(with_nul), "ab");
}

TEST(NetworkUtils, StatusLineParsing) {
    // The code must be exactly three digits after a single space, then a space, a line end or the
    // end of the text: 999 passes at the end of the text, while 20 and 2000 are refused. A leading
    // zero as in 099 is refused too, as are a lower-case protocol name and a version with digits
    // missing.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 200},
        {"HTTP/1.0 404 Not Found\r\n\r\nbody", 404},
        {"HTTP/1.1 500\r\n\r\n", 500},  // the reason phrase may be missing
        {"HTTP/2 203 x", 203},
        {"HTTP/1.1 999", 999},
        {"HTTP/1.1 20 OK\r\n", std::nullopt},
        {"HTTP/1.1 2000 OK\r\n", std::nullopt},
        {"HTTP/1.1 099 OK\r\n", std::nullopt},
        {"HTTP/1.1 2x0 OK\r\n", std::nullopt},
        {"HTTP/1.1  200 OK\r\n", std::nullopt},
        {"HTTP/1. 200 OK\r\n", std::nullopt},
        {"HTTP/ 200 OK\r\n", std::nullopt},
        {"http/1.1 200 OK\r\n", std::nullopt},
        {"<html>200</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [response, code] : cases) EXPECT_EQ(nu::status_code(response), code) << response;
}

// fetch reports the status code of what it read, and an error page's body too.
TEST(NetworkUtils, FetchReportsTheStatusCode) {
    http_peer peer({"status", "404", "gone"});
    ASSERT_NE(peer.port, 0);
    const auto answer = nu::fetch("127.0.0.1", k_get, peer.port, std::chrono::seconds(5));
    // The two results are separate: status says whether the exchange itself worked, so a 404 that
    // arrived whole is still ok here.
    EXPECT_EQ(answer.status, kn::RequestResponse::ok);
    EXPECT_EQ(answer.http_status, 404);
    EXPECT_EQ(answer.body, "gone");
}

TEST(NetworkUtils, LocalAddressesIncludeLoopback) {
    const auto addresses = nu::getLocalIPAddresses();
    // Looks only for the loopback entry, so the test passes whatever other interfaces the machine
    // has.
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
}
