/*
 * Keeps one guest machine for the whole process: the first machine() call sets it up, later calls
 * return it as the last input left it, and machine_reset() puts it back.
 */
#include "fuzz/machine/machine.h"

#include "cdrom/drive/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/run/core_reset.h"
#include "debug/server/server.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/mdec/mdec.h"
#include "input/pad.h"
#include "sound/spu/spu.h"

namespace kxfuzz {

namespace {

CpuState cpu{};
bool ready = false;

}  // namespace

void machine_reset() {
    core_reset(&cpu);
    // Set after core_reset so this value stands; it equals kFuzzEntry.
    cpu.pc = 0x80010000u;
    cpu.cop0[COP0_SR] = 0x40000000u;   // COP2 usable
    gpu_reset(1);
    mdec_reset();
    pad_ports_reset();
    spu_init();
    cdrom_reset(nullptr);
}

CpuState& machine() {
    if (!ready) {
        ready = true;
        gpu_backend_select(0);
        gpu_init();
        machine_reset();
        dbg_attach_cpu(&cpu);
    }
    return cpu;
}

}  // namespace kxfuzz
