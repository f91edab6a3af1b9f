// I/O port dispatch, the register file and the interrupt controller words.
#include <string>

#include "core/mem/track/code_track.h"
#include "tests/core/core_fixture.h"
#include "gpu/ports/gpu.h"

namespace {

using IoTest = CoreTest;

TEST_F(IoTest, IStatAcknowledgeKeepsWrittenOnes) {
    // The acknowledge count runs for the process (a reset leaves it): the
    // writes below add to it.
    const uint64_t acks = vblank_ack_count;
    irq_ctl.i_stat = 0x7FF;
    bus_write32(0x1F801070, 0xFFFFFFFE);
    EXPECT_EQ(irq_ctl.i_stat, 0x7FEu);
    EXPECT_EQ(vblank_ack_count, acks + 1);
    bus_write32(0x1F801070, 0);
    EXPECT_EQ(irq_ctl.i_stat, 0u);

    irq_ctl.i_stat = 0x7FF | 0x1800;   // bits above 10 never change
    bus_write32(0x1F801070, 0);
    EXPECT_EQ(irq_ctl.i_stat, 0x1800u);
    EXPECT_EQ(vblank_ack_count, acks + 2);

    // A narrow store acknowledges with the whole register it stores, moved
    // up to its lane; the upper half of the slot reaches no register.
    irq_ctl.i_stat = 0x7FF;
    bus_write16(0x1F801072, 0);
    EXPECT_EQ(irq_ctl.i_stat, 0x7FFu);
    bus_write8(0x1F801070, 0xFFFFFFFE);
    EXPECT_EQ(irq_ctl.i_stat, 0x7FEu);
    bus_write8(0x1F801070, 0xFE);
    EXPECT_EQ(irq_ctl.i_stat, 0x0FEu);
    bus_write8(0x1F801071, 0xFF);   // the lane below carries zeros
    EXPECT_EQ(irq_ctl.i_stat, 0u);
}

// I_MASK takes the whole register a narrow store drives, and its slot's
// upper half reads what was last on the bus: 12340678h after a byte store
// of 12345678h, as the console reads it.
TEST_F(IoTest, IMaskTakesTheWholeBus) {
    bus_write32(0x1F801074, 0x0F5);
    bus_write8(0x1F801074, 0x12345678);
    EXPECT_EQ(irq_ctl.i_mask, 0x678u);
    EXPECT_EQ(bus_read32(0x1F801074), 0x12340678u);
    bus_write8(0x1F801075, 0x01);
    EXPECT_EQ(irq_ctl.i_mask, 0x100u);
    bus_write16(0x1F801074, 0xFFFF);
    EXPECT_EQ(irq_ctl.i_mask, 0x7FFu);   // 11 bits kept
    EXPECT_EQ(bus_read32(0x1F801074), 0x7FFu);
    EXPECT_EQ(bus_read8(0x1F801075), 0x07u);
    EXPECT_EQ(bus_read16(0x1F801076), 0u);
}

TEST_F(IoTest, IMaskTraceCountsSioEnableAndDisable) {
    uint64_t en0, dis0;
    imask_trace_counts(&en0, &dis0);
    last_store_pc = 0x80001234;
    bus_write32(0x1F801074, 0x80);
    bus_write32(0x1F801074, 0x81);   // no change of bit 7
    bus_write32(0x1F801074, 0x01);
    uint64_t en, dis, total;
    imask_trace_counts(&en, &dis);
    EXPECT_EQ(en, en0 + 1);
    EXPECT_EQ(dis, dis0 + 1);
    uint32_t index;
    const ImaskWriteRecord* ring;
    imask_trace_last(&index, &total, &ring);
    const ImaskWriteRecord& last = ring[(index + kImaskRing - 1) % kImaskRing];
    EXPECT_EQ(last.old_mask, 0x81u);
    EXPECT_EQ(last.new_mask, 0x01u);
    EXPECT_EQ(last.width_bits, 32);
    EXPECT_EQ(last.sio_disabled, 1);
    EXPECT_EQ(last.store_pc, 0x80001234u);
}

TEST_F(IoTest, CauseIp2FollowsPendingAndMask) {
    irq_raise(IRQ_TIMER1);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0u);
    bus_write32(0x1F801074, 1u << IRQ_TIMER1);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x400, 0x400u);
    cpu.cop0[COP0_CAUSE] |= 0x100;   // other CAUSE bits are left alone
    bus_write32(0x1F801070, ~(1u << IRQ_TIMER1));
    EXPECT_EQ(cpu.cop0[COP0_CAUSE], 0x100u);
}

