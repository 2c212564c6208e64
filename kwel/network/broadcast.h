// Discovery beacon: a server that announces a port once a second, and a client that keeps a bounded table
// of the announcements it hears.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kwel/network/sockets.h"

namespace kwel::network {

#pragma pack(push, 1)
// The beacon datagram (172 bytes, little-endian).
struct BroadcastInfo {
    static constexpr uint32_t k_magic = 0x4B57454C;  // "KWEL", most significant byte first
    static constexpr uint32_t k_version = 1;

    uint32_t magic;
    uint32_t version;
    uint8_t reserved_8[8];
    uint32_t port;
    int64_t seen_time;  // set by the listener: microseconds since 1970 UTC
    char ip[16];        // set by the listener: the sender's dotted IPv4 address
    uint8_t reserved_44[128];
};
#pragma pack(pop)
static_assert(sizeof(BroadcastInfo) == 172);

// The announcement in a received datagram, with `ip` set to the sender's address and `seen_time` to
// `now_us`; empty for a datagram shorter than 172 bytes or with another magic or version. Bytes beyond the
// first 172 are ignored.
std::optional<BroadcastInfo> parse_broadcast(const void* data, std::size_t size, const IpAddress& sender,
                                             int64_t now_us);

class broadcast_server {
public:
    static constexpr int k_interval_ms = 1000;

    // Prepares the socket to `host` (dotted IPv4) and `port` and the datagram announcing `service_port`.
    bool open(const char* host, uint16_t port, uint32_t service_port);
    // Sends the datagram once a second until stop, or `count` times when count is not 0.
    void worker(uint64_t count = 0);
    void stop();
    bool send_once();

private:
    UdpBroadcast socket_;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::vector<uint8_t> datagram_;
    std::mutex wait_mutex_;
    std::condition_variable wake_;
};

class broadcast_client {
public:
    // Spoofed datagrams must not grow the table without end: entries expire, and when the table is full the
    // oldest entry gives way.
    static constexpr std::size_t k_max_entries = 256;
    static constexpr int64_t k_entry_lifetime_us = 30'000'000;
    static constexpr int k_wait_ms = 10;

    // Listens on the loopback address, or on every interface when any_address is set.
    bool listen(uint16_t port, bool any_address = false);
    uint16_t local_port() const { return socket_.LocalPort(); }
    // Records announcements until stop; every pass takes all datagrams waiting.
    void worker();
    void stop();

    // Records one received datagram; false when it is no announcement.
    bool record(const void* data, std::size_t size, const IpAddress& sender, int64_t now_us);
    // The table, keyed by sender address, ":" and announced port.
    std::unordered_map<std::string, BroadcastInfo> table() const;

private:
    void expire_locked(int64_t now_us);

    std::unordered_map<std::string, BroadcastInfo> table_;
    UdpListen socket_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
};

}  // namespace kwel::network
