/*
 * Tests UDP ports by binding a throwaway IPv4 socket, and reads or rewrites the port in
 * "host:port" texts. The searches build on try_bind, which does not check the range itself, so its
 * callers must pass 1..65535.
 */
#include "launcher/netplay/udp_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// -1: no socket; 0: bind refused; 1: bound.
int try_bind(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // The cast would wrap a larger number, so 65537 would test port 1.
    a.sin_port = htons(static_cast<uint16_t>(port));
    const int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::close(fd);
    return r == 0 ? 1 : 0;
}

}  // namespace

bool udp_port_free(int port) { return port >= 1 && port <= 65535 && try_bind(port) == 1; }

int find_free_udp_port(int start, int count) {
    if (start < 1 || start > 65535) start = kDefaultGamePort;
    if (count <= 0) count = 32;
    // The second test ends the search early near the top: from 65530 with 32 tries only six ports
    // are tested.
    for (int i = 0; i < count && start + i <= 65535; i++)
        if (udp_port_free(start + i)) return start + i;
    return -1;
}

int probe_udp_port(char* buffer, size_t size) {
    for (int port = 7778; port <= 7809; port++) {
        if (try_bind(port) != 1) continue;  // a port without a socket is skipped like a taken one
        if (buffer == nullptr || size < 16) return -1;
        const int n = std::snprintf(buffer, size, "0.0.0.0:%d", port);
        return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
    }
    return -1;
}

int endpoint_port(const char* text) {
    if (text == nullptr || *text == 0) return kDefaultGamePort;
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr || colon[1] == 0) return kDefaultGamePort;
    const long v = std::strtol(colon + 1, nullptr, 10);
    return v >= 1 && v <= 65535 ? static_cast<int>(v) : kDefaultGamePort;
}

int endpoint_set_port(char* text, size_t size, int port) {
    if (text == nullptr || size < 4 || port < 1 || port > 65535) return -1;
    char host[64];
    const char* colon = std::strrchr(text, ':');
    size_t n = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (n > sizeof host - 1) n = sizeof host - 1;
    // The host part is copied out first because snprintf may not read from the buffer it is
    // writing to.
    std::memcpy(host, text, n);
    host[n] = 0;
    const int w = std::snprintf(text, size, "%s:%d", host[0] != 0 ? host : "0.0.0.0", port);
    return w > 0 && static_cast<size_t>(w) < size ? 0 : -1;
}

bool port_text_valid(const char* text) {
    // At most five characters keeps atoi within range: the largest input is 99999, which the range
    // check then rejects.
    if (text == nullptr || *text == 0 || std::strlen(text) > 5) return false;
    for (const char* p = text; *p != 0; ++p)
        if (*p < '0' || *p > '9') return false;
    const int v = std::atoi(text);
    return v >= 1 && v <= 65535;
}
