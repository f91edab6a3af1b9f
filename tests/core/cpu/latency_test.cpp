// The instruction-cache model, MULT/DIV/GTE latencies and the load timing of
// per-instruction code.
#include <cstdlib>

#include "core/cpu/timing/latency.h"
#include "core/cpu/timing/load_overlap.h"
#include "core/cpu/runtime.h"
#include "core/mem/access_time.h"
#include "core/mem/io.h"
#include "core/mem/regions.h"
#include "core/mem/write_buffer.h"
#include "tests/core/core_fixture.h"

namespace {

class TimingTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        unsetenv("PSX_ICACHE");
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        icache_reread_env();
        icache_reset();
        load_overlap_reread_env();
        sched_sync();
    }
    uint64_t now() {
        rt_flush_pending_cycles();
        return sched_cycle_counter;
    }
};

TEST_F(TimingTest, CachedLineFillCostsDependOnTheFirstWord) {
    icache_fetch(&cpu, 0x80010000);
    EXPECT_EQ(now(), 7u);
    for (uint32_t pc : {0x80010004u, 0x80010008u, 0x8001000Cu}) icache_fetch(&cpu, pc);
    EXPECT_EQ(now(), 7u);

    icache_fetch(&cpu, 0x8001002C);   // last word of a line
    EXPECT_EQ(now(), 11u);
    icache_fetch(&cpu, 0x80010020);   // the line's first words are not valid
    EXPECT_EQ(now(), 18u);
    icache_fetch(&cpu, 0x80010024);
    EXPECT_EQ(now(), 18u);
}

TEST_F(TimingTest, UncachedFetchesAlwaysCostFour) {
    for (int i = 0; i < 3; ++i) icache_fetch(&cpu, 0xBFC00000);
    EXPECT_EQ(now(), 12u);
    EXPECT_EQ(icache_slot(0), 1u);
}

// Fetches from the BIOS ROM take what its delay/size register sets: 25
// cycles a word at the BIOS's settings (8-bit bus), uncached for every
// instruction, cached for each word of a line fill from the missed one on.
TEST_F(TimingTest, RomFetchesFollowTheDelayRegister) {
    bus_write32(0x1F801010, 0x0013243F);
    bus_write32(0x1F801020, 0x00031125);
    EXPECT_EQ(bus_rom_fetch_cycles(), 25u);
    struct Case {
        uint32_t pc;
        uint64_t cost;
    };
    const Case cases[] = {
        {0xBFC00100, 25}, {0xBFC00100, 25},          // uncached: every time
        {0x9FC00200, 4 * 25}, {0x9FC00204, 0},       // a cached line fills from word 0
        {0x1FC0030C, 25}, {0x1FC0030C, 0},           // KUSEG, the line's last word
        {0x80010000, 7},                             // RAM keeps its burst fill
    };
    for (const Case& c : cases) {
        const uint64_t before = now();
        icache_fetch(&cpu, c.pc);
        EXPECT_EQ(now() - before, c.cost) << std::hex << c.pc;
    }
    bus_write32(0x1F801010, 0x0013340F);   // 16-bit bus, shorter delay: 9 a word
    const uint64_t before = now();
    icache_fetch(&cpu, 0xBFC00100);
    EXPECT_EQ(now() - before, 9u);
}

TEST_F(TimingTest, IcacheSwitchedOff) {
    setenv("PSX_ICACHE", "0", 1);
    icache_reread_env();
    icache_reset();
    icache_fetch(&cpu, 0x80010000);
    icache_fetch(&cpu, 0xBFC00000);
    EXPECT_EQ(now(), 0u);
    unsetenv("PSX_ICACHE");
}

