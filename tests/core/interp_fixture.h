// A guest machine with the interpreter's state reset, guest code assembled
// by the mipsel cross assembler, and a runner that serves dispatch misses
// until the code reaches its end label.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/run/dispatch/call_hook.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/cpu/interp/interp_hooks.h"
#include "core/cpu/interp_neighbours.h"
#include "core/cpu/interp/interpreter.h"
#include "core/cpu/timing/load_overlap.h"
#include "core/run/dispatch/overrides.h"
#include "core_fixture.h"

// Assembles MIPS I source (noreorder, noat) into little-endian words.
inline std::vector<uint32_t> assemble_mips(const std::string& body) {
    kxtest::TempDir dir;
    const std::string src = ".set noreorder\n.set noat\n.text\n" + body + "\n";
    kxtest::write_text(dir / "a.s", src);
    auto as = kxtest::run_command({"mipsel-linux-gnu-as", "-march=r3000", "-mno-pdr", "-EL", "-o",
                                   (dir / "a.o").string(), (dir / "a.s").string()},
                                  true);
    EXPECT_EQ(as.status, 0) << as.out;
    auto oc = kxtest::run_command(
        {"mipsel-linux-gnu-objcopy", "-O", "binary", "-j", ".text", (dir / "a.o").string(), (dir / "a.bin").string()},
        true);
    EXPECT_EQ(oc.status, 0) << oc.out;
    const std::vector<uint8_t> bytes = kxtest::read_file(dir / "a.bin");
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

class InterpTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        dispatch_miss_reset_state();
        interp_load_delay_clear();
        interp_abort = {};
        interp_aborts = 0;
        interp_exec_bitmaps_clear();
        override_reset();
        call_hook_reset();
        load_overlap_reread_env();
        interp_hook_flags = 0;
        dispatch_return_pending = 0;
        dispatch_depth = 0;
        cpu.cop0[COP0_SR] = 0;   // BEV clear: exceptions go to 0x80000080
    }

    // Copies words into RAM at a guest address.
    void load(uint32_t address, const std::vector<uint32_t>& words) {
        std::memcpy(bus_ram_base() + (address & 0x1FFFFF), words.data(), words.size() * 4);
    }

    // Loads the code at `address` and serves misses from there until the PC
    // reaches the end (the word after the code). Returns false when a miss
    // could not be served.
    bool run(uint32_t address, const std::vector<uint32_t>& words, uint32_t max_stints = 10000) {
        load(address, words);
        const uint32_t end = address + 4 * static_cast<uint32_t>(words.size());
        cpu.pc = address;
        for (uint32_t n = 0; n < max_stints && cpu.pc != end; ++n) {
            if (cpu.pc == 0) return false;
            if (!dispatch_miss(&cpu, cpu.pc, end)) return false;
        }
        return cpu.pc == end;
    }

    bool run_asm(const std::string& src, uint32_t address = 0x80100000u) {
        return run(address, assemble_mips(src));
    }
};
