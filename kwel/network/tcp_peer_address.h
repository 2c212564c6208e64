// The peer a TCP frame server's place counts against: one IPv4 address, or one IPv6 /64.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <compare>
#include <cstdint>
#include <string>

namespace kwel::network {

// An IPv6 /64 is one site's network, whose hosts pick their own addresses in it, so it counts as one peer.
// An IPv4-mapped IPv6 address counts as its IPv4 address.
struct peer_address {
    bool v6 = false;
    uint64_t bits = 0;  // the IPv4 address, or the first 64 bits of the IPv6 one
    auto operator<=>(const peer_address&) const = default;
};

peer_address peer_address_of(const boost::asio::ip::address& address);
// For log lines: "127.0.0.2", or "2001:db8:1:2::/64".
std::string to_string(const peer_address& peer);

}  // namespace kwel::network
