// Peer addresses of TCP receivers: IPv4 addresses as they are, IPv6 ones cut to their /64.
#include "kwel/network/tcp_peer_address.h"

namespace kwel::network {

// Reduces an address to a comparable key of a family flag and up to 64 bits, and turns such a key
// back into text for logs.
peer_address peer_address_of(const boost::asio::ip::address& address) {
    if (address.is_v4()) return {false, address.to_v4().to_uint()};
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return {false, boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint()};
    const auto bytes = v6.to_bytes();
    uint64_t bits = 0;
    // The first byte ends up highest: 2001:db8:1:2::5 gives 0x20010db800010002, and the host half
    // is dropped.
    for (std::size_t i = 0; i < 8; ++i) bits = bits << 8 | bytes[i];
    return {true, bits};
}

std::string to_string(const peer_address& peer) {
    if (!peer.v6) return boost::asio::ip::address_v4(static_cast<uint32_t>(peer.bits)).to_string();
    boost::asio::ip::address_v6::bytes_type bytes{};
    // Undoes that packing with shifts of 56 down to 0; the last eight bytes stay zero.
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(peer.bits >> (56 - 8 * i));
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace kwel::network
