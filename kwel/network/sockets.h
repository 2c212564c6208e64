// Plain BSD-socket classes of the library: a buffered TCP socket, a listening socket, UDP broadcast and
// listen sockets, and an IPv4 address.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <memory>

namespace kwel::network {

// An IPv4 address as a number (network order) and as dotted text.
class IpAddress {
public:
    IpAddress() = default;
    void Set(const struct sockaddr& address);
    uint32_t GetNumber() const { return number_; }
    const char* GetText() const { return text_; }

private:
    uint32_t number_ = 0;
    char text_[17] = {};
};

// A connected TCP socket with a receive buffer.
class Socket {
public:
    static constexpr int k_buffer_size = 131072;

    Socket();
    explicit Socket(int fd);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Non-blocking connect in steps: call until it answers true.
    bool Connect(const char* host, uint16_t port);
    bool ConnectBlocking(const char* host, uint16_t port);
    void Close();

    // -1 on the first failure, otherwise len.
    int Send(const void* data, int len);
    int GetSendBufSize();

    int RecvBuffered(void* buffer, int len, int timeout_ms);
    int Recv(void* buffer, int len, int timeout_ms);
    int ReadUpTo(void* buffer, int size);
    bool Read(void* buffer, int len, int timeout_ms);
    bool ReadRaw(void* buffer, int size, int timeout_ms);
    bool HasData();
    bool IsValid() const { return sock_ >= 0; }

private:
    bool ReadImpl(char*& buffer, int& len, int timeout_ms);
    void AbandonPendingConnect();
    bool Adopt(int fd);

    std::unique_ptr<char[]> buf_;
    char* bufPtr_;
    int sock_;
    int bufLeft_ = 0;
    struct addrinfo* res_ = nullptr;
    struct addrinfo* ptr_ = nullptr;
    int connSock_ = -1;
};

// A listening TCP socket: IPv4 on 127.0.0.1, or on every interface (one IPv6 socket taking IPv4 too).
class ListenSocket {
public:
    ListenSocket() = default;
    ~ListenSocket();
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    // Listens on 127.0.0.1, or on every interface when any_address is set; the environment variable
    // "TRACY_ONLY_IPV4" starting with 1 keeps to IPv4, "TRACY_ONLY_LOCALHOST" starting with 1 forces
    // loopback.
    bool Listen(uint16_t port, int backlog, bool any_address = false);
    // A connection accepted within 10 ms, owned by the caller; null when none came.
    std::unique_ptr<Socket> Accept();
    void Close();
    // The port listened on (useful after listening on port 0); 0 when not listening.
    uint16_t LocalPort() const;

private:
    int sock_ = -1;
};

// Sends datagrams to one IPv4 destination.
class UdpBroadcast {
public:
    UdpBroadcast() = default;
    ~UdpBroadcast();
    UdpBroadcast(const UdpBroadcast&) = delete;
    UdpBroadcast& operator=(const UdpBroadcast&) = delete;

    // `host` is a dotted IPv4 address.
    bool Open(const char* host, uint16_t port);
    // -1 on failure, otherwise the bytes sent.
    int Send(uint16_t port, const void* data, int len);
    void Close();

private:
    int sock_ = -1;
    uint32_t addr_ = 0;
};

// Receives datagrams on one port.
class UdpListen {
public:
    static constexpr int k_buffer_size = 2048;

    UdpListen() = default;
    ~UdpListen();
    UdpListen(const UdpListen&) = delete;
    UdpListen& operator=(const UdpListen&) = delete;

    // Binds the loopback address, or every interface when any_address is set.
    bool Listen(uint16_t port, bool any_address = false);
    // The next datagram (at most 2048 bytes) and its sender, or null when none came within the timeout.
    const char* Read(std::size_t& len, IpAddress& addr, int timeout_ms);
    void Close();
    uint16_t LocalPort() const;

private:
    int sock_ = -1;
    char buf_[k_buffer_size];
};

}  // namespace kwel::network
