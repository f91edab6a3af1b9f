// Least behaviour of the core entry points that translated code and the
// module dispatcher call and that the core does not provide yet: the tty
// capture.
#include <cstddef>
#include <cstdio>

#include "core/cpu/cpu_state.h"
#include "modules/neighbours.h"

namespace {

char tty_ring[65536];
uint64_t tty_total = 0;
char tty_line[257];
uint32_t tty_len = 0;

}  // namespace

// The last n characters of the tty ring, oldest first (n = the smallest of
// the total, the capacity and the ring size); the total count when asked.
size_t bios_tty_ring_read(char* out, size_t capacity, uint64_t* total) {
    uint64_t n = tty_total < capacity ? tty_total : capacity;
    if (n > sizeof tty_ring) n = sizeof tty_ring;
    for (uint64_t i = 0; i < n; ++i) out[i] = tty_ring[(tty_total - n + i) % sizeof tty_ring];
    if (total) *total = tty_total;
    return static_cast<size_t>(n);
}

uint32_t bios_tty_putchar(uint32_t c) {
    tty_ring[tty_total % sizeof tty_ring] = static_cast<char>(c);
    tty_total += 1;
    if (c == '\n' || tty_len > 255) {
        tty_line[tty_len] = 0;
        std::fprintf(stderr, "tty: %s\n", tty_line);
        tty_len = 0;
        if (c != '\n' && c != '\r') tty_line[tty_len++] = static_cast<char>(c);
    } else if (c != '\r') {
        tty_line[tty_len++] = static_cast<char>(c);
    }
    return c;
}
