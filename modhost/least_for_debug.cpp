// Least behaviour of mod services for the debug server's write_bulk, until
// mods land: the request is checked strictly and its bytes are written into
// main RAM through the host-side guest store.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/mem/bus.h"

namespace {

// Value of "key" after optional blanks and a colon, or null when absent.
const char* find_value(const char* request, const char* key) {
    // Callers pass the key with its quotes, so a longer name that merely contains it does not
    // match.
    const char* p = std::strstr(request, key);
    if (!p) return nullptr;
    p += std::strlen(key);
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p != ':') return nullptr;
    ++p;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

// Gives -1 for anything else, the terminating zero included, which is what stops the address loop
// below.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Returns null on success, else a fixed error text. All checks and decoding come before the first
// write, so a refused request leaves RAM unchanged.
const char* dbg_write_bulk_apply(const char* request) {
    if (!request) return "missing or invalid hex string";
    const char* hex = find_value(request, "\"hex\"");
    if (!hex || *hex != '"') return "missing or invalid hex string";
    ++hex;
    size_t digits = 0;
    while (hex[digits] && hex[digits] != '"') {
        const unsigned char c = static_cast<unsigned char>(hex[digits]);
        // With backslashes refused there are no escapes, so the next quote really ends the string.
        // Whether the characters are hex digits is checked later.
        if (c < 0x20 || c == '\\') return "missing or invalid hex string";
        ++digits;
    }
    if (hex[digits] != '"') return "missing or invalid hex string";

    const char* a = find_value(request, "\"addr\"");
    if (!a || (*a != '"' && !std::isdigit(static_cast<unsigned char>(*a)))) return "missing or invalid addr";
    uint64_t address = 0;
    if (*a == '"') {
        const char* p = a + 1;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
        int n = 0;
        while (hex_digit(p[n]) >= 0) address = address * 16 + static_cast<uint64_t>(hex_digit(p[n++]));
        // n counts the digits after an optional 0x. Eight digits at most keep the value within 32
        // bits; a longer run is refused here whatever the loop accumulated.
        if (n < 1 || n > 8 || p[n] != '"') return "bad addr";
    } else {
        // A decimal number may not have a leading zero, as in JSON; a lone 0 passes.
        if (a[0] == '0' && std::isdigit(static_cast<unsigned char>(a[1]))) return "bad addr";
        int n = 0;
        while (std::isdigit(static_cast<unsigned char>(a[n]))) {
            address = address * 10 + static_cast<uint64_t>(a[n++] - '0');
            // Checked after each digit, so the 64-bit sum cannot overflow however long the number
            // is: 4294967295 passes, 4294967296 does not.
            if (address > 0xFFFFFFFFull) return "bad addr";
        }
        const char end = a[n];
        if (end != ' ' && end != '\t' && end != '\r' && end != '\n' && end != ',' && end != '}') return "bad addr";
    }
    if (digits < 2 || digits > 2048 || digits % 2 != 0) return "hex must contain 1 to 1024 complete bytes";
    // Drops the segment bits for the range check: 0x80010000 becomes 0x00010000.
    const uint32_t phys = static_cast<uint32_t>(address) & 0x1FFFFFFFu;
    const size_t count = digits / 2;
    // The start is folded to its RAM offset, then the end is compared with the RAM size, so a
    // block that would run past the end is refused rather than wrapped.
    if (phys > 0x7FFFFFu || (phys & ram_mask) + count > bus_ram_size()) return "write outside contiguous main RAM";
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        const int hi = hex_digit(hex[i * 2]), lo = hex_digit(hex[i * 2 + 1]);
        if (hi < 0 || lo < 0) return "bad hex";
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    for (size_t i = 0; i < count; ++i) bus_host_write8(static_cast<uint32_t>(address) + static_cast<uint32_t>(i), bytes[i]);
    return nullptr;
}