TEST_F(TimingTest, IsolatedStoresActOnTheTags) {
    icache_fetch(&cpu, 0x80010000);
    icache_isolated_write(0x804, 0x80010000, 0x5);   // tag test: words 0 and 2 valid
    EXPECT_EQ(icache_slot(0), 0x80010000u);
    EXPECT_EQ(icache_slot(1) & 2, 2u);
    EXPECT_EQ(icache_slot(2), 0x80010008u);
    EXPECT_EQ(icache_slot(3) & 2, 2u);
    icache_isolated_write(0x801, 0x80010000, 0xF);   // plain store: whole line invalid
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(icache_slot(i) & 2, 2u);
    icache_isolated_write(0x004, 0x80010000, 0xF);   // cache disabled: nothing
    EXPECT_EQ(icache_slot(0) & 2, 2u);

    // Through the bus: SR bit 16 isolates the cache.
    icache_fetch(&cpu, 0x80010000);
    bus_write32(kCacheControlAddr, 0x804);
    cpu.cop0[COP0_SR] |= 0x10000;
    bus_write32(0x80010000, 0x1);
    cpu.cop0[COP0_SR] &= ~0x10000u;
    EXPECT_EQ(icache_slot(0), 0x80010000u);
    EXPECT_EQ(icache_slot(1) & 2, 2u);
}

TEST_F(TimingTest, SnapshotSwapAndFinish) {
    icache_fetch(&cpu, 0x80010000);
    EXPECT_EQ(icache_snapshot_save(), 1);
    EXPECT_EQ(icache_snapshot_save(), 0);
    icache_reset();
    EXPECT_EQ(icache_snapshot_swap(), 1);
    EXPECT_EQ(icache_slot(0), 0x80010000u);   // the saved image is live
    icache_snapshot_finish();
    EXPECT_EQ(icache_slot(0), 1u);            // the put-aside tags are back
    EXPECT_EQ(icache_snapshot_swap(), 0);
}

TEST_F(TimingTest, MultiplyLatencies) {
    struct Case {
        uint32_t rs;
        uint32_t mult, multu;
    };
    const Case cases[] = {
        {0, 7, 7},           {0x7FF, 7, 7},          {0x800, 10, 10},     {0xFFFFF, 10, 10},
        {0x100000, 14, 14},  {0xFFFFFFFF, 7, 14},    {0xFFFFF800, 7, 14}, {0xFFF00000, 10, 14},
        {0x80000000, 14, 14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpu_mult_latency(static_cast<int32_t>(c.rs)), c.mult) << std::hex << c.rs;
        EXPECT_EQ(cpu_multu_latency(c.rs), c.multu) << std::hex << c.rs;
    }
}

TEST_F(TimingTest, HiLoInterlock) {
    cpu_muldiv_issue(&cpu, kDivLatency);
    EXPECT_EQ(cpu.hilo_ready_cycle, 37u);
    rt_charge_cycles(10);
    cpu_hilo_interlock(&cpu);
    EXPECT_EQ(now(), 37u);

    cpu_muldiv_issue(&cpu, 7);
    rt_charge_cycles(6);   // one cycle before the result
    cpu_hilo_interlock(&cpu);
    EXPECT_EQ(now(), 43u);
    EXPECT_EQ(cpu.hilo_ready_cycle, 43u);
    cpu_hilo_interlock(&cpu);
    EXPECT_EQ(now(), 43u);
}

TEST_F(TimingTest, GteLatencyAndInterlocks) {
    EXPECT_EQ(cpu_gte_op_latency(0x4A280030), 22u);   // RTPT
    EXPECT_EQ(cpu_gte_op_latency(0x4B400006), 7u);    // NCLIP
    EXPECT_EQ(cpu_gte_op_latency(0x4AF8003F), 38u);   // NCCT
    EXPECT_EQ(cpu_gte_op_latency(0x02), 0u);
    cpu_gte_wait_ready(&cpu, 22);
    EXPECT_EQ(cpu.gte_ready_cycle, 22u);
    cpu_gte_wait_ready(&cpu, 14);   // waits for the first command
    EXPECT_EQ(now(), 22u);
    EXPECT_EQ(cpu.gte_ready_cycle, 36u);
    cpu_gte_interlock_interp(&cpu, 9);
    EXPECT_EQ(now(), 36u);
    EXPECT_EQ(cpu.pending_load_latency, 0u);   // nothing runs hidden behind the stall
    EXPECT_EQ(cpu.pending_load_reg, 9);
    cpu_gte_interlock(&cpu);
    EXPECT_EQ(now(), 36u);
    sched_set_cycle_divisor(2);
    cpu_gte_wait_ready(&cpu, 22);
    EXPECT_EQ(cpu.gte_ready_cycle, 36u + 11);
    sched_set_cycle_divisor(1);
}