// Narrow accesses to ports of another width: the GPU's 32-bit ports take a
// byte or halfword store as one whole-word write of the stored value; the
// SPU's 16-bit registers take the bus's half at the address; the 8-bit
// CD-ROM registers take a wider access as byte pieces at the same address.
TEST_F(IoTest, WidthSpecificPorts) {
    uint64_t unmapped = bus_counters.io_unmapped_reads;
    EXPECT_EQ(bus_read32(0x1F801814), gpu_read_status());
    EXPECT_EQ(bus_read8(0x1F801800), cdrom_reg_read(0x1F801800) & 0xFF);
    EXPECT_EQ(bus_read16(0x1F801800), (cdrom_reg_read(0x1F801800) & 0xFF) * 0x0101u);
    EXPECT_EQ(bus_read32(0x1F801800), (cdrom_reg_read(0x1F801800) & 0xFF) * 0x01010101u);
    EXPECT_EQ(bus_counters.io_unmapped_reads, unmapped);

    uint64_t wr = bus_counters.io_unmapped_writes;
    bus_write32(0x1F801814, 0x03000000);   // display on
    EXPECT_EQ(gpu_read_status() & (1u << 23), 0u);
    bus_write8(0x1F801817, 0x55);          // GP1(0x00000055): reset, display off
    EXPECT_NE(gpu_read_status() & (1u << 23), 0u);
    bus_write32(0x1F801814, 0x03000000);
    bus_write16(0x1F801816, 0x0300);       // GP1(0x00000300): reset as well
    EXPECT_NE(gpu_read_status() & (1u << 23), 0u);
    uint64_t gp0 = gpu_gp0_write_count();
    bus_write16(0x1F801812, 0x1234);       // one GP0 word
    bus_write8(0x1F801810, 0x00);
    EXPECT_EQ(gpu_gp0_write_count(), gp0 + 2);

    bus_write16(0x1F801C04, 0x3FFF);       // voice 0 pitch
    bus_write8(0x1F801C05, 0x12);          // the byte lands in the high lane, the low lane is 0
    EXPECT_EQ(bus_read16(0x1F801C04), 0x1200u);
    EXPECT_EQ(bus_read8(0x1F801C05), 0x12u);
    bus_write8(0x1F801C04, 0x34);
    EXPECT_EQ(bus_read16(0x1F801C04), 0x0034u);

    bus_write8(0x1F801800, 0x12345678);    // index 0 from the byte
    EXPECT_EQ(bus_read8(0x1F801800) & 3, 0u);
    bus_write16(0x1F801800, 0x12345678);   // 78h then 56h: index 2
    EXPECT_EQ(bus_read8(0x1F801800) & 3, 2u);
    bus_write32(0x1F801800, 0x01020304);   // the last piece, 01h: index 1
    EXPECT_EQ(bus_read8(0x1F801800) & 3, 1u);
    bus_write8(0x1F801800, 0);
    EXPECT_EQ(bus_counters.io_unmapped_writes, wr);
}

