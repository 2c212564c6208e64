// The socket classes on the POSIX calls; sends use MSG_NOSIGNAL, as Linux has no SO_NOSIGPIPE.
#include "kwel/network/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kwel::network {

namespace {

// Looks at the first character only: "1" and "10" count as set, while "0", "true", an empty value
// and an unset variable do not.
bool env_starts_with_1(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// Reads the flags first and changes only O_NONBLOCK, so the descriptor's other status flags
// survive.
bool set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Waits until `fd` can be read; false on timeout or error.
bool wait_readable(int fd, int timeout_ms) {
    // poll skips a negative descriptor, so waiting on a closed socket runs out the timeout and
    // answers false.
    pollfd entry{fd, POLLIN, 0};
    int result;
    // A signal restarts the wait with the full timeout, so the total can exceed timeout_ms.
    do {
        result = poll(&entry, 1, timeout_ms);
    } while (result < 0 && errno == EINTR);
    // A hang-up or a socket error also counts as readable; the receive call that follows then
    // reports it.
    return result > 0;
}

// The caller owns the returned list and must release it with freeaddrinfo; null means the lookup
// failed. With `passive` and a null host the result is the wildcard address, fit for bind.
struct addrinfo* resolve(const char* host, uint16_t port, int family, int type, bool passive) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = type;
    if (passive) hints.ai_flags = AI_PASSIVE;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host, service.c_str(), &hints, &result) != 0) return nullptr;
    return result;
}

// Asks the kernel for the bound address, so a port it picked itself (after a bind to port 0) is
// found too. Answers 0 for a closed descriptor or a failed query.
uint16_t local_port_of(int fd) {
    if (fd < 0) return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Resetting the caller's variable to -1 makes a second call do nothing, so Close methods and
// destructors can both run without closing a descriptor number that has since been reused.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Expects an IPv4 address, as the bytes are read as a sockaddr_in whatever the family field says.
// The text becomes empty if it cannot be formatted.
void IpAddress::Set(const struct sockaddr& address) {
    sockaddr_in in{};
    std::memcpy(&in, &address, sizeof(in));
    number_ = in.sin_addr.s_addr;
    if (inet_ntop(AF_INET, &in.sin_addr, text_, sizeof(text_)) == nullptr) text_[0] = '\0';
}

Socket::Socket() : Socket(-1) {}

Socket::Socket(int fd) : buf_(std::make_unique<char[]>(k_buffer_size)), bufPtr_(buf_.get()), sock_(fd) {}

Socket::~Socket() {
    Close();
    AbandonPendingConnect();
}

// Drops the state of an unfinished Connect: the address list, the pointer into it and the
// half-open descriptor. An established connection in sock_ is untouched.
void Socket::AbandonPendingConnect() {
    if (res_ != nullptr) freeaddrinfo(res_);
    res_ = nullptr;
    ptr_ = nullptr;
    close_fd(connSock_);
}

// Takes ownership of fd in every case, closing it on failure. On success it replaces the current
// connection and empties the receive buffer, so bytes left from the old peer are never read as the
// new one's.
bool Socket::Adopt(int fd) {
    if (!set_blocking(fd, true)) {
        ::close(fd);
        return false;
    }
    Close();
    sock_ = fd;
    bufLeft_ = 0;
    bufPtr_ = buf_.get();
    return true;
}

bool Socket::Connect(const char* host, uint16_t port) {
    // While an attempt is pending, host and port are ignored and the same descriptor is asked
    // again. A repeated connect reports the outcome: success or EISCONN when done, EALREADY or
    // EINPROGRESS while still under way, anything else a failure that clears the state so the next
    // call starts afresh.
    if (connSock_ >= 0) {
        if (::connect(connSock_, ptr_->ai_addr, ptr_->ai_addrlen) == 0 || errno == EISCONN) {
            const int fd = connSock_;
            // Cleared before the cleanup, which would otherwise close the descriptor about to be
            // adopted.
            connSock_ = -1;
            AbandonPendingConnect();
            return Adopt(fd);
        }
        if (errno != EALREADY && errno != EINPROGRESS) AbandonPendingConnect();
        return false;
    }
    addrinfo* list = resolve(host, port, AF_UNSPEC, SOCK_STREAM, false);
    if (list == nullptr) return false;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        const int fd = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (fd < 0) continue;
        if (!set_blocking(fd, false)) {
            ::close(fd);
            continue;
        }
        if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) {
            freeaddrinfo(list);
            return Adopt(fd);
        }
        if (errno == EINPROGRESS) {
            // The list has to outlive this call because ptr_ points into it; AbandonPendingConnect
            // frees it later.
            res_ = list;
            ptr_ = entry;
            connSock_ = fd;
            return false;
        }
        ::close(fd);
    }
    freeaddrinfo(list);
    return false;
}