// The CPU stalls for a RAM read: the load costs its cycle and the read's
// kRamReadWait (5 in all, as the console takes), and every instruction after it costs one, whether it uses the loaded
// register or not (nothing runs hidden behind the access).
TEST_F(TimingTest, TimedRamLoadStallsForTheRead) {
    cpu.last_load_reg = 0;
    cpu.pending_load_reg = kNoLoadReg;
    const uint32_t t = 8;
    timed_load_begin(&cpu, 0x80001000, 4, t, 0);
    EXPECT_EQ(now(), 5u);
    load_overlap_step(&cpu, 1u << t);
    EXPECT_EQ(now(), 6u);
    for (int i = 0; i < 5; ++i) load_overlap_step(&cpu, 1u << 3);
    EXPECT_EQ(now(), 11u);
    timed_load_begin(&cpu, 0x80001000, 4, t, 1u << t);   // a load right after a load
    EXPECT_EQ(now(), 16u);
}

TEST_F(TimingTest, ScratchpadLoadsOpenNoWindow) {
    timed_load_begin(&cpu, 0x1F800010, 4, 8, 0);
    EXPECT_EQ(now(), 1u);
    EXPECT_EQ(cpu.pending_load_latency, 0u);
    load_overlap_step(&cpu, 0);
    load_overlap_step(&cpu, 0);
    EXPECT_EQ(now(), 3u);
}

TEST_F(TimingTest, MmioWaitStatesByDevice) {
    struct Case {
        const char* wait;
        uint32_t addr, width, cost;
    };
    const Case cases[] = {
        {nullptr, 0x1F801C00, 4, 2 + 38}, {nullptr, 0x1F801C00, 2, 2 + 17}, {"0", 0x1F801C00, 4, 2},
        {"0", 0x1F801C00, 2, 2},          {nullptr, 0x1F801800, 1, 2 + 7},  {nullptr, 0x1F801070, 4, 2 + 2},
        {nullptr, 0x1F801814, 4, 2 + 2},  {nullptr, 0x1F802000, 4, 2},      {nullptr, 0x1FC00000, 4, 2},
    };
    for (const Case& c : cases) {
        if (c.wait)
            setenv("PSX_MMIO_WAIT", c.wait, 1);
        else
            unsetenv("PSX_MMIO_WAIT");
        load_overlap_reread_env();
        cpu.last_load_reg = 0;   // a load was in flight before: no extra 2
        uint64_t before = now();
        mmio_access_latency(&cpu, c.addr, c.width, 2, 8);
        EXPECT_EQ(now() - before, c.cost) << std::hex << c.addr << " " << (c.wait ? c.wait : "-");
    }
    unsetenv("PSX_MMIO_WAIT");
}

