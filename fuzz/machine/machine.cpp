#include "fuzz/machine/machine.h"

#include <cstdio>
#include <cstdlib>

#include "cdrom/drive/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/icache.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/mem/journal.h"
#include "core/mem/regions.h"
#include "core/neighbours.h"
#include "core/run/game_entry.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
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
    journal_abort();
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    bus_reset_memory();
    io_reset_register_file();
    bus_extra_reset(true);
    bus_set_resim_mode(false);
    bus_set_store_observer(nullptr);
    dispatch_set_game_entry(0);
    guest_clock = GuestClock{};
    sched_timing_saved = false;
    guest_clock.ratio = kRatioOne;
    guest_clock.configured_divisor = 1;
    guest_clock.effective_divisor = 1;
    sched_reset();
    timers_reset();
    dma_reset();
    irq_reset();
    vblank_reset();
    video_set_standard(false);
    cpu_clear_exit_request();
    exc_set_in_handler(false);
    exc_set_irq_entry_active(false);
    cpu = CpuState{};
    cpu.pending_load_reg = kNoLoadReg;
    bus_install_callbacks(&cpu);
    cpu.pc = 0x80010000u;
    cpu.cop0[COP0_SR] = 0x40000000u;   // COP2 usable
    irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu.cop0[COP0_CAUSE]);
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
