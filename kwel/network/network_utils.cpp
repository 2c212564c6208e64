// HTTP request over Boost.Asio with one deadline for the whole exchange, response parsing, interface list.
#include "kwel/network/network_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

// Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <cctype>
#include <charconv>
#include <memory>

#include "kwel/core/logger.h"

namespace kwel::network::network_utils {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Runs one HTTP request as a chain of Asio completion handlers on an io_context private to the
// call: resolve, connect, write, then read in chunks until the response is whole, the stream ends
// or a step fails. fetch drives the chain on the calling thread and blocks until it finishes or
// the deadline passes; send_request, the form POST and the connectivity probe all go through it.
// The handlers share one exchange, whose finish records the outcome. The parsing functions take
// the raw received text and keep no state, so read_more can parse again after each chunk. The
// address listing stands apart.
constexpr std::string_view k_blank_line = "\r\n\r\n";

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // std::tolower is undefined for negative values, which a plain char above 127 can
               // be, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// One request's I/O objects and the received bytes, shared by its completion handlers.
struct exchange {
    explicit exchange(asio::io_context& io) : resolver(io), socket(io) {}
    tcp::resolver resolver;
    tcp::socket socket;
    std::string request;
    std::string response;
    std::array<char, 4096> chunk{};
    // Still false once run_for has returned means that the deadline passed first.
    bool finished = false;
    RequestResponse outcome = RequestResponse::failed;