bool Socket::ConnectBlocking(const char* host, uint16_t port) {
    addrinfo* list = resolve(host, port, AF_UNSPEC, SOCK_STREAM, false);
    if (list == nullptr) return false;
    bool connected = false;
    // Tries the addresses in turn until one connects and is adopted; each connect blocks for as
    // long as the system lets it.
    for (addrinfo* entry = list; entry != nullptr && !connected; entry = entry->ai_next) {
        const int fd = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) {
            connected = Adopt(fd);
        } else {
            ::close(fd);
        }
    }
    freeaddrinfo(list);
    return connected;
}

void Socket::Close() {
    close_fd(sock_);
}

// Loops because the kernel may take only part of the data: with 10 bytes of which 4 are taken, the
// next pass sends the remaining 6. After -1, some of the bytes may already have gone out.
int Socket::Send(const void* data, int len) {
    const char* at = static_cast<const char*>(data);
    int left = len;
    while (left > 0) {
        const ssize_t sent = ::send(sock_, at, static_cast<std::size_t>(left), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return -1;
        at += sent;
        left -= static_cast<int>(sent);
    }
    return len;
}

int Socket::GetSendBufSize() {
    // Stays 0 if the query fails.
    int size = 0;
    socklen_t length = sizeof(size);
    getsockopt(sock_, SOL_SOCKET, SO_SNDBUF, &size, &length);
    return size;
}

int Socket::RecvBuffered(void* buffer, int len, int timeout_ms) {
    if (len <= 0) return 0;
    // Leftover bytes are served first and alone, even when fewer than len, so this path never
    // waits.
    if (bufLeft_ > 0) {
        const int count = std::min(bufLeft_, len);
        std::memcpy(buffer, bufPtr_, static_cast<std::size_t>(count));
        bufPtr_ += count;
        bufLeft_ -= count;
        return count;
    }
    // A request at least as large as the buffer skips it and saves a copy; this keeps the byte
    // order only because the buffer is empty here.
    if (len >= k_buffer_size) return Recv(buffer, len, timeout_ms);
    const int received = Recv(buf_.get(), k_buffer_size, timeout_ms);
    if (received <= 0) return received;
    const int count = std::min(received, len);
    std::memcpy(buffer, buf_.get(), static_cast<std::size_t>(count));
    // Keeps the surplus for later calls: if 1000 bytes arrive for a request of 100, 900 remain,
    // and a following request for 4000 returns those 900 without touching the socket.
    bufPtr_ = buf_.get() + count;
    bufLeft_ = received - count;
    return count;
}

// Returns the bytes read, 0 once the peer has closed, or -1 on a timeout or error. It reads the
// socket directly, not the bytes RecvBuffered has kept.
int Socket::Recv(void* buffer, int len, int timeout_ms) {
    if (!wait_readable(sock_, timeout_ms)) return -1;
    ssize_t received;
    do {
        received = ::recv(sock_, buffer, static_cast<std::size_t>(len), 0);
    } while (received < 0 && errno == EINTR);
    return static_cast<int>(received);
}

// Blocks without a timeout until size bytes are in or the peer closes, so a short count means the
// stream ended. Like Recv, it does not see buffered bytes.
int Socket::ReadUpTo(void* buffer, int size) {
    char* at = static_cast<char*>(buffer);
    int total = 0;
    while (total < size) {
        const ssize_t received = ::recv(sock_, at + total, static_cast<std::size_t>(size - total), 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0) return -1;
        if (received == 0) break;
        total += static_cast<int>(received);
    }
    return total;
}

bool Socket::ReadImpl(char*& buffer, int& len, int timeout_ms) {
    const int received = RecvBuffered(buffer, len, timeout_ms);
    if (received > 0) {
        buffer += received;
        len -= received;
        return true;
    }
    // 0: the peer closed; -1: a timeout (or an error, which the next attempt reports as closed)
    return received != 0 && IsValid();
}

// A timeout does not end the read: ReadImpl answers true for it and the loop goes on with the
// bytes still missing, so timeout_ms bounds one wait and not the whole call.
bool Socket::Read(void* buffer, int len, int timeout_ms) {
    char* at = static_cast<char*>(buffer);
    while (len > 0) {
        if (!ReadImpl(at, len, timeout_ms)) return false;
    }
    return true;
}

// Unlike Read, gives up at the first timeout, and bytes already received are then in the caller's
// buffer without a count.
bool Socket::ReadRaw(void* buffer, int size, int timeout_ms) {
    char* at = static_cast<char*>(buffer);
    while (size > 0) {
        const int received = Recv(at, size, timeout_ms);
        if (received <= 0) return false;
        at += received;
        size -= received;
    }
    return true;
}

// The buffer is checked first because poll knows only what the kernel still holds. A closed peer
// also makes this true.
bool Socket::HasData() {
    return bufLeft_ > 0 || wait_readable(sock_, 0);
}

ListenSocket::~ListenSocket() {
    Close();
}

void ListenSocket::Close() {
    close_fd(sock_);
}

bool ListenSocket::Listen(uint16_t port, int backlog, bool any_address) {
    Close();
    // Loopback is 127.0.0.1: a dual-stack socket on ::1 would not take IPv4 loopback connections.
    const bool loopback = !any_address || env_starts_with_1("TRACY_ONLY_LOCALHOST");
    const bool ipv4_only = loopback || env_starts_with_1("TRACY_ONLY_IPV4");
    // IPv6 goes first, since one such socket can serve both families; IPv4 is the fallback when it
    // cannot be opened or bound.
    for (const int family : {AF_INET6, AF_INET}) {
        if (family == AF_INET6 && ipv4_only) continue;
        addrinfo* list = resolve(loopback ? "127.0.0.1" : nullptr, port, family, SOCK_STREAM, !loopback);
        if (list == nullptr) continue;
        int fd = socket(list->ai_family, list->ai_socktype, list->ai_protocol);
        if (fd >= 0) {
            const int off = 0, on = 1;
            // Turned off explicitly because the system default may restrict the socket to IPv6.
            if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
            // Address reuse lets a restarted listener bind while old connections on the port
            // linger in TIME_WAIT.
            if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
                bind(fd, list->ai_addr, list->ai_addrlen) != 0 || listen(fd, backlog) != 0)
                close_fd(fd);
        }
        freeaddrinfo(list);
        if (fd >= 0) {
            sock_ = fd;
            return true;
        }
    }
    return false;
}