// Nothing answers a read in expansion 2: its data lines float up.
TEST_F(IoTest, Expansion2WindowIsQuietForReadsAnd32BitWrites) {
    uint64_t r = bus_counters.io_unmapped_reads, w = bus_counters.io_unmapped_writes;
    EXPECT_EQ(bus_read32(0x1F802040), 0xFFFFFFFFu);
    EXPECT_EQ(bus_read16(0x1F803FFE), 0xFFFFu);
    EXPECT_EQ(bus_read8(0x1F802023), 0xFFu);
    bus_write32(0x1F802000, 1);
    bus_write8(0x1F802041, 1);
    EXPECT_EQ(bus_counters.io_unmapped_reads, r);
    EXPECT_EQ(bus_counters.io_unmapped_writes, w);
    bus_write16(0x1F802000, 1);   // counted at 16 bits
    EXPECT_EQ(bus_counters.io_unmapped_writes, w + 1);
    EXPECT_EQ(bus_read32(0x1F801200), 0u);
    EXPECT_EQ(bus_counters.io_unmapped_reads, r + 1);
}

// Bytes stored to the console port join the BIOS's tty output; other widths
// there are not characters.
TEST_F(IoTest, ConsolePortBytesReachTheTtyCapture) {
    bios_tty_reset();
    const uint64_t w = bus_counters.io_unmapped_writes;
    testing::internal::CaptureStderr();
    for (const char c : std::string("ok\n")) bus_write8(0x1F802080, uint8_t(c));
    bus_write32(0x1F802080, 'x');
    bus_write8(0x1F802081, 'y');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: ok\n");
    char buf[8];
    uint64_t total = 0;
    ASSERT_EQ(bios_tty_ring_read(buf, sizeof buf, &total), 3u);
    EXPECT_EQ(std::string(buf, 3), "ok\n");
    EXPECT_EQ(bus_counters.io_unmapped_writes, w);
}

// The memory-control registers take the whole bus a narrow store drives:
// the register stored, moved up to the addressed lane.
TEST_F(IoTest, RegisterFileTakesTheWholeBus) {
    bus_write32(0x1F801010, 0x0013243F);
    EXPECT_EQ(bus_read32(0x1F801010), 0x0013243Fu);
    bus_write8(0x1F801010, 0x12345678);
    EXPECT_EQ(io_regs.words[4], 0x12345678u);
    bus_write16(0x1F801012, 0xABCD);
    EXPECT_EQ(io_regs.words[4], 0xABCD0000u);
    bus_write8(0x1F801011, 0x77);
    EXPECT_EQ(bus_read32(0x1F801010), 0x00007700u);
    EXPECT_EQ(bus_read16(0x1F801010), 0x7700u);
    EXPECT_EQ(bus_read8(0x1F801011), 0x77u);

    bus_write8(0x1F801060, 0x00000B88);   // RAM_SIZE
    EXPECT_EQ(io_regs.words[16], 0x00000B88u);
    EXPECT_EQ(bus_read16(0x1F801060), 0x0B88u);
    EXPECT_EQ(bus_read8(0x1F801063), 0u);
    io_reset_register_file();
    EXPECT_EQ(bus_read32(0x1F801060), 0u);
}

TEST_F(IoTest, EveryAccessIsCountedAndWeighted) {
    uint64_t n = io_access_count, w = io_access_weight_total;
    io_access_weight = 3;
    bus_read32(0x1F801070);
    bus_write8(0x1F801000, 0);
    io_access_weight = 0;
    EXPECT_EQ(io_access_count, n + 2);
    EXPECT_EQ(io_access_weight_total, w + 6);
}

TEST_F(IoTest, DevicesAreBroughtUpToDateFirst) {
    // Counter 0 on the system clock: a read after 100 charged cycles sees 100.
    bus_write32(0x1F801104, 0);
    sched_cycle_counter += 100;
    EXPECT_EQ(bus_read32(0x1F801100), 100u);
    EXPECT_EQ(guest_clock.sync_point, sched_cycle_counter);
    EXPECT_EQ(bus_read16(0x1F801100), 100u);
}

