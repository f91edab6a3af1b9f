// The drive in use, timed (a harness, not part of the tests):
//  - boot to the game's first instruction: the open BIOS (translated) boots
//    a small disc made here with genisoimage whose program returns at once;
//    emulated seconds (guest cycles / 33868800) and wall time;
//  - sectors per second the drive delivers to the guest at its fastest
//    instant mode (divisor 0, budget 4096 sectors per frame), each sector
//    drained by DMA channel 3, per wall second and per emulated second.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "cdrom/image/reader/disc_image.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "modules/bios_backend.h"

// Two measurements share one global machine, which reset_machine rebuilds before each run and
// cdrom_reset then gives the disc. The boot runs guest code through cpu_run_loop. The sector test
// runs none: port, flag and command do a guest driver's register work, and the polling loops
// charge cycles by hand so that emulated time moves on. main builds the temporary disc first,
// because both use it.
extern const BiosBackend openbios_backend;

namespace {

namespace fs = std::filesystem;
constexpr double kCpuHz = 33868800.0;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The interrupt code keeps pointers into cpu.cop0, so cpu must outlive the run; both callers pass
// a static one. The struct is cleared before the callbacks, PC and SR are set, since clearing it
// later would wipe them.
void reset_machine(CpuState& cpu) {
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    bus_reset_memory();
    io_reset_register_file();
    guest_clock = GuestClock{};
    guest_clock.ratio = kRatioOne;
    guest_clock.configured_divisor = 1;
    guest_clock.effective_divisor = 1;
    sched_reset();
    timers_reset();
    dma_reset();
    irq_reset();
    vblank_reset();
    video_set_standard(false);
    cpu = CpuState{};
    cpu.pending_load_reg = kNoLoadReg;
    bus_install_callbacks(&cpu);
    cpu.pc = kResetPc;
    cpu.cop0[COP0_SR] = kResetSr;
    irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu.cop0[COP0_CAUSE]);
}

// A disc whose PSX.EXE returns at once (its only code: jr ra).
fs::path make_disc(const fs::path& dir) {
    fs::create_directories(dir / "tree");
    std::vector<uint8_t> exe(4096, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    // Copies the host's byte order, which matches the little-endian header on a little-endian
    // host.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(exe.data() + at, &v, 4); };
    // Entry point and load address are equal, so the word at file offset 2048, just past the
    // header, is the first instruction. The size field counts the body alone: 4096 - 2048 = 2048.
    // The zero word after jr ra is a nop in its delay slot.
    put(0x10, 0x80010000);
    put(0x18, 0x80010000);
    put(0x1C, 2048);
    put(0x30, 0x801FFF00);
    put(2048, 0x03E00008);  // jr ra
    std::ofstream(dir / "tree" / "PSX.EXE", std::ios::binary).write(reinterpret_cast<char*>(exe.data()), 4096);
    // 2 MiB fills 1024 sectors of 2048 bytes, so the 900 sectors read from sector 20 on stay
    // inside the image.
    std::vector<char> filler(2 * 1024 * 1024, 'x');
    std::ofstream(dir / "tree" / "DATA.BIN", std::ios::binary).write(filler.data(), std::streamsize(filler.size()));
    const std::string cmd = "genisoimage -quiet -o " + (dir / "disc.iso").string() + " " + (dir / "tree").string();
    if (std::system(cmd.c_str()) != 0) return {};
    return dir / "disc.iso";
}

void boot(const fs::path& disc, const std::vector<uint8_t>& rom, int runs) {
    static CpuState cpu;
    double wall = 0;
    uint64_t cycles = 0;
    for (int i = 0; i < runs; ++i) {
        reset_machine(cpu);
        std::memcpy(bus_bios_base(), rom.data(), rom.size());
        cdrom_reset(disc.string().c_str());
        activate_bios_backend(&openbios_backend);
        const auto t0 = Clock::now();
        cpu_run_loop(&cpu);
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
        // Overwritten, not summed: the emulated time is the last run's, the wall time the mean of
        // all runs.
        cycles = sched_cycle_counter;
    }
    std::printf("boot to the game's first instruction: %.3f emulated s, %.1f ms wall (%.0fx real time)\n",
                double(cycles) / kCpuHz, wall / runs * 1000, double(cycles) / kCpuHz / (wall / runs));
}

void port(int p, int index, uint8_t v) {
    bus_write8(0x1F801800, uint8_t(index));
    bus_write8(0x1F801800 + uint32_t(p), v);
}
// The low three bits hold the pending interrupt's number, 0 when there is none. Index 1 stays
// selected afterwards.
uint8_t flag() {
    bus_write8(0x1F801800, 1);
    return bus_read8(0x1F801803) & 7;
}
// Parameters go in before the command byte, which starts execution. The response is acknowledged
// at the end, or the next wait on flag would see the old one.
void command(uint8_t c, std::initializer_list<uint8_t> params) {
    for (uint8_t b : params) port(2, 0, b);
    port(1, 0, c);
    while (flag() == 0) sched_charge_unscaled(16);
    port(3, 1, 0x1F);
}

void instant_sectors(const fs::path& disc, uint32_t sectors) {
    static CpuState cpu;
    reset_machine(cpu);
    cdrom_reset(disc.string().c_str());
    cdrom_set_speed_divisor(0);
    cdrom_set_instant_budget(4096);
    cdrom_apply_speed_divisor();
    // Bit 15 is channel 3's enable in the DMA control register.
    bus_write32(0x1F8010F0, bus_read32(0x1F8010F0) | 0x8000);
    command(0x0E, {0x80});
    // The position is BCD minute, second, frame: 00:02:20 is 2 * 75 + 20 = 170, less the 150-frame
    // lead, so sector 20.
    command(0x02, {0x00, 0x02, 0x20});
    command(0x06, {});
    const uint64_t c0 = sched_cycle_counter;
    const auto t0 = Clock::now();
    for (uint32_t n = 0; n < sectors; ++n) {
        while (flag() == 0) sched_charge_unscaled(16);
        port(3, 0, 0x80);
        bus_write32(0x1F8010B0, 0x20000);
        // 512 words are 2048 bytes, one sector's user data.
        bus_write32(0x1F8010B4, 512);
        bus_write32(0x1F8010B8, 0x11000000);
        while (bus_read32(0x1F8010B8) & 0x01000000) sched_charge_unscaled(16);
        port(3, 0, 0);
        // Acknowledged only after the sector is drained, so the next nonzero flag means a new one.
        port(3, 1, 0x1F);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double emulated = double(sched_cycle_counter - c0) / kCpuHz;
    std::printf("instant mode (budget 4096/frame): %u sectors, %.0f sectors per wall second, %.0f per emulated "
                "second (%.0fx a 2x drive's 150)\n",
                sectors, sectors / wall, sectors / emulated, sectors / emulated / 150.0);
}

}  // namespace

int main() {
    const std::vector<uint8_t> rom = read_file(KX_OPEN_BIOS_ROM_FILE);
    // boot copies rom.size() bytes into the BIOS area, so only an exact 512 KiB image may pass.
    if (rom.size() != 0x80000) {
        std::fprintf(stderr, "open BIOS ROM missing: %s\n", KX_OPEN_BIOS_ROM_FILE);
        return 1;
    }
    char tmpl[] = "/tmp/kxbench-drive-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const fs::path disc = make_disc(dir);
    if (disc.empty()) {
        std::fprintf(stderr, "genisoimage failed\n");
        return 1;
    }
    boot(disc, rom, 5);
    instant_sectors(disc, 900);
    fs::remove_all(dir);
    return 0;
}
