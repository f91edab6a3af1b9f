// The fixture of the interpreter's differential tests: the generated
// routines (interp_random_gen.py) loaded at their address, the counting
// exception handler at the RAM vector, and the ways to run a routine
// translated or interpreted from the same primed state and compare the
// ends (registers, HI/LO, COP0, GTE registers, the data area, guest cycles
// and store counts).
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "tests/core/interp_fixture.h"
#include "core/exc/exceptions.h"
#include "core/mem/track/code_track.h"
#include "core/mem/write_buffer.h"
#include "modules/dispatch.h"

extern const BiosBackend interp_random_backend;

namespace interp_diff {

constexpr uint32_t kSentinel = 0x801F0000u;   // return address: the run stops there
constexpr uint32_t kData = 0x80190000u;       // what $23 points at
constexpr uint32_t kDataSize = 0x800;

struct MachineState {
    uint32_t gpr[32];
    uint32_t hi, lo, cop0_9, cause, epc, badvaddr, sr;
    uint32_t gte_data[32], gte_ctrl[32];
    uint8_t data[kDataSize];
};

class InterpDiff : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        const std::vector<uint8_t> exe = kxtest::read_file(KX_INTERP_RANDOM_EXE);
        ASSERT_GT(exe.size(), 0x800u);
        uint32_t load_addr = 0, text_size = 0;
        std::memcpy(&load_addr, &exe[0x18], 4);
        std::memcpy(&text_size, &exe[0x1C], 4);
        ASSERT_EQ(load_addr, 0x80010000u);
        text_lo = load_addr & 0x1FFFFFFFu;
        text_bytes = text_size;
        std::memcpy(bus_ram_base() + text_lo, &exe[0x800], text_size);
        ASSERT_EQ(activate_bios_backend(&interp_random_backend), 1);
        // The exception handler at the RAM vector (interpreted: its page is
        // marked as written code) records CAUSE, EPC and a count in the data
        // area and resumes after the faulting instruction (after the delay
        // slot when CAUSE.BD is set).
        const auto handler = assemble_mips(
            "lui $26,0x8019\nsw $1,0x7E0($26)\nmfc0 $1,$13\nnop\nsw $1,0x7E4($26)\nmfc0 $1,$14\nnop\n"
            "sw $1,0x7E8($26)\nlw $1,0x7EC($26)\nnop\naddiu $1,$1,1\nsw $1,0x7EC($26)\n"
            "lw $1,0x7E8($26)\nlw $26,0x7E4($26)\naddiu $1,$1,4\nbgez $26,1f\nnop\naddiu $1,$1,4\n"
            "1: move $26,$1\nlui $1,0x8019\nlw $1,0x7E0($1)\nnop\njr $26\nrfe");
        std::memcpy(bus_ram_base() + 0x80, handler.data(), handler.size() * 4);
        bus_invalidate_code_range(0x80, static_cast<uint32_t>(handler.size() * 4));
    }
    // A text image a test registered (its stores are then compared with
    // it) must not outlive the test.
    void TearDown() override {
        bus_drop_text_image();
        InterpTest::TearDown();
    }

    void prime(uint32_t seed) {
        std::mt19937 rng(seed);
        for (uint32_t r = 1; r < 32; ++r) {
            // Mostly small values so branches and shifts go both ways.
            const uint32_t v = rng();
            cpu.gpr[r] = (r % 3 == 0) ? v : static_cast<uint32_t>(static_cast<int32_t>(v) >> (v & 31));
        }
        cpu.gpr[23] = kData;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kSentinel;
        cpu.hi = rng();
        cpu.lo = rng();
        cpu.cop0[9] = rng();
        cpu.cop0[COP0_SR] = 0x40000000u;   // the GTE usable, interrupts off, kernel mode
        for (uint32_t i = 0; i < 32; ++i) {
            cpu.gte_data[i] = 0;
            cpu.gte_ctrl[i] = 0;
        }
        for (uint32_t i = 0; i < kDataSize; ++i) bus_ram_base()[(kData & 0x1FFFFF) + i] = static_cast<uint8_t>(rng());
        // Both runs start from a cold instruction cache, an empty write
        // buffer and idle multiply and GTE units.
        icache_reset();
        write_buffer_reset();
        cpu.hilo_ready_cycle = 0;
        cpu.gte_ready_cycle = 0;
        start_cycle = now();
        start_stores = {bus_stores(), bus_raw_writes()};
    }

    static uint64_t now() { return sched_cycle_counter + guest_clock.pending; }

    void clear_handler_words() {
        cpu.cop0[COP0_CAUSE] = 0;
        std::memset(bus_ram_base() + (kData & 0x1FFFFF) + 0x7E0, 0, 0x20);
    }

    MachineState capture() const {
        MachineState s{};
        std::memcpy(s.gpr, cpu.gpr, sizeof s.gpr);
        s.hi = cpu.hi;
        s.lo = cpu.lo;
        s.cop0_9 = cpu.cop0[9];
        s.cause = cpu.cop0[COP0_CAUSE];
        s.epc = cpu.cop0[COP0_EPC];
        s.badvaddr = cpu.cop0[8];
        s.sr = cpu.cop0[COP0_SR];
        std::memcpy(s.gte_data, cpu.gte_data, sizeof s.gte_data);
        std::memcpy(s.gte_ctrl, cpu.gte_ctrl, sizeof s.gte_ctrl);
        std::memcpy(s.data, bus_ram_base() + (kData & 0x1FFFFF), kDataSize);
        return s;
    }

    // The guest cycles of the last run.
    uint64_t cycles() const { return now() - start_cycle; }
    // The stores of the last run as the bus counts them (bus_stores(),
    // bus_raw_writes()): every store the guest made, whichever way it took.
    std::pair<uint64_t, uint64_t> stores() const {
        return {bus_stores() - start_stores.first, bus_raw_writes() - start_stores.second};
    }

    void run_translated(uint32_t entry) {
        cpu.pc = entry;
        interp_random_backend.dispatch_until(&cpu, entry, kSentinel);
    }

    bool run_interpreted(uint32_t entry, uint32_t stop = kSentinel) {
        cpu.pc = entry;
        for (int n = 0; n < 100000 && cpu.pc != stop; ++n) {
            if (cpu.pc == 0 || !dispatch_miss(&cpu, cpu.pc, stop)) return false;
        }
        return cpu.pc == stop;
    }

    static void compare(const MachineState& a, const MachineState& b, uint32_t entry) {
        for (uint32_t r = 0; r < 32; ++r)
            EXPECT_EQ(a.gpr[r], b.gpr[r]) << "r" << r << " after routine 0x" << std::hex << entry;
        EXPECT_EQ(a.hi, b.hi) << std::hex << entry;
        EXPECT_EQ(a.lo, b.lo) << std::hex << entry;
        EXPECT_EQ(a.cop0_9, b.cop0_9) << std::hex << entry;
        EXPECT_EQ(a.cause, b.cause) << "CAUSE after 0x" << std::hex << entry;
        EXPECT_EQ(a.epc, b.epc) << "EPC after 0x" << std::hex << entry;
        EXPECT_EQ(a.badvaddr, b.badvaddr) << "BadVaddr after 0x" << std::hex << entry;
        EXPECT_EQ(a.sr, b.sr) << "SR after 0x" << std::hex << entry;
        for (uint32_t r = 0; r < 32; ++r) {
            EXPECT_EQ(a.gte_data[r], b.gte_data[r]) << "GTE data " << r << " after 0x" << std::hex << entry;
            EXPECT_EQ(a.gte_ctrl[r], b.gte_ctrl[r]) << "GTE control " << r << " after 0x" << std::hex << entry;
        }
        EXPECT_EQ(std::memcmp(a.data, b.data, kDataSize), 0) << "memory after 0x" << std::hex << entry;
    }

    // Runs `entry` translated, then interpreted from the same primed state,
    // and checks that both end alike, cycles and store counts included;
    // `out` gets the interpreted end state.
    void agree(uint32_t entry, uint32_t seed, MachineState* out) {
        prime(seed);
        run_translated(entry);
        ASSERT_EQ(cpu.pc, 0u) << "routine 0x" << std::hex << entry << " did not return to the stop address";
        const MachineState translated = capture();
        const uint64_t translated_cycles = cycles();
        const auto translated_stores = stores();
        prime(seed);
        ASSERT_TRUE(run_interpreted(entry)) << std::hex << entry;
        *out = capture();
        compare(translated, *out, entry);
        EXPECT_EQ(translated_cycles, cycles()) << "cycles of routine 0x" << std::hex << entry;
        EXPECT_EQ(translated_stores, stores()) << "stores of routine 0x" << std::hex << entry;
    }

    // An interrupt handler at 0xC80, reached from the vector at 0x80: it
    // acknowledges every request, counts it at 0x801907EC and notes EPC at
    // 0x801907E8 ($26 then holds 0x80190000), then runs `tail`.
    void install_handler(const std::string& tail) {
        const auto stub = assemble_mips("lui $26,0x8000\naddiu $26,$26,0x0C80");
        const auto handler = assemble_mips(
            "lui $26,0x1f80\naddiu $27,$0,-65\nsw $27,0x1070($26)\nlui $26,0x8019\nlw $27,0x7EC($26)\nnop\n"
            "addiu $27,$27,1\nsw $27,0x7EC($26)\nmfc0 $27,$14\nnop\nsw $27,0x7E8($26)\n" + tail);
        std::memcpy(bus_ram_base() + 0x80, stub.data(), stub.size() * 4);
        std::memcpy(bus_ram_base() + 0xC80, handler.data(), handler.size() * 4);
        bus_invalidate_code_range(0x80, 0xC00 + static_cast<uint32_t>(handler.size() * 4));
    }

    // A routine's end as the counting handler leaves it: the machine, the
    // guest cycles and the interrupts counted at 0x801907EC.
    struct Counted {
        MachineState state;
        uint64_t cycles;
        uint32_t interrupts;
    };
    Counted counted() {
        Counted o{capture(), cycles(), 0};
        std::memcpy(&o.interrupts, o.state.data + 0x7EC, 4);
        return o;
    }
    // Runs `entry` translated (it must return to the stop address) or
    // interpreted.
    void run_to_stop(bool translated, uint32_t entry) {
        if (translated) {
            run_translated(entry);
            EXPECT_EQ(cpu.pc, 0u);
        } else {
            EXPECT_TRUE(run_interpreted(entry));
        }
    }
    // The same, returning its end.
    Counted run_counted(bool translated, uint32_t entry) {
        run_to_stop(translated, entry);
        return counted();
    }
    // Runs `entry` translated, then interpreted, each from `seed`'s state
    // with the handler's words cleared, and holds the two ends alike
    // (registers, memory, guest cycles). Returns {translated, interpreted}.
    std::pair<Counted, Counted> run_counted_both(uint32_t seed, uint32_t entry) {
        auto run = [&](bool translated) {
            prime(seed);
            clear_handler_words();
            return run_counted(translated, entry);
        };
        Counted translated = run(true);
        Counted interpreted = run(false);
        compare(translated.state, interpreted.state, entry);
        EXPECT_EQ(translated.cycles, interpreted.cycles);
        return {translated, interpreted};
    }
    // Arms the clock's sampler to call `fn` every `interval` cycles, the
    // first `interval` cycles from now, in either engine.
    static void arm_sampler(uint32_t interval, SampleCallback fn) {
        sched_flush_pending_cycles();
        sched_set_sampler(interval, fn);
        guest_clock.next_sample = sched_cycle_counter + interval;
        sched_compute_deadline();
    }

    uint32_t text_lo = 0, text_bytes = 0;
    uint64_t start_cycle = 0;
    std::pair<uint64_t, uint64_t> start_stores;
};

}  // namespace interp_diff
