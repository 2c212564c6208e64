// Whether a socket bound to every address holds a port: probed by binding 127.0.0.2 to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace network_test {

// Whether 127.0.0.2 can still take `port` of this type (SOCK_STREAM, SOCK_DGRAM): false when a socket on
// every address holds it.
inline bool other_loopback_free(int type, uint16_t port) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return free;
}

}  // namespace network_test