// A byte, halfword or word store of 12345678h reads back from the DMA
// registers as the console's do: MADR 00345678h, DPCR 12345678h, DICR
// 00340038h, whatever the store's width.
TEST_F(IoTest, DmaRegistersThroughEveryWidth) {
    EXPECT_EQ(bus_read32(0x1F8010F0), kDpcrReset);
    EXPECT_EQ(bus_read16(0x1F8010F2), 0x0765u);
    EXPECT_EQ(bus_read8(0x1F8010F3), 0x07u);
    for (unsigned width : {1u, 2u, 4u}) {
        for (const uint32_t reg : {0x1F801080u, 0x1F8010F0u, 0x1F8010F4u}) {
            if (width == 1) bus_write8(reg, 0x12345678);
            if (width == 2) bus_write16(reg, 0x12345678);
            if (width == 4) bus_write32(reg, 0x12345678);
        }
        EXPECT_EQ(bus_read32(0x1F801080), 0x00345678u) << width;
        EXPECT_EQ(bus_read32(0x1F8010F0), 0x12345678u) << width;
        EXPECT_EQ(bus_read32(0x1F8010F4), 0x00340038u) << width;
    }
    bus_write32(0x1F8010F0, kDpcrReset);
    bus_write32(0x1F8010F4, 0);
    bus_write16(0x1F8010A2, 0x0010);   // channel 2 MADR, upper half: the lanes below carry zeros
    EXPECT_EQ(bus_read32(0x1F8010A0), 0x00100000u);
}

// The root counters' registers are halfwords: a narrow store writes the
// bus's low half, and the slot's upper half reads what was last on the bus.
TEST_F(IoTest, TimerRegistersTakeTheBusLowHalf) {
    bus_write8(0x1F801108, 0x12345678);
    EXPECT_EQ(bus_read32(0x1F801108), 0x12345678u);
    bus_write32(0x1F801108, 0x1234);
    bus_write8(0x1F801109, 0x56);
    EXPECT_EQ(bus_read32(0x1F801108), 0x5600u);
    bus_write16(0x1F80110A, 0xFFFF);   // the upper half: no register
    EXPECT_EQ(bus_read16(0x1F801108), 0x5600u);
}

// The serial port (SIO) holds its MODE, CTRL, MISC and BAUD registers; a
// store to CTRL with the reset bit clears them, and CTRL reads its unused
// bits as ones (the console's word read of MODE and CTRL after such a byte
// or halfword store of 12345678h: C0C00000h).
TEST_F(IoTest, SerialPortRegisters) {
    for (unsigned width : {1u, 2u, 4u}) {
        if (width == 1) bus_write8(0x1F801058, 0x12345678);
        if (width == 2) bus_write16(0x1F801058, 0x12345678);
        if (width == 4) bus_write32(0x1F801058, 0x12345678);
        EXPECT_EQ(bus_read8(0x1F801058), 0x78u) << width;
        EXPECT_EQ(bus_read16(0x1F801058), 0x78u) << width;
    }
    for (unsigned width : {1u, 2u}) {
        bus_write16(0x1F801058, 0x78);
        if (width == 1) bus_write8(0x1F80105A, 0x12345678);
        if (width == 2) bus_write16(0x1F80105A, 0x12345678);
        EXPECT_EQ(bus_read32(0x1F801058), 0xC0C00000u) << width;
    }
    bus_write16(0x1F80105E, 0x00DC);
    EXPECT_EQ(bus_read16(0x1F80105E), 0x00DCu);
    bus_write16(0x1F80105A, 0x0040);
    EXPECT_EQ(bus_read16(0x1F80105E), 0u);
}

// The serial port's mode, control and baud registers are 16 bits wide: a
// byte store reaches the register it addresses, in its lane.
TEST_F(IoTest, SerialByteStoresReachTheirHalfwordRegister) {
    const uint32_t mode = bus_read16(0x1F801048), baud = bus_read16(0x1F80104E);
    bus_write8(0x1F80104E, 0x88);
    EXPECT_EQ(bus_read16(0x1F80104E), 0x88u);
    EXPECT_EQ(bus_read16(0x1F801048), mode);
    bus_write8(0x1F80104F, 0x01);
    EXPECT_EQ(bus_read16(0x1F80104E), 0x0100u);
    bus_write8(0x1F801048, 0x0D);
    EXPECT_EQ(bus_read16(0x1F801048), 0x0Du);
    bus_write8(0x1F801048, 0x12345678);   // MODE keeps bits 0-5 and 8
    EXPECT_EQ(bus_read16(0x1F801048), 0x38u);
    bus_write16(0x1F801048, mode);
    bus_write16(0x1F80104E, baud);
}

