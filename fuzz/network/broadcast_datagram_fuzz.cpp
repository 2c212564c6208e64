// Fuzzes the discovery listener's handling of received datagrams and the bound of its table.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "kwel/network/broadcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static kwel::network::broadcast_client client;
    static int64_t now_us = 0;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(size % 7));
    kwel::network::IpAddress sender;
    sender.Set(*reinterpret_cast<const sockaddr*>(&from));
    // Each datagram may be a new spoofed announcement; the table must stay bounded whatever arrives.
    client.record(data, size, sender, now_us += 1000);
    if (client.table().size() > kwel::network::broadcast_client::k_max_entries) __builtin_trap();
    return 0;
}