// The delay/size registers set the wait of the regions behind the memory
// controller; at the BIOS's settings the regions wait what the console
// measures (a ROM word 25 cycles in all, 24 beyond the load's own), other
// settings move that by the documented difference, and translated loads (the slow path of rt_read*) pay the same
// region wait as the interpreter's.
TEST_F(TimingTest, MemoryControlRegistersSetRegionWaits) {
    const uint32_t bios_values[][2] = {{0x1F801008, 0x0013243F}, {0x1F801010, 0x0013243F},
                                       {0x1F801014, 0x200931E1}, {0x1F801018, 0x00020843},
                                       {0x1F801020, 0x00031125}};
    // (The register stores queue in the write buffer; each case starts with it empty.)
    for (auto& r : bios_values) bus_write32(r[0], r[1]);
    struct Case {
        uint32_t reg, value;   // a register changed before the access (0: none)
        uint32_t addr, width, wait;
    };
    const Case cases[] = {
        {0, 0, 0x1FC00000, 1, 6},           {0, 0, 0x1FC00000, 2, 12},          {0, 0, 0x1FC00000, 4, 24},
        {0, 0, 0x1F000000, 1, 6},           {0, 0, 0x1F801C00, 2, 17},          {0, 0, 0x1F801C00, 4, 38},
        {0, 0, 0x1F801800, 1, 7},           {0, 0, 0x1F801070, 4, 2},           {0, 0, 0x00001000, 4, 0},
        {0, 0, 0x1F800010, 4, 0},           {0x1F801010, 0x0013240F, 0x1FC00000, 4, 14},
        {0x1F801010, 0x0013340F, 0x1FC00000, 4, 8},   // 16-bit bus: two pieces
        {0x1F801014, 0x20093121, 0x1F801C00, 2, 5}, {0x1F801014, 0x20093121, 0x1F801C00, 4, 14},
        {0x1F801018, 0x00020013, 0x1F801800, 1, 6},   // no strobe delay: the 6-cycle floor
    };
    for (const Case& c : cases) {
        if (c.reg) bus_write32(c.reg, c.value);
        write_buffer_reset();
        EXPECT_EQ(bus_device_wait(c.addr, c.width), c.wait) << std::hex << c.addr << " w" << c.width;
        // A block of one load: its cost holds a RAM read, which a load that
        // reaches another region gives back.
        uint64_t before = now();
        guest_clock.pending_hold = 1;
        rt_charge_block(1 + kRamReadWait);
        if (c.width == 4)
            rt_read32(&cpu, c.addr | 0xA0000000u);
        else if (c.width == 2)
            rt_read16(&cpu, c.addr | 0xA0000000u);
        else
            rt_read8(&cpu, c.addr | 0xA0000000u);
        rt_flush_pending_cycles();
        guest_clock.pending_hold = 0;
        const uint32_t access = c.addr < 0x800000 ? kRamReadWait : c.wait;
        EXPECT_EQ(now() - before, 1 + access) << std::hex << c.addr << " translated";
        cpu.last_load_reg = 0;
        write_buffer_reset();
        before = now();
        mmio_access_latency(&cpu, c.addr, c.width, 2, 8);
        const uint32_t interpreted = c.addr < 0x800000 ? 2 + kRamReadWait : (c.addr >> 10) == (0x1F800000 >> 10) ? 0 : 2 + c.wait;
        EXPECT_EQ(now() - before, interpreted) << std::hex << c.addr << " interpreter";
        for (auto& r : bios_values) bus_write32(r[0], r[1]);
    }
}

// The write buffer: stores to a device leave the CPU at once and keep the
// bus for their write time (8 cycles for a 16-bit SPU store at the BIOS's
// settings); a fifth waits for the first to finish, a load waits for them
// all and then reads. RAM stores hold nothing up.
TEST_F(TimingTest, DeviceStoresQueueInTheWriteBuffer) {
    bus_write32(0x1F801014, 0x200931E1);
    bus_write32(0x1F801020, 0x00031125);
    write_buffer_reset();
    EXPECT_EQ(bus_device_store_wait(0x1F801D80, 2), 8u);
    EXPECT_EQ(bus_device_store_wait(0x1F801810, 4), 0u);   // the GPU takes a store a cycle
    EXPECT_EQ(bus_device_store_wait(0x00001000, 4), 0u);
    EXPECT_EQ(bus_device_store_wait(0x1F800000, 4), 0u);
    const uint64_t t0 = now();
    for (int i = 0; i < 4; ++i) bus_write16(0x1F801D80, 0);
    bus_write32(0x00001000, 1);
    EXPECT_EQ(now(), t0);
    bus_write16(0x1F801D80, 0);   // the queue is full
    EXPECT_EQ(now(), t0 + 8);
    EXPECT_FALSE(rt_ram_fast_ok(0x80001000, 3));   // loads must see the queue
    bus_read32_timed(&cpu, 0x80001000, 8, 0);
    EXPECT_EQ(now(), t0 + 40 + kRamReadWait);   // the last store ends at t0 + 40
    EXPECT_TRUE(rt_ram_fast_ok(0x80001000, 3));
    bus_read32_timed(&cpu, 0x80001000, 8, 0);
    EXPECT_EQ(now(), t0 + 40 + kRamReadWait + 1 + kRamReadWait);
    // Translated code's loads wait the same: a scratchpad read does not.
    bus_write16(0x1F801D80, 0);
    guest_clock.pending_hold = 1;
    rt_charge_block(2 * (1 + kRamReadWait));
    rt_read32(&cpu, 0x1F800000, 1 + kRamReadWait);
    rt_read32(&cpu, 0x80001000);
    rt_flush_pending_cycles();
    guest_clock.pending_hold = 0;
    EXPECT_EQ(now(), t0 + 41 + 2 * kRamReadWait + 8 + kRamReadWait);   // the RAM read follows the store's end
}

