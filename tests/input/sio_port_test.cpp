// The serial port's byte timing, ACK interrupt and register behaviour.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "core/time/clock.h"
#include "input/memcard.h"
#include "input/sio/sio_internal.h"
#include "input/sio_state.h"
#include "sio_fixture.h"

using namespace siotest;

namespace {

class SioPort : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        pad_set_connected(0, true);
    }
};

TEST_F(SioPort, ControllerByteRaisesItsInterrupt1258CyclesAfterTheWrite) {
    select();
    sio_reg_write(kData, 0x01);
    EXPECT_EQ(sio_cycles_to_event(0x80), 1088u);
    EXPECT_EQ(sio_cycles_to_event(0x00), 0xFFFFFFFFu);   // SIO line masked: no deadline
    sio_tick(1087);
    EXPECT_EQ(sio_stat_reg() & 0x0004, 0);                // still on the wire
    sio_tick(1);
    EXPECT_EQ(sio_reg_read(kData), 0xFFu);
    EXPECT_EQ(sio_stat_reg() & 0x0080, 0);                // ACK level drops with the byte
    EXPECT_EQ(sio_cycles_to_event(0x80), 170u);
    sio_tick(169);
    EXPECT_EQ(irq_ctl.i_stat & 0x80, 0u);
    sio_tick(1);
    EXPECT_EQ(irq_ctl.i_stat & 0x80, 0x80u);
    EXPECT_EQ(sio_stat_reg() & 0x0280, 0x0280);
    // The ACK level stays visible for exactly two STAT reads.
    EXPECT_TRUE(sio_reg_read(kStat) & 0x80);
    EXPECT_TRUE(sio_reg_read(kStat) & 0x80);
    EXPECT_FALSE(sio_reg_read(kStat) & 0x80);
}

// A byte lasts eight bit periods of BAUD x factor cycles (MODE bits 0-1).
TEST_F(SioPort, ByteTimeFollowsTheProgrammedRate) {
    struct Case {
        uint16_t mode, baud;
        uint32_t cycles;
    } cases[] = {
        {0x000D, 0x0088, 1088},   // the BIOS rate
        {0x000C, 0x0088, 1088},   // factor code 0 counts as 1 too
        {0x000D, 0x0044, 544},
        {0x000E, 0x0011, 0x11 * 16 * 8},
        {0x000F, 0x0002, 2 * 64 * 8},
        {0x000D, 0x0001, 8},      // the bit period is at least the factor
        {0x000D, 0x0000, 1088},   // not programmed yet: the BIOS rate
    };
    for (const Case& c : cases) {
        reset_port();
        pad_set_connected(0, true);
        sio_reg_write(0x1F801048, c.mode);
        sio_reg_write(0x1F80104E, c.baud);
        select();
        sio_reg_write(kData, 0x01);
        EXPECT_EQ(sio_cycles_to_event(0x80), c.cycles) << c.mode << " " << c.baud;
        sio_tick(c.cycles);
        EXPECT_EQ(sio_stat_reg() & 0x0006, 0x0006) << c.mode << " " << c.baud;
        EXPECT_EQ(sio_cycles_to_event(0x80), 170u);   // the pad's /ACK follows as before
    }
}

TEST_F(SioPort, UnusedModeAndCtrlBitsReadAsZero) {
    sio_reg_write(0x1F801048, 0xFFFF);
    sio_reg_write(kCtrl, 0xF003);
    sio_reg_write(0x1F80104E, 0xFFFF);
    EXPECT_EQ(sio_reg_read(0x1F801048), 0x013Fu);   // bits 6-7 as well
    EXPECT_EQ(sio_reg_read(kCtrl), 0x3003u);
    EXPECT_EQ(sio_reg_read(0x1F80104E), 0xFFFFu);
}

