// What switching PGXP on costs in memory: the address space its store
// reserves, and the resident memory after switching it on and after a
// worst-case run that touches the record of every word of the console's
// 2 MiB of RAM, every scratchpad word, every screen-grid cell and the whole
// store ring and triangle log. A timed harness: prints one line per stage.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "gte/pgxp/pgxp.h"

namespace {

double resident_mib() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
    const double base = resident_mib();
    std::printf("pgxp off: allocated %.1f MiB, resident +%.1f MiB\n", pgxp_allocated_bytes() / 1048576.0, 0.0);

    pgxp_set_tri_ring(1);   // geometry correction: the grid, the store and its ring
    pgxp_set_enabled(1);
    const double on = resident_mib();
    std::printf("pgxp on (idle): allocated %.1f MiB address space, resident +%.1f MiB\n",
                pgxp_allocated_bytes() / 1048576.0, on - base);

    // Every RAM and scratchpad word gets a record, as SWC2 stores would make.
    CpuState cpu{};
    for (uint32_t a = 0; a < 0x200000u; a += 4) {
        pgxp_gte_push_sxy(int32_t(a & 0x3FF) << 16, int32_t(a >> 10 & 0x1FF) << 16, 100, a);
        pgxp_cpu_cop2(&cpu, 0xE8000000u | 14u << 16, a, 0x80000000u | a);   // swc2 $14
    }
    for (uint32_t a = 0x1F800000u; a < 0x1F800400u; a += 4) pgxp_cpu_cop2(&cpu, 0xE8000000u | 14u << 16, a, a);
    for (int y = -1024; y < 1024; ++y)
        for (int x = -1024; x < 1024; ++x) pgxp_grid_write(x, y, x << 16, y << 16);
    PgxpTriangleLogEntry e{};
    for (uint32_t i = 0; i < kPgxpTriangleLogSize; ++i) pgxp_tri_log_append(e);
    const double worst = resident_mib();
    std::printf("pgxp on (all of RAM, the grid and the rings touched): resident +%.1f MiB\n", worst - base);
    return 0;
}