std::unique_ptr<Socket> ListenSocket::Accept() {
    // Polling first bounds the wait, as accept on a blocking socket would otherwise wait for a
    // connection without limit.
    if (!wait_readable(sock_, 10)) return nullptr;
    const int fd = accept(sock_, nullptr, nullptr);
    if (fd < 0) return nullptr;
    return std::make_unique<Socket>(fd);
}

uint16_t ListenSocket::LocalPort() const {
    return local_port_of(sock_);
}

UdpBroadcast::~UdpBroadcast() {
    Close();
}

void UdpBroadcast::Close() {
    close_fd(sock_);
}

bool UdpBroadcast::Open(const char* host, uint16_t port) {
    Close();
    in_addr destination{};
    // Only a dotted IPv4 address passes; a host name is refused before any lookup.
    if (host == nullptr || inet_pton(AF_INET, host, &destination) != 1) return false;
    addrinfo* list = resolve(host, port, AF_INET, SOCK_DGRAM, false);
    if (list == nullptr) return false;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        const int fd = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        // The kernel rejects sends to a broadcast address unless this option is set.
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
            ::close(fd);
            continue;
        }
        sock_ = fd;
        break;
    }
    freeaddrinfo(list);
    // Kept in network order, as Send copies it straight into the address. Send takes the port with
    // each call, so the port given to Open does not fix the destination.
    addr_ = destination.s_addr;
    return sock_ >= 0;
}

int UdpBroadcast::Send(uint16_t port, const void* data, int len) {
    if (sock_ < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = addr_;
    return static_cast<int>(sendto(sock_, data, static_cast<std::size_t>(len), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
}

UdpListen::~UdpListen() {
    Close();
}

void UdpListen::Close() {
    close_fd(sock_);
}

bool UdpListen::Listen(uint16_t port, bool any_address) {
    Close();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
    // The socket is stored only after both options and the bind succeed, so a failure leaves this
    // object closed.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close_fd(fd);
        return false;
    }
    sock_ = fd;
    return true;
}

// The returned pointer refers to the object's own buffer, which the next Read overwrites. The
// bytes are not null-terminated, so use len; a longer datagram is cut to the buffer size. On null,
// len and addr are unchanged.
const char* UdpListen::Read(std::size_t& len, IpAddress& addr, int timeout_ms) {
    if (!wait_readable(sock_, timeout_ms)) return nullptr;
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    const ssize_t received =
        recvfrom(sock_, buf_, sizeof(buf_), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (received < 0) return nullptr;
    addr.Set(*reinterpret_cast<const sockaddr*>(&from));
    len = static_cast<std::size_t>(received);
    return buf_;
}

uint16_t UdpListen::LocalPort() const {
    return local_port_of(sock_);
}

}  // namespace kwel::network
