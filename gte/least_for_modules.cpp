// Least behaviour of the GTE transfers translated code calls, until the
// GTE's own implementations land: registers hold what is written.
#include <cstdint>

#include "core/cpu_state.h"

void gte_command(CpuState*, uint32_t) {}
uint32_t gte_mfc2(CpuState* cpu, uint32_t r) { return r < 32 ? cpu->gte_data[r] : 0; }
uint32_t gte_cfc2(CpuState* cpu, uint32_t r) { return r < 32 ? cpu->gte_ctrl[r] : 0; }
void gte_mtc2(CpuState* cpu, uint32_t r, uint32_t v) {
    if (r < 32) cpu->gte_data[r] = v;
}
void gte_ctc2(CpuState* cpu, uint32_t r, uint32_t v) {
    if (r < 32) cpu->gte_ctrl[r] = v;
}
