// The machine on its own: a program linked with the machine's libraries
// alone (config, core, gpu, gte, cdrom, sound, input: no BIOS module, debug
// layer, save states, mods, enhancements, host or SDL) boots the open BIOS
// with a guest program in its slot from reset and runs both, every
// instruction interpreted, until the program exits; its console output must
// be the program's expected text. It shows that the machine stands without
// the floors above it: whatever they add reaches it through the hooks it
// owns, and nothing here registers any.
//
//   machine_only_run <rom> <expected-output>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/cpu/timing/icache.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/vblank.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"

namespace {

constexpr uint64_t kInstructionLimit = 400'000'000;   // far past any program's end

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: machine_only_run <rom> <expected-output>\n");
        return 2;
    }
    const std::string rom = read_file(argv[1]);
    if (rom.size() != 512u * 1024u) {
        std::fprintf(stderr, "machine_only_run: %s is no 512 KiB BIOS image\n", argv[1]);
        return 2;
    }

    // Power-on: RAM cleared, the ROM in place, the clock at full speed, the
    // scheduler, the video standard (NTSC), the exceptions and the cache reset.
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    bus_reset_memory();
    std::memcpy(bus_bios_base(), rom.data(), rom.size());
    bios_tty_reset();
    guest_clock = GuestClock{};
    guest_clock.ratio = kRatioOne;
    guest_clock.configured_divisor = 1;
    guest_clock.effective_divisor = 1;
    sched_reset();
    video_set_standard(false);
    exc_reset();
    icache_reset();
    gpu_backend_select(0);   // the software renderer
    gpu_init();

    static CpuState cpu{};
    cpu.pending_load_reg = kNoLoadReg;
    bus_install_callbacks(&cpu);
    cpu.pc = kResetPc;
    cpu.cop0[COP0_SR] = kResetSr;
    irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu.cop0[COP0_CAUSE]);

    // All of memory is the interpreter's: RAM, the kernel the BIOS copies
    // there, and the ROM with the program in its slot.
    interp_set_slice_range(0, 0x20000000u);
    while (!bios_exit_record().exited && !bios_exit_record().faulted && interp_insns_run < kInstructionLimit) {
        if (cpu.pc == 0) break;   // a jump to 0: nothing left to run
        if (!dispatch_miss(&cpu, cpu.pc, 0)) {
            std::fprintf(stderr, "machine_only_run: the interpreter cannot run the code at 0x%08X\n", cpu.pc);
            return 1;
        }
    }
    interp_set_slice_range(0, 0);

    std::string out(1 << 16, '\0');
    out.resize(bios_tty_ring_read(out.data(), out.size(), nullptr));
    const std::string expected = read_file(argv[2]);
    const BiosExitRecord exit = bios_exit_record();
    std::printf("machine_only_run: %llu instructions interpreted, exit %s %d\n",
                static_cast<unsigned long long>(interp_insns_run), exit.exited ? "code" : "not reached", exit.code);
    if (!exit.exited || out != expected) {
        std::fprintf(stderr, "machine_only_run: the program's output differs from %s:\n%s", argv[2], out.c_str());
        return 1;
    }
    return 0;
}
