// The debug-server switch and the bulk RAM write.
#include "modhost/debugsrv/debug_switch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mem/bus.h"
#include "debug/server/server.h"

namespace {

bool requested = false;

// -1 no override, 0 forced off, 1 forced on; only the exact texts count.
int env_override() {
    const char* v = std::getenv("PSX_DEBUG_SERVER");
    if (v == nullptr) return -1;
    if (std::strcmp(v, "1") == 0) return 1;
    if (std::strcmp(v, "0") == 0) return 0;
    return -1;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value after "key", blanks, a colon and blanks; null when the key is
// absent or no colon follows.
const char* value_of(const char* request, const char* key, bool* found) {
    const char* p = std::strstr(request, key);
    *found = p != nullptr;
    if (p == nullptr) return nullptr;
    p += std::strlen(key);
    while (blank(*p)) ++p;
    if (*p != ':') return nullptr;
    ++p;
    while (blank(*p)) ++p;
    return p;
}

// Length of a JSON string's body starting after its opening quote, or -1 when
// it has a NUL, a backslash or a control character before its closing quote.
long string_body(const char* s) {
    long n = 0;
    for (;; ++n) {
        const unsigned char c = static_cast<unsigned char>(s[n]);
        if (c == '"') return n;
        if (c == 0 || c == '\\' || c < 0x20) return -1;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool set_debug_server_requested(bool on) {
    requested = on;
    return requested;
}

bool debug_server_requested() {
    const int e = env_override();
    return e >= 0 ? e == 1 : requested;
}

void apply_debug_server_request(int port) {
    int listening = 0, current = 0, error = 0;
    dbg_server_info(&listening, &current, &error);
    const int e = env_override();
    if (e == 0) {
        if (listening) dbg_server_stop();
        return;
    }
    if (e == 1 || requested) {
        if (!listening) {
            // A mod package can ask for the server: say so, so the player knows
            // why a port is open (it only ever listens on loopback).
            if (e != 1) std::printf("kestrelix: the psx.debug-server mod feature starts the debug server\n");
            dbg_server_start(port);
        }
        return;
    }
    if (listening) dbg_server_stop();
}

const char* parse_bulk_write_request(const char* request) {
    if (request == nullptr) return "missing or invalid hex string";
    bool addr_found = false, hex_found = false;
    const char* a = value_of(request, "\"addr\"", &addr_found);
    const char* addr_text = nullptr;
    long addr_len = -1;
    if (a != nullptr && *a == '"') {
        addr_len = string_body(a + 1);
        if (addr_len >= 0) addr_text = a + 1;
    }

    const char* h = value_of(request, "\"hex\"", &hex_found);
    if (h == nullptr || *h != '"') return "missing or invalid hex string";
    const long digits = string_body(h + 1);
    if (digits < 0) return "missing or invalid hex string";
    const char* hex = h + 1;

    uint64_t address = 0;
    if (addr_text != nullptr) {
        const char* p = addr_text;
        long n = addr_len;
        if (n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            n -= 2;
        }
        if (n < 1 || n > 8) return "bad addr";
        for (long i = 0; i < n; ++i) {
            const int d = hex_digit(p[i]);
            if (d < 0) return "bad addr";
            address = address * 16 + static_cast<uint64_t>(d);
        }
    } else {
        if (!addr_found) return "missing or invalid addr";
        if (a == nullptr || *a < '0' || *a > '9') return "missing or invalid addr";
        long n = 0;
        while (a[n] >= '0' && a[n] <= '9') {
            address = address * 10 + static_cast<uint64_t>(a[n] - '0');
            if (address > 0xFFFFFFFFull) return "bad addr";
            ++n;
        }
        if (a[0] == '0' && n > 1) return "bad addr";
        const char end = a[n];
        if (!blank(end) && end != ',' && end != '}') return "bad addr";
    }

    if (digits < 2 || digits > 2048 || digits % 2 != 0) return "hex must contain 1 to 1024 complete bytes";
    const uint32_t phys = static_cast<uint32_t>(address) & 0x1FFFFFFFu;
    const size_t count = static_cast<size_t>(digits) / 2;
    if (phys > 0x7FFFFFu || (phys & ram_mask) + count > bus_ram_size()) return "write outside contiguous main RAM";
    uint8_t bytes[1024];
    for (size_t i = 0; i < count; ++i) {
        const int hi = hex_digit(hex[i * 2]), lo = hex_digit(hex[i * 2 + 1]);
        if (hi < 0 || lo < 0) return "bad hex";
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    for (size_t i = 0; i < count; ++i)
        bus_host_write8(static_cast<uint32_t>(address) + static_cast<uint32_t>(i), bytes[i]);
    return nullptr;
}

// The debug command's entry point.
const char* dbg_write_bulk_apply(const char* request) { return parse_bulk_write_request(request); }