// A narrow store to an MDEC port writes the stored lanes and zeros: it must
// not merge in what the port reads back (the status word's output-empty bit
// 31 would reset the decoder through the control port).
TEST_F(IoTest, NarrowMdecStoresWriteTheirLanesOnly) {
    bus_write32(0x1F801824, 0x80000000);   // reset
    bus_write32(0x1F801820, 0x40000001);   // quantisation tables, luma and chroma: 32 words
    const uint32_t due = bus_read32(0x1F801824) & 0xFFFF;
    EXPECT_EQ(due, 31u);
    bus_write16(0x1F801824, 0x0000);       // control, low half: no reset
    EXPECT_EQ(bus_read32(0x1F801824) & 0xFFFF, due);
    bus_write8(0x1F801821, 0x11);          // one parameter word
    EXPECT_EQ(bus_read32(0x1F801824) & 0xFFFF, due - 1);
    bus_write32(0x1F801824, 0x80000000);
}

// Reads reach the device that owns the port, at the widths it serves; the
// neighbours answer with their idle values.
TEST_F(IoTest, PortMapRoutesReadsToTheirDevices) {
    struct Case {
        uint32_t addr;
        unsigned width;
        uint32_t expect;
        bool unmapped;
    };
    bus_write32(0x1F801074, 0x0AB);
    irq_ctl.i_stat = 0x301;
    bus_write32(0x1F80101C, 0x12345678);
    bus_write32(0x1F801108, 0x1234);
    const Case cases[] = {
        {0x1F801044, 4, sio_reg_read(0x1F801044), false},
        {0x1F801040, 1, sio_reg_read(0x1F801040) & 0xFF, false},
        {0x1F801041, 1, sio_reg_read(0x1F801040) & 0xFF, false},   // word-aligned address
        {0x1F801044, 2, sio_reg_read(0x1F801044) & 0xFFFF, false},
        {0x1F801074, 4, 0x0AB, false},
        {0x1F801070, 4, 0x301, false},
        {0x1F801071, 1, 0x03, false},
        {0x1F80101E, 2, 0x1234, false},
        {0x1F80101D, 1, 0x56, false},
        {0x1F8010F0, 4, kDpcrReset, false},
        {0x1F801800, 4, (cdrom_reg_read(0x1F801800) & 0xFF) * 0x01010101u, false},
        {0x1F801814, 4, gpu_read_status(), false},
        {0x1F801810, 4, gpu_read_data(), false},
        {0x1F801824, 4, mdec_read(0x24), false},
        {0x1F801826, 2, mdec_read(0x24) >> 16, false},
        {0x1F801827, 1, mdec_read(0x24) >> 24, false},
        {0x1F801C00, 4, spu_reg_read(0x1F801C00), false},
        {0x1F801DAA, 2, spu_reg_read(0x1F801DAA) & 0xFFFF, false},
        {0x1F801DAB, 1, (spu_reg_read(0x1F801DAA) >> 8) & 0xFF, false},   // a byte of the SPU's halfword
        {0x1F801050, 1, 0, false},     // the serial port's DATA: nothing attached
        {0x1F801816, 2, gpu_read_status() >> 16, false},   // narrow reads take lanes of the word
        {0x1F801815, 1, (gpu_read_status() >> 8) & 0xFF, false},
        {0x1F801810, 2, gpu_read_data() & 0xFFFF, false},
        {0x1F801045, 1, (sio_reg_read(0x1F801044) >> 8) & 0xFF, false},
        {0x1F80104B, 1, (sio_reg_read(0x1F80104A) >> 8) & 0xFF, false},
        {0x1F801108, 1, 0x34, false},
        {0x1F801109, 1, 0x12, false},
        {0x1F80110A, 1, 0, false},
        {0x1F801130, 4, 0, true},
        {0x1F803000, 4, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        io_regs.data_bus = 0;   // what the 16-bit ports' upper halves read
        uint64_t unmapped = bus_counters.io_unmapped_reads;
        uint32_t v = c.width == 4 ? bus_read32(c.addr) : c.width == 2 ? bus_read16(c.addr) : bus_read8(c.addr);
        EXPECT_EQ(v, c.expect) << std::hex << c.addr << "/" << c.width;
        EXPECT_EQ(bus_counters.io_unmapped_reads - unmapped, c.unmapped ? 1u : 0u) << std::hex << c.addr;
    }
}

TEST_F(IoTest, WriteByWidthForwards) {
    io_write_by_width(0x1F801020, 0xAABBCCDD, 4);
    io_write_by_width(0x1F801020, 0x1111, 2);
    EXPECT_EQ(io_regs.words[8], 0x1111u);
    io_write_by_width(0x1F801023, 0x22, 1);
    EXPECT_EQ(io_regs.words[8], 0x22000000u);
}

// A wait loop polling an event register, as translated code runs it: each
// iteration collects `step` cycles while the block holds them, then reads.
// With `full_sync` every read steps the devices as any other port's read
// does, the reference the short path must match. Returns the cycle of the
// read that saw the loop's exit condition.
struct PollExit {
    uint64_t cycle;
    uint32_t reads;
};
template <typename Done>
PollExit poll(uint32_t addr, uint32_t step, bool full_sync, Done done) {
    guest_clock.pending_hold = 1;
    for (uint32_t reads = 1; reads < 1000000; ++reads) {
        guest_clock.pending += step;
        if (full_sync) sched_devices_changed();
        const uint32_t v = bus_read32(addr);
        EXPECT_EQ(guest_clock.pending, 0u);
        if (done(v)) {
            guest_clock.pending_hold = 0;
            return {sched_cycle_counter, reads};
        }
    }
    ADD_FAILURE() << "the loop never ended";
    return {};
}

TEST_F(IoTest, PollLoopsSeeEventRegistersChangeAtTheCycleOfTheEvent) {
    for (uint32_t step : {1u, 3u, 7u, 64u, 200u}) {
        SCOPED_TRACE(step);
        // I_STAT's VBlank bit, polled with the interrupt masked.
        PollExit exits[2];
        uint64_t vblank_at = 0;
        for (bool full_sync : {false, true}) {
            SetUp();
            sched_commit(vblank_cycles_until_next() - 500);
            sched_sync();
            vblank_at = sched_cycle_counter + vblank_cycles_until_next();
            exits[full_sync] = poll(0x1F801070, step, full_sync, [](uint32_t v) { return (v & 1) != 0; });
        }
        EXPECT_EQ(exits[0].cycle, exits[1].cycle);
        EXPECT_EQ(exits[0].reads, exits[1].reads);
        EXPECT_GE(exits[0].cycle, vblank_at);
        EXPECT_LT(exits[0].cycle, vblank_at + step);

        // CHCR's busy bit of a chopped transfer, which ends 66 cycles on.
        for (bool full_sync : {false, true}) {
            SetUp();
            bus_write32(0x1F8010F0, bus_read32(0x1F8010F0) | 0x80000);
            bus_write32(0x1F8010C0, 0x1000);
            bus_write32(0x1F8010C4, 0x00010010);
            bus_write32(0x1F8010C8, 0x01000301);
            exits[full_sync] = poll(0x1F8010C8, step, full_sync, [](uint32_t v) { return (v & 0x01000000) == 0; });
        }
        EXPECT_EQ(exits[0].cycle, exits[1].cycle);
        EXPECT_EQ(exits[0].reads, exits[1].reads);
        EXPECT_EQ(exits[0].cycle, (66 + step - 1) / step * step);
    }
}

}  // namespace
