// Beacon datagram checks, the announcing worker and the listening worker with its bounded table.
#include "kwel/network/broadcast.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/network/wall_clock.h"

namespace kwel::network {

// Announces a service port by datagram and collects such announcements from others. The server
// builds its datagram once in open, which must succeed before worker or send_once is used, and
// worker repeats it until stopped or the count is reached. The client's worker passes each
// datagram to record, which validates it through parse_broadcast and stores it under the mutex
// that table also takes. Both workers run in the calling thread and end through an atomic flag
// cleared by stop.
std::optional<BroadcastInfo> parse_broadcast(const void* data, std::size_t size, const IpAddress& sender,
                                             int64_t now_us) {
    if (data == nullptr || size < sizeof(BroadcastInfo)) return std::nullopt;
    BroadcastInfo info;
    std::memcpy(&info, data, sizeof(info));
    if (info.magic != BroadcastInfo::k_magic || info.version != BroadcastInfo::k_version) return std::nullopt;
    std::memset(info.ip, 0, sizeof(info.ip));
    std::memcpy(info.ip, sender.GetText(), strnlen(sender.GetText(), sizeof(info.ip) - 1));
    info.seen_time = now_us;
    return info;
}

bool broadcast_server::open(const char* host, uint16_t port, uint32_t service_port) {
    if (!socket_.Open(host, port)) {
        kwel::core::log()->error("broadcast_server: cannot open a datagram socket to {}:{}", host ? host : "",
                                 port);
        return false;
    }
    port_ = port;
    // Value initialisation sends the reserved bytes, seen_time and ip as zeros.
    BroadcastInfo info{};
    info.magic = BroadcastInfo::k_magic;
    info.version = BroadcastInfo::k_version;
    info.port = service_port;
    datagram_.resize(sizeof(info));
    std::memcpy(datagram_.data(), &info, sizeof(info));
    return true;
}

bool broadcast_server::send_once() {
    return socket_.Send(port_, datagram_.data(), static_cast<int>(datagram_.size())) ==
           static_cast<int>(datagram_.size());
}

void broadcast_server::worker(uint64_t count) {
    running_ = true;
    for (uint64_t sent = 0; running_ && (count == 0 || sent < count); ++sent) {
        if (!send_once()) kwel::core::log()->warn("broadcast_server: sending the beacon failed");
        // Skips the pause after the last send: with count 3, the beacons leave at about 0, 1 and 2
        // seconds and the worker returns right after the third. A failed send counts too.
        if (count != 0 && sent + 1 == count) break;
        std::unique_lock lock(wait_mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(k_interval_ms), [this] { return !running_; });
    }
    running_ = false;
}

void broadcast_server::stop() {
    {
        // Changing the flag under the mutex keeps the notification from falling between the
        // worker's test of the flag and its sleep.
        std::lock_guard lock(wait_mutex_);
        running_ = false;
    }
    wake_.notify_all();
}

bool broadcast_client::listen(uint16_t port, bool any_address) {
    if (socket_.Listen(port, any_address)) return true;
    kwel::core::log()->error("broadcast_client: cannot listen on port {}", port);
    return false;
}

void broadcast_client::worker() {
    running_ = true;
    while (running_) {
        std::size_t length = 0;
        IpAddress sender;
        // Waits briefly for the first datagram, then takes every one already waiting.
        for (int wait = k_wait_ms; running_; wait = 0) {
            const char* data = socket_.Read(length, sender, wait);
            if (data == nullptr) break;
            record(data, length, sender, system_now_us());
        }
    }
}

void broadcast_client::stop() {
    running_ = false;
}

bool broadcast_client::record(const void* data, std::size_t size, const IpAddress& sender, int64_t now_us) {
    const auto info = parse_broadcast(data, size, sender, now_us);
    if (!info) return false;
    // The port is the announced one, not the datagram's source port, so one host announcing two
    // services gets two entries.
    std::string key = std::string(sender.GetText()) + ":" + std::to_string(info->port);
    std::lock_guard lock(mutex_);
    if (auto found = table_.find(key); found != table_.end()) {
        found->second = *info;
        return true;
    }
    // Expired entries go first, so a live one is evicted only when the table is still full.
    // Updating a known key returns above and removes nothing.
    expire_locked(now_us);
    if (table_.size() >= k_max_entries) {
        const auto oldest = std::min_element(table_.begin(), table_.end(), [](const auto& a, const auto& b) {
            return a.second.seen_time < b.second.seen_time;
        });
        table_.erase(oldest);
    }
    table_.emplace(std::move(key), *info);
    return true;
}

// The caller must hold mutex_. Expiry runs only when a new key is recorded, so table can return
// entries older than the lifetime; seen_time tells their age.
void broadcast_client::expire_locked(int64_t now_us) {
    std::erase_if(table_, [now_us](const auto& entry) {
        return now_us - entry.second.seen_time > k_entry_lifetime_us;
    });
}

std::unordered_map<std::string, BroadcastInfo> broadcast_client::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

}  // namespace kwel::network