// CTRL bit 11 raises the interrupt as soon as a byte is received, whether
// or not a device acknowledges it; a FIFO level above one byte is never met.
TEST_F(SioPort, RxInterruptWhenAByteArrives) {
    struct Case {
        uint16_t ctrl;
        uint8_t byte;
        bool irq;
    } cases[] = {
        {0x0803, 0x01, true},    // acknowledged by the pad
        {0x0803, 0x42, true},    // nobody answers: still a byte received
        {0x0903, 0x01, false},   // two bytes wanted
        {0x0003, 0x01, false},
    };
    for (const Case& c : cases) {
        reset_port();
        pad_set_connected(0, true);
        sio_reg_write(kCtrl, c.ctrl);
        sio_reg_write(kData, c.byte);
        sio_tick(1087);
        EXPECT_EQ(irq_ctl.i_stat & 0x80, 0u);
        sio_tick(1);
        EXPECT_EQ((irq_ctl.i_stat & 0x80) != 0, c.irq) << std::hex << c.ctrl << " " << int(c.byte);
        EXPECT_EQ((sio_stat_reg() & 0x0200) != 0, c.irq);
    }
}

// Without /JOYn (CTRL bit 1) neither the pad nor a card is selected: the
// byte still goes out but is not acknowledged, and it reaches the RX FIFO
// only when CTRL bit 2 forces the receiver on.
TEST_F(SioPort, NothingAnswersWhileNotSelected) {
    kxtest::TempDir dir;
    card_load_default(dir.path().c_str());
    for (uint16_t ctrl : {0x1001, 0x1805}) {
        for (uint8_t b : {0x01, 0x81}) {
            sio_reg_write(kCtrl, ctrl);
            sio_reg_write(kData, b);
            sio_tick(1088 + 170);
            const bool forced = ctrl & 0x0004;
            EXPECT_EQ((sio_stat_reg() & 0x0002) != 0, forced) << ctrl << " " << int(b);
            EXPECT_EQ(sio_reg_read(kData), 0xFFu);
            EXPECT_EQ(sio_stat_reg() & 0x0080, 0);
            EXPECT_EQ((irq_ctl.i_stat & 0x80) != 0, forced);   // only the RX interrupt of 0x0800
            irq_ctl.i_stat = 0;
            sio_reg_write(kCtrl, 0x0010);
        }
    }
    // Selected afterwards, the pad answers as usual.
    EXPECT_EQ(bytes_of(transfer({0x01, 0x42, 0x00, 0x00, 0x00})),
              (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

TEST_F(SioPort, ImmediateModeAcksAfter1258CyclesToo) {
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    pad_ports_reset();   // the switch is read once per reset record
    pad_set_connected(0, true);
    select();
    sio_reg_write(kData, 0x01);
    EXPECT_EQ(sio_reg_read(kData), 0xFFu);   // answered at once
    sio_tick(1257);
    EXPECT_EQ(irq_ctl.i_stat & 0x80, 0u);
    sio_tick(1);
    EXPECT_EQ(irq_ctl.i_stat & 0x80, 0x80u);
    unsetenv("PSX_SIO_PAD_SYNC_RX");
    pad_ports_reset();
}

// STAT bit 0 tells the TX buffer can take a byte (the last one started),
// bit 2 that the transfer finished.
TEST_F(SioPort, BackToBackBytesQueueOneAndDropTheThird) {
    select();
    sio_reg_write(kData, 0x01);
    EXPECT_EQ(sio_stat_reg() & 0x0007, 0x0001);
    sio_reg_write(kData, 0x42);
    EXPECT_EQ(sio_stat_reg() & 0x0007, 0x0000);
    sio_reg_write(kData, 0x00);   // one in flight, one queued: lost
    sio_tick(1088);
    EXPECT_EQ(sio.tx_busy, 1);    // the queued byte started when the first ended
    EXPECT_EQ(sio.tx_byte, 0x42);
    EXPECT_EQ(sio.tx_cycles, 1088);
    EXPECT_EQ(sio_stat_reg() & 0x0007, 0x0003);
    sio_tick(1088);
    EXPECT_EQ(sio.tx_busy, 0);
    EXPECT_EQ(sio_stat_reg() & 0x0007, 0x0007);
    // Both answers wait in the RX FIFO, oldest first; a read shows the
    // bytes behind the one it takes.
    EXPECT_EQ(sio_reg_read(kData), 0x41FFu);
    EXPECT_EQ(sio_stat_reg() & 0x0002, 0x0002);
    EXPECT_EQ(sio_reg_read(kData) & 0xFF, 0x41u);   // the pad answered the command byte
    EXPECT_EQ(sio_stat_reg() & 0x0002, 0);
    EXPECT_EQ(sio.tx_queued, 0);
}

TEST_F(SioPort, AckWithoutInterruptEnableSetsOnlyTheLevel) {
    select(0x0003);
    sio_reg_write(kData, 0x01);
    sio_tick(1088 + 170);
    EXPECT_TRUE(sio_stat_reg() & 0x0080);
    EXPECT_FALSE(sio_stat_reg() & 0x0200);
    EXPECT_EQ(irq_ctl.i_stat & 0x80, 0u);
}

TEST_F(SioPort, DisabledTransmitterAndUnaddressedBytes) {
    sio_reg_write(kCtrl, 0x0002);   // selected, TX disabled
    sio_reg_write(kData, 0x01);
    EXPECT_EQ(sio.tx_busy, 0);
    EXPECT_EQ(sio.tx_data, 0x01);
    EXPECT_EQ(sio_cycles_to_event(0x80), 0xFFFFFFFFu);   // waits in the TX buffer
    EXPECT_EQ(sio_transfer_busy(), 0);
    // It goes out as soon as TX is enabled, and the pad answers it.
    sio_reg_write(kCtrl, kSelectPort1);
    EXPECT_EQ(sio_cycles_to_event(0x80), 1088u);
    sio_tick(1088 + 170);
    EXPECT_TRUE(sio_stat_reg() & 0x0280);
    EXPECT_EQ(sio_reg_read(kData) & 0xFF, 0xFFu);
    sio_reg_write(kCtrl, kSelectPort1 | 0x0010);
    EXPECT_EQ(exchange(0x42).byte, 0x41);
    deselect();
    // A held byte that never went out is dropped with the deselect.
    sio_reg_write(kCtrl, 0x0002);
    sio_reg_write(kData, 0x01);
    deselect();
    // A byte that addresses nothing reads 0xFF with no RX-ready bit.
    select();
    const Reply r = exchange(0x55);
    EXPECT_EQ(r.byte, 0xFF);
    EXPECT_FALSE(r.ack);
}

TEST_F(SioPort, ResetAndAcknowledgeBits) {
    select();
    exchange(0x01);
    sio_reg_write(kData, 0x42);
    sio_reg_write(kCtrl, 0x0040);
    EXPECT_EQ(sio_stat_reg(), 0x0005);
    EXPECT_EQ(sio_ctrl_reg(), 0);
    EXPECT_EQ(sio.tx_busy, 0);
    EXPECT_EQ(pad.seq_state, 0u);
}

}  // namespace

namespace {

// Arbitrary guest traffic on the port (any register, any value, any timing)
// keeps the protocols inside their buffers and states.
// An interrupt restored from a state counts down on I_STAT reads (sio_tick(0))
// and fires on the last; a reset leaves nothing to count.
TEST_F(SioPort, RestoredInterruptCountsDownOnReads) {
    sio.legacy_irq_pending = 1;
    sio.legacy_irq_ticks = 2;
    std::vector<uint8_t> blob(sio_state_size());
    sio_state_save(blob.data());
    reset_port();
    EXPECT_FALSE(sio_istat_countdown);
    EXPECT_FALSE(sio_in_flight);
    ASSERT_EQ(sio_state_load(blob.data(), blob.size()), 1);
    EXPECT_TRUE(sio_istat_countdown);
    EXPECT_TRUE(sio_in_flight);   // the scheduler sees the countdown's event
    EXPECT_EQ(sio_cycles_to_event(0xFFFFFFFFu), 2u);
    sio_tick(0);
    EXPECT_EQ(irq_ctl.i_stat & 0x80, 0u);
    sio_tick(0);
    EXPECT_EQ(irq_ctl.i_stat & 0x80, 0x80u);
    EXPECT_FALSE(sio_istat_countdown);
}

TEST(SioPortTraffic, ArbitraryRegisterTrafficStaysInBounds) {
    kxtest::TempDir dir;
    reset_port();
    pad_set_connected(0, true);
    card_load_default(dir.path().c_str());
    const std::vector<uint8_t> r = kxtest::random_bytes(60000, 7);
    const uint32_t regs[] = {kData, kStat, 0x1F801048, kCtrl, 0x1F80104E};
    for (size_t i = 0; i + 3 < r.size(); i += 4) {
        const uint32_t reg = regs[r[i] % 5];
        // Mostly bytes for the devices, now and then a control word.
        const uint32_t value = reg == kCtrl ? (r[i + 1] & 0x01 ? 0x1003 | (r[i + 2] & 0x2000 ? 0x2000 : 0) : r[i + 2] << 8 | r[i + 1])
                                            : (r[i + 1] < 40 ? 0x81 : r[i + 1] < 80 ? 0x01 : r[i + 1]);
        if (r[i + 3] & 1)
            sio_reg_write(reg, value);
        else
            sio_reg_read(reg);
        sio_tick(r[i + 3] * 8u);
        ASSERT_LE(card_cur.index, 128) << i;
        ASSERT_GE(card_cur.state, 0);
        ASSERT_LE(card_cur.state, 24);
        ASSERT_LE(pad.reply_pos, 8);
        ASSERT_LE(sio.device, 2);
    }
}

// The scheduler asks the port for its next event only while sio_in_flight is
// set: whatever the traffic (writes, reads, timer runs through sio_tick and
// sio_event), the flag is never clear while the port has an event to name.
TEST(SioPortTraffic, TheInFlightFlagNeverHidesAnEvent) {
    kxtest::TempDir dir;
    reset_port();
    EXPECT_FALSE(sio_in_flight);
    pad_set_connected(0, true);
    card_load_default(dir.path().c_str());
    const std::vector<uint8_t> r = kxtest::random_bytes(40000, 11);
    const uint32_t regs[] = {kData, kStat, kCtrl};
    bool seen_in_flight = false;
    for (size_t i = 0; i + 3 < r.size(); i += 4) {
        const uint32_t reg = regs[r[i] % 3];
        const uint32_t value = reg == kCtrl ? (r[i + 1] & 0x01 ? 0x1003u : 0x0000u) : (r[i + 1] < 80 ? 0x01 : 0x81);
        if (r[i + 3] & 1)
            sio_reg_write(reg, value);
        else
            sio_reg_read(reg);
        if (r[i + 2] & 1)
            sio_tick(r[i + 3] * 4u);
        else
            sio_event(r[i + 3] * 4u);
        seen_in_flight |= sio_in_flight;
        if (!sio_in_flight) {
            ASSERT_EQ(sio_cycles_to_event(0xFFFFFFFFu), 0xFFFFFFFFu) << i;
        }
    }
    EXPECT_TRUE(seen_in_flight);
}

// One byte on the wire and its ACK, with nothing read back.
void send_unread(uint8_t b) {
    sio_reg_write(kData, b);
    sio_tick(1088 + 170);
}

// The RX FIFO keeps eight unread bytes (the ninth is lost); CTRL bit 11
// raises the interrupt when it comes to hold 1, 2, 4 or 8 bytes (bits 8-9).
TEST_F(SioPort, RxFifoHoldsEightBytesAndInterruptsAtItsLevel) {
    // An analog pad answers a 9-byte poll.
    const uint8_t poll[9] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (uint16_t level = 0; level < 4; level++) {
        reset_port();
        pad_set_connected(0, true);
        pad_set_type(0, 1, 0x80, 0x80, 0x80, 0x80);
        select(static_cast<uint16_t>(0x0803 | level << 8));   // no ACK interrupt
        const uint32_t want = 1u << level;
        for (uint32_t n = 1; n <= 8; n++) {
            send_unread(poll[n - 1]);
            EXPECT_EQ((irq_ctl.i_stat & 0x80) != 0, n == want) << "level " << level << " byte " << n;
            EXPECT_EQ((sio_stat_reg() & 0x0200) != 0, n == want) << "level " << level << " byte " << n;
            irq_ctl.i_stat = 0;
            sio_reg_write(kCtrl, sio_ctrl_reg() | 0x0010);
            sio_reg_write(kCtrl, sio_ctrl_reg() & ~0x0010);
        }
        sio_reg_write(kData, poll[8]);   // a ninth byte with the FIFO full
        sio_tick(1088);
        EXPECT_EQ(irq_ctl.i_stat & 0x80, 0u);
        const uint8_t expect[8] = {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80};
        for (uint8_t e : expect) {
            EXPECT_TRUE(sio_stat_reg() & 0x0002);
            EXPECT_EQ(sio_reg_read(kData) & 0xFF, e) << "level " << level;
        }
        EXPECT_FALSE(sio_stat_reg() & 0x0002);
        EXPECT_EQ(sio_reg_read(kData) & 0xFF, 0x80u) << "an empty FIFO repeats the last byte";
        deselect();
    }
}

// CTRL bit 10 raises the interrupt as the transmitter becomes ready: when a
// byte moves into the shifter (STAT bit 0) and when it has gone out (bit 2).
TEST_F(SioPort, TxReadyInterruptFollowsControlBit10) {
    for (const bool enabled : {false, true}) {
        reset_port();
        pad_set_connected(0, true);
        select(enabled ? 0x0403 : 0x0003);
        sio_reg_write(kData, 0x01);
        EXPECT_EQ((irq_ctl.i_stat & 0x80) != 0, enabled) << "byte started";
        irq_ctl.i_stat = 0;
        sio_reg_write(kCtrl, sio_ctrl_reg() | 0x0010);
        sio_reg_write(kCtrl, sio_ctrl_reg() & ~0x0010);
        sio_tick(1087);
        EXPECT_EQ(irq_ctl.i_stat & 0x80, 0u);
        sio_tick(1);
        EXPECT_EQ((irq_ctl.i_stat & 0x80) != 0, enabled) << "byte finished";
        EXPECT_EQ((sio_stat_reg() & 0x0200) != 0, enabled);
        deselect();
    }
}

// JOY_STAT bits 11-31 show the baud-rate timer: it counts down at the CPU
// clock from half the bit period, reloads as it runs out and on a BAUD
// write, and goes on from where it was after a state load.
TEST_F(SioPort, StatShowsTheBaudRateTimer) {
    sched_cycle_counter = 1000;
    sio_reg_write(0x1F801048, 0x000D);
    sio_reg_write(0x1F80104E, 0x0088);   // 136-cycle bits: the timer runs from 68
    EXPECT_EQ(sio_reg_read(kStat) >> 11, 68u);
    sched_cycle_counter += 10;
    EXPECT_EQ(sio_reg_read(kStat) >> 11, 58u);
    EXPECT_EQ(sio_reg_read(kStat) & 0x7FF, 0x0005u) << "the status bits are unchanged";
    sched_cycle_counter += 57;
    EXPECT_EQ(sio_reg_read(kStat) >> 11, 1u);
    sched_cycle_counter += 1;
    EXPECT_EQ(sio_reg_read(kStat) >> 11, 68u) << "reloaded";
    sched_cycle_counter += 30;
    EXPECT_EQ(sio_reg_read(0x1F801046), (38u << 11) >> 16) << "the upper half alone";
    sio_reg_write(0x1F801048, 0x000F);   // factor 64: from 0x88 * 64 / 2, 98 cycles since the BAUD write
    EXPECT_EQ(sio_reg_read(kStat) >> 11, 0x88u * 32 - 98);

    std::vector<uint8_t> blob(sio_state_size());
    sio_state_save(blob.data());
    sched_cycle_counter += 5000;
    ASSERT_EQ(sio_state_load(blob.data(), blob.size()), 1);
    EXPECT_EQ(sio_reg_read(kStat) >> 11, 0x88u * 32 - 98);
    sched_cycle_counter = 0;
}

}  // namespace
