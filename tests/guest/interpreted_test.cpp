// Guest programs run by the interpreter: each program sits in the open
// BIOS's program slot, the BIOS (translated, as the program carries it)
// boots it from reset, and the program's own code, which has no
// translation, runs interpreted. Its console output must match the expected
// text next to the program (the build copies it beside the ROM); for the
// programs that also run translated, that is the same text, so both engines
// show the console's behaviour alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/guest_run.h"
#include "common/screen_check.h"
#include "common/test_util.h"
#include "core/cpu/timing/icache.h"
#include "core/cpu/interp/interpreter.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"

extern const BiosBackend openbios_backend;

namespace {

constexpr uint32_t kProgramSlotText = 0x1FC40800u;   // the EXE at ROM offset 0x40000, past its header
constexpr uint32_t kRomEnd = 0x1FC80000u;

class Interpreted : public ::testing::TestWithParam<const char*> {};

TEST_P(Interpreted, OutputMatches) {
    const std::string name = GetParam();
    const std::vector<uint8_t> rom = kxtest::read_file(std::string(KX_ROM_DIR) + "/" + name + ".rom");
    ASSERT_EQ(rom.size(), 512u * 1024u);
    kxtest::power_on_with_rom(rom);
    icache_reset();   // the cache model on, every line invalid, as the program starts the machine
    gpu_backend_select(0);   // the software renderer draws what the programs send
    gpu_init();
    bios_tty_reset();
    // A program that reads the drive has its disc beside its ROM: put in
    // after power-on (<name>.iso), or in the drive from power-on for the
    // BIOS to boot (<name>.boot.iso).
    const std::string disc = std::string(KX_ROM_DIR) + "/" + name + ".iso";
    const std::string boot_disc = std::string(KX_ROM_DIR) + "/" + name + ".boot.iso";
    const bool with_disc = std::filesystem::exists(disc), with_boot_disc = std::filesystem::exists(boot_disc);
    if (with_disc) kxtest::insert_disc_after_power_on(disc.c_str());
    if (with_boot_disc) kxtest::disc_at_power_on(boot_disc.c_str());
    if (with_disc || with_boot_disc) kxtest::answer_shell_requests();
    const uint64_t interpreted_before = interp_insns_run;
    // The program's copy in the ROM has no translation (the BIOS's code
    // has): let the interpreter run it there too.
    interp_set_slice_range(kProgramSlotText, kRomEnd);
    const std::string out = kxtest::run_guest_from_reset(&openbios_backend);
    interp_set_slice_range(0, 0);
    if (with_disc || with_boot_disc) kxtest::insert_disc_after_power_on(nullptr);
    EXPECT_EQ(out, kxtest::read_text(std::string(KX_ROM_DIR) + "/" + name + ".expected"));
    EXPECT_GT(interp_insns_run - interpreted_before, 1000u);   // the program itself was interpreted
    // display_range leaves a 320-wide display whose range starts a pixel
    // early: the screen shows it from the display area's first column.
    if (name == "display_range") kxtest::expect_screen_shows_display_area(320);
}

// rom_fetch: fetch and load times from RAM, the BIOS ROM and the scratchpad.
// A loop of three instructions takes 3 cycles from the cache, wherever its
// code comes from. Uncached, each instruction waits for its fetch: from RAM
// the word's read (4), from the ROM the memory controller's 32-bit read at
// the BIOS's settings (delay/size 0x0013243F, common delay 0x00031125: an
// 8-bit bus, 7 cycles for the first byte and 6 for each further one, 25); a
// word load from the ROM takes those 25 in all (24 beyond its own cycle, as
// the console measures it), from the scratchpad nothing, from the interrupt
// controller's ports 2 cycles; with a 16-bit bus and no read delay a ROM
// word takes 6 + 3 = 9.
// load_timing: the console's load costs by region and width, and the RAM
// load, add and store loop. store_widths: what I/O registers read back after
// byte, halfword and word stores, and the open bus.
INSTANTIATE_TEST_SUITE_P(Programs, Interpreted,
                         ::testing::Values("rom_fetch", "gpu_status", "gpu_raster", "display_range", "gte_basic",
                                           "mdec_status", "mdec_stream", "mdec_pace", "cd_status", "cd_replies", "cd_power_on", "cd_timing",
                                           "cpu_exceptions", "io_widths", "load_timing", "store_widths",
                                           "dma_timing", "root_counters", "bios_callbacks",
                                           "bios_calls", "exc_hook", "self_modify", "delay_slots",
                                           "gpu_dma_cost", "gpu_draw_cost"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