    // A handler that ends the exchange calls this and starts no further operation, so run_for runs
    // out of work and returns before the deadline. An error from the close is dropped because the
    // outcome is already settled.
    void finish(RequestResponse result) {
        finished = true;
        outcome = result;
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    void read_more() {
        // Only one read is outstanding at a time, so chunk can be reused once its bytes are
        // appended. The read started from inside the handler returns at once and does not nest.
        socket.async_read_some(asio::buffer(chunk), [this](const boost::system::error_code& error,
                                                           std::size_t n) {
            kwel::core::log()->debug("network_utils::send_request received {} bytes {}", n, error.message());
            if (error == asio::error::eof) {
                // A stream that ends before the announced length is a cut response.
                const bool cut = content_length(response).has_value() && !response_complete(response);
                // Without a usable Content-Length the end of the stream is the only end mark, so
                // it counts as ok.
                return finish(cut ? RequestResponse::failed : RequestResponse::ok);
            }
            if (error) return finish(RequestResponse::failed);
            response.append(chunk.data(), n);
            // Tested before completeness, so a whole response above the limit fails too. The text
            // passes the limit by at most one chunk before it is refused.
            if (response.size() > k_max_response) return finish(RequestResponse::failed);
            if (response_complete(response)) return finish(RequestResponse::ok);
            read_more();
        });
    }
};

}  // namespace

std::optional<uint64_t> content_length(std::string_view response) {
    const auto end = response.find(k_blank_line);
    if (end == std::string_view::npos) return std::nullopt;
    // Keeping the first line end of the blank line terminates the last header as well, so the loop
    // below finds it.
    std::string_view headers = response.substr(0, end + 2);
    constexpr std::string_view name = "content-length:";
    for (std::size_t start = 0, stop; (stop = headers.find("\r\n", start)) != std::string_view::npos;
         start = stop + 2) {
        std::string_view line = headers.substr(start, stop - start);
        if (!starts_with_no_case(line, name)) continue;
        line.remove_prefix(name.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        uint64_t value = 0;
        const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        // The value must be digits to its end: "12a", "-1" and a number too large for 64 bits all
        // give no length, and a later Content-Length line is not tried.
        if (error != std::errc() || at != line.data() + line.size() || line.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool response_complete(std::string_view response) {
    const auto length = content_length(response);
    if (!length) return false;
    const auto body_start = response.find(k_blank_line) + k_blank_line.size();
    // A length implies a blank line, so body_start is within the text. With a 38-byte header block
    // and Content-Length 5, 43 received bytes are enough. Subtracting, rather than adding the
    // announced length to body_start, keeps a huge length from wrapping round.
    return response.size() - body_start >= *length;
}

std::string response_body(std::string_view response) {
    const auto end = response.find(k_blank_line);
    if (end == std::string_view::npos) return {};
    std::string_view body = response.substr(end + k_blank_line.size());
    if (const auto length = content_length(response); length && *length < body.size())
        body = body.substr(0, *length);
    // Without a NUL, find gives npos and substr keeps the whole body.
    return std::string(body.substr(0, body.find('\0')));
}

std::optional<int> status_code(std::string_view response) {
    constexpr std::string_view name = "HTTP/";
    if (!response.starts_with(name)) return std::nullopt;
    std::size_t at = name.size();
    // Moves `at` past a run of digits and answers how many there were. For "HTTP/1.1 200 OK" it
    // starts at 5, the version ends at 8, and the code covers 9 to 11.
    const auto digits = [&] {
        const auto start = at;
        while (at < response.size() && std::isdigit(static_cast<unsigned char>(response[at]))) ++at;
        return at - start;
    };
    if (digits() == 0) return std::nullopt;
    if (at < response.size() && response[at] == '.') {
        ++at;
        if (digits() == 0) return std::nullopt;
    }
    if (at >= response.size() || response[at] != ' ') return std::nullopt;
    const auto code_start = ++at;
    // Three digits without a leading zero keep the code within 100 to 999.
    if (digits() != 3 || response[code_start] == '0') return std::nullopt;
    if (at < response.size() && response[at] != ' ' && response[at] != '\r') return std::nullopt;
    int code = 0;
    std::from_chars(response.data() + code_start, response.data() + at, code);
    return code;
}

std::stringstream send_request(const std::string& host, const std::string& request, RequestResponse& status,
                               uint16_t port, std::chrono::milliseconds deadline) {
    auto answer = fetch(host, request, port, deadline);
    status = answer.status;
    return std::stringstream(std::move(answer.body));
}

reply fetch(const std::string& host, const std::string& request, uint16_t port,
            std::chrono::milliseconds deadline) {
    reply answer;
    try {
        kwel::core::log()->debug("network_utils::send_request query {}:{}", host, port);
        asio::io_context io;
        // Declared after io, so it is destroyed first, while the context its socket and resolver
        // need still exists. Handlers left pending by a timeout hold a reference to it, but they
        // are discarded with io and not run.
        auto job = std::make_unique<exchange>(io);
        job->request = request;
        job->resolver.async_resolve(
            host, std::to_string(port),
            [&job = *job](const boost::system::error_code& error, tcp::resolver::results_type found) {
                if (error) {
                    // Kept apart from other resolver errors because check_internet_connection
                    // answers false for this outcome alone.
                    const bool unknown = error == asio::error::host_not_found ||
                                         error == asio::error::host_not_found_try_again ||
                                         error == asio::error::no_data;
                    return job.finish(unknown ? RequestResponse::host_not_found : RequestResponse::failed);
                }
                kwel::core::log()->debug("network_utils::send_request connect");
                // Tries the resolved endpoints in turn; the error is set only when none accepts
                // the connection.
                asio::async_connect(
                    job.socket, found, [&job](const boost::system::error_code& error, const tcp::endpoint&) {
                        if (error) return job.finish(RequestResponse::failed);
                        kwel::core::log()->debug("network_utils::send_request send");
                        // asio::buffer only refers to the bytes, so the request is kept in the
                        // exchange until the write completes.
                        asio::async_write(job.socket, asio::buffer(job.request),
                                          [&job](const boost::system::error_code& error, std::size_t) {
                                              if (error) return job.finish(RequestResponse::failed);
                                              kwel::core::log()->debug("network_utils::send_request receive");
                                              job.read_more();
                                          });
                    });
            });
        // The single run covers every step, so time spent on resolving or connecting is taken from
        // what is left for the response.
        io.run_for(deadline);
        if (!job->finished) {
            job->resolver.cancel();
            job->finish(RequestResponse::timed_out);
        }
        answer.status = job->outcome;
        kwel::core::log()->debug("network_utils::send_request reading response");
        if (answer.status == RequestResponse::ok) {
            answer.http_status = status_code(job->response).value_or(0);
            answer.body = response_body(job->response);
        }
    } catch (const std::exception& e) {
        // Exceptions thrown in a handler come out of run_for and end up here too, so the caller
        // sees a status instead.
        kwel::core::log()->debug("network_utils::send_request failed: {}", e.what());
        answer.status = RequestResponse::failed;
    }
    return answer;
}

// The status is dropped, so a failed request looks the same as an empty body.
std::stringstream send_request(const std::string& host, const std::string& request) {
    RequestResponse status = RequestResponse::ok;
    return send_request(host, request, status);
}

std::string send_post_request(const std::string& host, const std::string& path, const std::string& body,
                              RequestResponse& status, uint16_t port) {
    const std::string request = "POST " + path + " HTTP/1.1\r\n" + "Host: " + host + "\r\n" +
                                "Accept: */*\r\n" + "Content-Length: " + std::to_string(body.size()) +
                                "\r\n" + "Content-Type: application/x-www-form-urlencoded\r\n" +
                                "Connection: close\r\n\r\n" + body;
    auto response = send_request(host, request, status, port);
    // ok speaks of the transport only: the body of an HTTP error answer such as 404 is returned as
    // well.
    return status == RequestResponse::ok ? response.str() : std::string();
}

bool check_internet_connection(const std::string& host, const std::string& path, uint16_t port) {
    RequestResponse status = RequestResponse::ok;
    send_request(host,
                 "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
                 status, port);
    // A refused connection or a timeout still answers true, since the name was resolved before it.
    return status != RequestResponse::host_not_found;
}

std::vector<std::string> getLocalIPAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr)
            addresses.emplace_back(text);
    }
    // The texts were copied into strings, so nothing returned points into the list.
    freeifaddrs(list);
    return addresses;
}

}  // namespace kwel::network::network_utils