TEST_F(TimingTest, LoadDelaySwitchedOff) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    load_overlap_reread_env();
    bus_write32(0x80001000, 0x1234);
    EXPECT_EQ(bus_read32_timed(&cpu, 0x80001000, 8, 0), 0x1234u);
    EXPECT_EQ(bus_read8_timed(&cpu, 0x80001001, 8, 0), 0x12u);
    EXPECT_EQ(now(), 0u);
    unsetenv("PSX_LOAD_DELAY");
}

TEST_F(TimingTest, PollProofChargesExtraForRamLoads) {
    setenv("PSX_POLL_PROOF", "10", 1);
    load_overlap_reread_env();
    bus_read32_no_target(&cpu, 0x80001000);
    EXPECT_EQ(now(), kRamReadWait + 10u);
    unsetenv("PSX_POLL_PROOF");
}


// Translated code's word reads of I_STAT and I_MASK skip the bus callback
// while no mode sees device reads. Through the plain callback (the direct
// way when it may be taken) and through a forwarding one (always the full
// way) the read gives the same value, clock, device access count and
// journal, under every combination of a queued device store, device waits
// off, re-simulation and journal recording.
TEST_F(TimingTest, InterruptRegisterReadsMatchTheFullPath) {
    enum { kQueued = 1, kNoWait = 2, kResim = 4, kJournal = 8 };
    struct Result {
        uint32_t value;
        uint64_t committed;   // the clock as the read left it, the block's pending cycles aside
        uint64_t cycles, accesses;
        uint32_t journal_ops;
        bool operator==(const Result&) const = default;
    };
    bus_write32(0x1F801014, 0x200931E1);
    bus_write32(0x1F801020, 0x00031125);
    const auto read = [&](uint32_t (*callback)(uint32_t), uint32_t addr, unsigned modes) {
        if (modes & kNoWait)
            setenv("PSX_MMIO_WAIT", "0", 1);
        else
            unsetenv("PSX_MMIO_WAIT");
        load_overlap_reread_env();
        write_buffer_reset();
        irq_ctl.i_stat = 0x005;
        irq_ctl.i_mask = 0x00D;
        if (modes & kQueued) bus_write16(0x1F801D80, 0);
        if (modes & kResim) bus_set_resim_mode(true);
        if (modes & kJournal) {
            EXPECT_EQ(journal_begin_record(), 1);
        }
        cpu.read32 = callback;
        const uint64_t accesses = io_access_count;
        const uint64_t before = now();
        guest_clock.pending_hold = 1;
        rt_charge_block(2 * (1 + kRamReadWait));
        Result r{};
        r.value = rt_read32(&cpu, addr, 1 + kRamReadWait);
        r.committed = sched_cycle_counter - before;
        rt_flush_pending_cycles();
        guest_clock.pending_hold = 0;
        r.cycles = now() - before;
        r.accesses = io_access_count - accesses;
        if (modes & kJournal) journal_end_record(&r.journal_ops, nullptr);
        if (modes & kResim) bus_set_resim_mode(false);
        cpu.read32 = bus_read32;
        return r;
    };
    for (unsigned modes = 0; modes < 16; ++modes) {
        for (const uint32_t addr : {0x1F801070u, 0xBF801070u, 0x9F801074u}) {
            const Result direct = read(bus_read32, addr, modes);
            const Result full = read(bus_read32_fwd, addr, modes);
            EXPECT_EQ(direct, full) << std::hex << addr << " modes " << modes << ": " << direct.value << "/"
                                    << full.value << " " << std::dec << direct.cycles << "/" << full.cycles;
            if (!(modes & kResim)) {
                // (The upper half reads what was last on the bus.)
                EXPECT_EQ(direct.value & 0xFFFFu, (addr & 4) ? 0x00Du : 0x005u) << std::hex << addr;
            }
        }
    }
    unsetenv("PSX_MMIO_WAIT");
    load_overlap_reread_env();
}

}  // namespace
