// The SPU against documented hardware behaviour: ADPCM decoding, Gaussian
// interpolation, ADSR, sweeps, noise, loop flags, the interrupt, SPUSTAT,
// capture buffers and reverb. Expected values are worked out by hand from
// the hardware's formulas.
#include <vector>

#include "spu_fixture.h"

using namespace spu_test;

extern const int16_t spu_gauss[512];

namespace {

class Spu : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
};

// Decoded samples of guest voice v's current block, from the state record.
std::vector<int16_t> decoded_block(int v) {
    std::vector<uint8_t> rec(spu_state_size());
    spu_state_save(rec.data());
    std::vector<int16_t> s(28);
    std::memcpy(s.data(), &rec[512 + v * 114 + 20], 56);
    return s;
}

void start_voice(int v, uint32_t address, uint16_t pitch, uint16_t adsr1 = 0x00FF, uint16_t adsr2 = 0) {
    reg_w(voice(v, 0x4), pitch);
    reg_w(voice(v, 0x6), static_cast<uint16_t>(address / 8));
    reg_w(voice(v, 0x8), adsr1);
    reg_w(voice(v, 0xA), adsr2);
    if (v < 16)
        reg_w(0x188, static_cast<uint16_t>(1u << v));
    else
        reg_w(0x18A, static_cast<uint16_t>(1u << (v - 16)));
}

TEST_F(Spu, GaussianTableHasTheConsolesShape) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(spu_gauss[i], -1) << i;
    EXPECT_EQ(spu_gauss[255], 4807);
    EXPECT_EQ(spu_gauss[256], 4871);
    EXPECT_EQ(spu_gauss[508], 22957);
    EXPECT_EQ(spu_gauss[509], 22960);
    EXPECT_EQ(spu_gauss[510], 22962);
    EXPECT_EQ(spu_gauss[511], 22963);
    for (int i = 0; i < 511; i++) EXPECT_LE(spu_gauss[i], spu_gauss[i + 1]) << i;
    for (int i = 0; i < 256; i++) {
        const int sum = spu_gauss[i] + spu_gauss[0xFF - i] + spu_gauss[0x100 + i] + spu_gauss[0x1FF - i];
        EXPECT_TRUE(sum == 32640 || sum == 32639) << i << " " << sum;
    }
}

TEST_F(Spu, AdpcmBlocksDecodeWithTheFiveFiltersLowNibbleFirst) {
    struct Case {
        uint8_t header, fill;
        std::vector<int16_t> first;
    };
    const Case cases[] = {
        {0x0C, 0x21, {1, 2, 1, 2}},                // shift 12: the nibbles themselves, low first
        {0x00, 0xF1, {4096, -4096}},               // shift 0: nibble << 12, sign-extended
        {0x08, 0x80, {0, -128}},
        {0x1C, 0x77, {7, 14, 20, 26}},             // filter 1 (60, 0)
        {0x2C, 0x77, {7, 20, 37}},                 // filter 2 (115, -52)
        {0x3C, 0x77, {7, 18, 29}},                 // filter 3 (98, -55)
        {0x4C, 0x77, {7, 20, 39}},                 // filter 4 (122, -60)
        {0x24, 0x77, {1792, 5012, 9342}},          // filters 2-4 again on samples large enough
        {0x34, 0x77, {1792, 4536, 7198}},          // to tell every coefficient apart
        {0x44, 0x77, {1792, 5208, 10040}},
        {0x5F, 0x77, {56, 56, 56}},                // filter above 4 counts as 0, shift 15 as 9
        {0x0D, 0x77, {56, 56, 56}},                // shift 13 counts as 9
        {0x0E, 0xF8, {-64, -8}},                   // shift 14 counts as 9, sign kept
        {0x40, 0x77, {28672, 32767, 32767}},       // clamped
    };
    for (const Case& c : cases) {
        reset();
        reg_w(0x1AA, 0x8000);
        upload(0x1000, block(c.header, 0, c.fill));
        start_voice(0, 0x1000, 0x1000);
        advance(1);
        const std::vector<int16_t> s = decoded_block(0);
        for (size_t i = 0; i < c.first.size(); i++)
            EXPECT_EQ(s[i], c.first[i]) << "header " << int(c.header) << " sample " << i;
    }
}

TEST_F(Spu, KeyOnPlaysAVoiceThroughInterpolationEnvelopeAndVolumes) {
    reg_w(0x1AA, 0xC000);
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    upload(0x1000, block(0x00, 0, 0x11));   // every sample 4096
    reg_w(voice(5, 0x0), 0x3FFF);
    reg_w(voice(5, 0x2), 0x3FFF);
    start_voice(5, 0x1000, 0x1000, 0x00FF, 0x0000);   // attack rate 0, slowest decay, top sustain level
    advance(6);
    const std::vector<int16_t> out = take_output();
    ASSERT_EQ(out.size(), 12u);
    // Gaussian weights at fraction 0 (-1, 4871, 22963, 4807 from newest to
    // oldest, each product shifted on its own) over the zero history, the
    // attack at 14336 per sample, two volume stages of 0x7FFE.
    const int16_t want[] = {0, 263, 3040, 4074, 4074, 4074};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(out[2 * k], want[k]) << k;
        EXPECT_EQ(out[2 * k + 1], want[k]) << k;
    }
    EXPECT_EQ(reg_r(voice(5, 0xC)), 0x7FFF);
}

TEST_F(Spu, AdsrEnvelopePoints) {
    struct Case {
        const char* what;
        uint16_t adsr1, adsr2;
        uint32_t samples;
        int koff_after;   // samples before key off, -1 none
        uint16_t level;
    };
    const Case cases[] = {
        {"linear attack rate 32", 0x200F, 0, 10, -1, 560},
        {"attack rate 48 steps every other sample", 0x300F, 0, 10, -1, 35},
        {"attack rate 45", 0x2D0F, 0, 10, -1, 60},
        {"attack rate 127 never moves", 0x7F0F, 0, 100, -1, 0},
        {"exponential attack quarters its step above 0x6000", 0x800F, 0, 3, -1, 32256},
        {"linear attack reaches the top", 0x000F, 0, 3, -1, 32767},
        {"exponential decay", 0x0040, 0, 5, -1, 30751},
        {"linear release rate 40", 0x000F, 0x000A, 13, 3, 32607},
        {"fast release reaches zero", 0x000F, 0x0000, 5, 3, 0},
    };
    for (const Case& c : cases) {
        reset();
        reg_w(0x1AA, 0x8000);
        upload(0x1000, block(0x00, 0, 0x00));
        start_voice(0, 0x1000, 0x0000, c.adsr1, c.adsr2);
        if (c.koff_after >= 0) {
            advance(static_cast<uint32_t>(c.koff_after));
            reg_w(0x18C, 1);
            advance(c.samples - static_cast<uint32_t>(c.koff_after));
        } else {
            advance(c.samples);
        }
        EXPECT_EQ(reg_r(voice(0, 0xC)), c.level) << c.what;
    }
    SpuVoiceSnapshot snap;
    ASSERT_TRUE(spu_voice_snapshot(0, &snap));
    EXPECT_EQ(snap.active, 0) << "a released voice at level 0 stops";
}

TEST_F(Spu, VolumeSweepsKeepTheirLevelAndReadBackTheLevel) {
    reg_w(0x1AA, 0x8000);
    reg_w(voice(3, 0x0), 0x1000);            // fixed: level 0x2000
    EXPECT_EQ(reg_r(voice(3, 0x0)), 0x1000);
    reg_w(voice(3, 0x0), 0x8000);            // sweep up, rate 0: +14336 per sample
    EXPECT_EQ(reg_r(voice(3, 0x0)), 0x2000);
    advance(1);
    EXPECT_EQ(reg_r(voice(3, 0x0)), 0x2000 + 14336);
    EXPECT_EQ(reg_r(0x200 + 4 * 3), 0x2000 + 14336);
    advance(1);
    EXPECT_EQ(reg_r(voice(3, 0x0)), 0x7FFF);
    reg_w(voice(3, 0x2), 0x9000);            // negative phase: stored negated
    advance(1);
    EXPECT_EQ(static_cast<int16_t>(reg_r(voice(3, 0x2))), -14336);
    reg_w(0x180, 0xA07F);                    // main volume: decrease at rate 127 never moves
    reg_w(0x180, 0x0100);
    EXPECT_EQ(reg_r(0x1B8), 0x200);
}

TEST_F(Spu, LoopFlagsEndOrRepeatTheVoiceAndSetEndx) {
    struct Case {
        uint8_t flags;
        uint8_t kind;
        int32_t active;
    };
    const Case cases[] = {{0x01, SPU_EV_END_STOP, 0}, {0x03, SPU_EV_END_LOOP, 1}};
    for (const Case& c : cases) {
        reset();
        reg_w(0x1AA, 0x8000);
        upload(0x1000, block(0x0C, c.flags, 0x11));
        upload(0x2000, block(0x0C, 0x00, 0x11));
        reg_w(voice(2, 0xE), 0x2000 / 8);
        start_voice(2, 0x1000, 0x4000, 0x000F, 0x0000);
        advance(8);   // seven samples play the block at four per sample; the eighth fetches
        EXPECT_EQ(reg_r(0x19C) & 4, 4) << int(c.flags);
        SpuVoiceSnapshot snap;
        ASSERT_TRUE(spu_voice_snapshot(2, &snap));
        EXPECT_EQ(snap.active, c.active) << int(c.flags);
        EXPECT_EQ(snap.address, 0x2010u) << int(c.flags);
        SpuEvent ev[2];
        ASSERT_EQ(spu_event_copy(ev, 2), 2u);
        EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
        EXPECT_EQ(ev[0].address, 0x1000u);
        EXPECT_EQ(ev[1].kind, c.kind) << int(c.flags);
        EXPECT_EQ(ev[1].voice, 2);
        EXPECT_EQ(ev[1].address, 0x2000u);
    }
    // Loop start marks the block as the repeat address, register included;
    // key on clears the voice's ENDX bit.
    reset();
    reg_w(0x1AA, 0x8000);
    upload(0x3000, block(0x0C, 0x04, 0x11));
    start_voice(1, 0x3000, 0x1000);
    advance(1);
    EXPECT_EQ(reg_r(voice(1, 0xE)), 0x3000 / 8);
}

// The upper halves of KON and KOFF reach voices 16-23: bit n of 1F801D8Ah
// keys on voice 16 + n, bit n of 1F801D8Eh keys it off.
TEST_F(Spu, UpperKeyOnAndKeyOffHalvesReachVoicesSixteenUp) {
    reg_w(0x1AA, 0x8000);
    upload(0x1000, block(0x0C, 0x03, 0x11));
    for (int v = 16; v < 24; ++v) reg_w(voice(v, 0xE), 0x1000 / 8);
    start_voice(17, 0x1000, 0x1000, 0x000F);
    advance(2);
    SpuVoiceSnapshot snap;
    for (int v = 15; v < 24; ++v) {
        ASSERT_TRUE(spu_voice_snapshot(v, &snap));
        EXPECT_EQ(snap.active, v == 17 ? 1 : 0) << v;
    }
    reg_w(0x18E, 1u << 1);
    advance(1);
    ASSERT_TRUE(spu_voice_snapshot(17, &snap));
    EXPECT_EQ(snap.phase, 3) << "released";
}

TEST_F(Spu, KeyOnRestartsAPlayingVoice) {
    reg_w(0x1AA, 0x8000);
    upload(0x1000, block(0x0C, 0x03, 0x11));   // loops on itself: ENDX goes up
    reg_w(voice(3, 0xE), 0x1000 / 8);
    start_voice(3, 0x1000, 0x4000, 0x000F);
    advance(20);
    ASSERT_EQ(reg_r(0x19C) & 8, 8);
    start_voice(3, 0x1000, 0x4000, 0x000F);
    EXPECT_EQ(reg_r(0x19C) & 8, 0) << "key on clears the voice's ENDX bit";
    SpuVoiceSnapshot snap;
    ASSERT_TRUE(spu_voice_snapshot(3, &snap));
    EXPECT_EQ(snap.address, 0x1000u);
    EXPECT_EQ(snap.level, 0);
    EXPECT_EQ(snap.phase, 0);
    EXPECT_EQ(snap.position, 28);
}

TEST_F(Spu, InterruptAddressMatchesRaiseInterruptNineOnce) {
    reg_w(0x1A4, 0x200);                        // byte 0x1000
    reg_w(0x1AA, 0x8040);
    reg_w(0x1A6, 0x200);                        // the transfer address itself
    EXPECT_EQ(irq_ctl.i_stat & (1u << 9), 1u << 9);
    EXPECT_EQ(reg_r(0x1AE) & 0x40, 0x40);
    irq_ctl.i_stat = 0;
    reg_w(0x1A6, 0x200);
    EXPECT_EQ(irq_ctl.i_stat, 0u) << "no second interrupt before acknowledge";
    reg_w(0x1AA, 0x8000);                       // acknowledge
    EXPECT_EQ(reg_r(0x1AE) & 0x40, 0);
    reg_w(0x1AA, 0x8040);
    EXPECT_EQ(irq_ctl.i_stat & (1u << 9), 1u << 9) << "SPUCNT tests the transfer address again";

    // A DMA word straddling the unit, a voice fetching the block, and the
    // capture buffers writing voice 1's output every sample.
    const struct {
        bool dma;
        uint32_t start;
    } cases[] = {{true, 0x0FFC}, {false, 0x1000}, {false, 0x0800}};
    for (const auto& c : cases) {
        reset();
        reg_w(0x1A4, static_cast<uint16_t>(c.start == 0x0800 ? 0x100 : 0x200));
        reg_w(0x1AA, 0x8040);
        if (c.start == 0x0800) {
            advance(3);                         // 0x800, 0x802, 0x804
            EXPECT_EQ(irq_ctl.i_stat & (1u << 9), 1u << 9);
            SpuEvent ev[1];
            ASSERT_EQ(spu_event_copy(ev, 1), 1u);
            EXPECT_EQ(ev[0].address, 0x0800u);
            continue;
        }
        if (c.dma) {
            reg_w(0x1A6, static_cast<uint16_t>(0x0FF8 / 8));
            spu_dma_write(0);
            EXPECT_EQ(irq_ctl.i_stat, 0u);
            spu_dma_write(0);                   // 0x0FFC..0x0FFF: still the unit before
            EXPECT_EQ(irq_ctl.i_stat, 0u);
            spu_dma_write(0);                   // 0x1000
        } else {
            start_voice(0, c.start, 0x1000);
            advance(1);
        }
        EXPECT_EQ(irq_ctl.i_stat & (1u << 9), 1u << 9) << c.dma;
        SpuEvent ev[1];
        ASSERT_EQ(spu_event_copy(ev, 1), 1u);
        EXPECT_EQ(ev[0].kind, SPU_EV_IRQ);
        EXPECT_EQ(ev[0].voice, 0xFF);
        EXPECT_EQ(ev[0].address, 0x1000u);
    }
}

TEST_F(Spu, StatusFollowsTheControlRegister) {
    const struct {
        uint16_t spucnt, status;
    } cases[] = {
        // Bit 7 follows SPUCNT bit 5; bits 8 and 9 request DMA writes (mode
        // 2) and reads (mode 3); bit 10 (busy) stays clear.
        {0x0000, 0x0000}, {0x8000, 0x0000}, {0x8010, 0x0010}, {0x8020, 0x01A0},
        {0x8030, 0x02B0}, {0xC03F, 0x02BF}, {0x800F, 0x000F},
    };
    for (const auto& c : cases) {
        reg_w(0x1AA, c.spucnt);
        EXPECT_EQ(reg_r(0x1AA), c.spucnt);
        EXPECT_EQ(reg_r(0x1AE) & 0x0FFF, c.status) << std::hex << c.spucnt;
    }
}

TEST_F(Spu, TransfersStoreAndLoadLittleEndian) {
    upload(0x100, {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(spu_ram()[0x100], 0x11);
    EXPECT_EQ(spu_ram()[0x103], 0x44);
    reg_w(0x1A6, 0x100 / 8);
    EXPECT_EQ(spu_dma_read(), 0x44332211u);
    reg_w(0x1A6, 0xFFFF);                       // 0x7FFF8
    spu_dma_write(0xAABBCCDD);
    spu_dma_write(0x01020304);
    EXPECT_EQ(spu_ram()[0x7FFF8], 0xDD);
    EXPECT_EQ(spu_ram()[0x7FFFF], 0x01);
    spu_dma_write(0x55555555);                  // wrapped to 0
    EXPECT_EQ(spu_ram()[0], 0x55);
}

TEST_F(Spu, TransferTypeShapesWhatTheFifoStores) {
    EXPECT_EQ(reg_r(0x1AC), 0x0004) << "normal transfers from power-on";
    // Halfwords A..H (0xA0..0xA7) through the FIFO or as four DMA words.
    const struct {
        uint16_t ctrl;
        bool dma;
        uint16_t expect[9];   // eight stored halfwords, then the untouched one after them
    } cases[] = {
        {0x0004, false, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xEEEE}},
        {0x0006, false, {0xA0, 0xA0, 0xA2, 0xA2, 0xA4, 0xA4, 0xA6, 0xA6, 0xEEEE}},   // repeat 2
        {0x0008, false, {0xA0, 0xA0, 0xA0, 0xA0, 0xA4, 0xA4, 0xA4, 0xA4, 0xEEEE}},   // repeat 4
        {0x000A, false, {0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xEEEE}},   // repeat 8: the last
        {0x0000, false, {0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xEEEE}},   // fill
        {0x000E, false, {0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xA7, 0xEEEE}},   // fill (type 7)
        {0x0006, true, {0xA0, 0xA0, 0xA2, 0xA2, 0xA4, 0xA4, 0xA6, 0xA6, 0xEEEE}},
        {0x0008, true, {0xA0, 0xA0, 0xA0, 0xA0, 0xA4, 0xA4, 0xA4, 0xA4, 0xEEEE}},
    };
    for (const auto& c : cases) {
        reset();
        std::vector<uint8_t> guard(18, 0xEE);
        upload(0x2000, guard);
        reg_w(0x1AC, c.ctrl);
        reg_w(0x1A6, 0x2000 / 8);
        if (c.dma) {
            for (uint32_t k = 0; k < 8; k += 2) spu_dma_write((0xA0u + k) | (0xA1u + k) << 16);
        } else {
            for (uint16_t k = 0; k < 8; k++) reg_w(0x1A8, static_cast<uint16_t>(0xA0 + k));
        }
        for (int k = 0; k < 9; k++) {
            const uint16_t got = static_cast<uint16_t>(spu_ram()[0x2000 + 2 * k] | spu_ram()[0x2001 + 2 * k] << 8);
            EXPECT_EQ(got, c.expect[k]) << std::hex << "ctrl " << c.ctrl << " dma " << c.dma << " halfword " << k;
        }
    }
}

TEST_F(Spu, SampleClockRendersOneSamplePer768Cycles) {
    sched_cycle_counter += 767;
    spu_render();
    EXPECT_EQ(spu_output_available(), 0u);
    sched_cycle_counter += 769;
    spu_render();
    EXPECT_EQ(spu_output_available(), 2u);
}

TEST_F(Spu, OutputRingDropsTheOldestWhenFull) {
    advance(kSpuOutputRing + 5);
    EXPECT_EQ(spu_output_available(), kSpuOutputRing);
    EXPECT_EQ(spu_output_dropped(), 5u);
}

TEST_F(Spu, NoiseGeneratorSequence) {
    // Shift 15 steps the generator once per sample.
    reg_w(0x1AA, 0xBC00);
    const struct {
        uint32_t samples;
        uint16_t noise;
    } cases[] = {{1, 0x0001}, {2, 0x0003}, {11, 0x07FF}, {12, 0x0FFE}, {13, 0x1FFD}};
    uint32_t done = 0;
    for (const auto& c : cases) {
        advance(c.samples - done);
        done = c.samples;
        SpuDebugSnapshot s;
        spu_debug_snapshot(&s);
        EXPECT_EQ(s.noise, c.noise) << c.samples;
    }
    // Shift 14 with step 4: every other sample.
    reset();
    reg_w(0x1AA, 0xB800);
    advance(6);
    SpuDebugSnapshot s;
    spu_debug_snapshot(&s);
    EXPECT_EQ(s.noise, 0x0007);
}

TEST_F(Spu, StoppedSpuStandsStillButTheCdInputPlays) {
    const int16_t frames[12] = {1002, -1002, 1002, -1002, 1002, -1002, 1002, -1002, 1002, -1002, 1002, -1002};
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    reg_w(0x1B0, 0x7FFF);
    reg_w(0x1B2, 0x7FFF);
    upload(0x1000, block(0x00, 0, 0x11));
    start_voice(0, 0x1000, 0x1000);
    spu_push_cd_audio(frames, 6);
    reg_w(0x1AA, 0x0000);                      // CD input off: nothing moves
    advance(2);
    EXPECT_EQ(spu_cd_audio_fill(), 6u);
    reg_w(0x1AA, 0x0001);                      // CD input on, SPU off
    advance(3);
    EXPECT_EQ(spu_cd_audio_fill(), 3u);
    const std::vector<int16_t> out = take_output();
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[8], 1000);
    EXPECT_EQ(out[9], -1002);                  // both shifts round down
    SpuVoiceSnapshot snap;
    ASSERT_TRUE(spu_voice_snapshot(0, &snap));
    EXPECT_EQ(snap.position, 28) << "the voices stand still";
    SpuDebugSnapshot d;
    spu_debug_snapshot(&d);
    EXPECT_EQ(d.capture_position, 0u) << "so does the capture";
    reg_w(0x1AA, 0x8001);
    advance(3);
    EXPECT_EQ(spu_cd_audio_fill(), 0u);
}

TEST_F(Spu, CaptureBuffersRecordCdInputAndVoicesOneAndThree) {
    reg_w(0x1AA, 0x8001);
    reg_w(0x1B0, 0x7FFF);
    reg_w(0x1B2, 0x7FFF);
    const int16_t cdf[4] = {1234, -1234, 555, -555};
    spu_push_cd_audio(cdf, 2);
    advance(2);
    int16_t v[4];
    std::memcpy(&v[0], &spu_ram()[0x000], 2);
    std::memcpy(&v[1], &spu_ram()[0x400], 2);
    std::memcpy(&v[2], &spu_ram()[0x002], 2);
    std::memcpy(&v[3], &spu_ram()[0x402], 2);
    EXPECT_EQ(v[0], 1234);
    EXPECT_EQ(v[1], -1234);
    EXPECT_EQ(v[2], 555);
    EXPECT_EQ(v[3], -555);
    EXPECT_EQ(reg_r(0x1AE) & 0x800, 0);
    advance(254);                              // position 0x200: the second half
    EXPECT_EQ(reg_r(0x1AE) & 0x800, 0x800);
}

// A reverb that passes an impulse through one same-side reflection and the
// first comb tap (all-pass stages open), on a work area at 0x78000.
void setup_pass_through_reverb(uint16_t spucnt) {
    reg_w(0x1AA, spucnt);
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    reg_w(0x1B0, 0x7FFF);
    reg_w(0x1B2, 0x7FFF);
    reg_w(0x184, 0x7FFF);                      // vLOUT
    reg_w(0x186, 0x7FFF);
    reg_w(0x1A2, 0xF000);                      // mBASE
    reg_w(0x1C0 + 2 * 2, 0x7FFF);              // vIIR
    reg_w(0x1C0 + 2 * 3, 0x7FFF);              // vCOMB1
    reg_w(0x1C0 + 2 * 10, 0x100);              // mLSAME
    reg_w(0x1C0 + 2 * 11, 0x200);              // mRSAME
    reg_w(0x1C0 + 2 * 12, 0x100);              // mLCOMB1 reads mLSAME
    reg_w(0x1C0 + 2 * 13, 0x200);
    reg_w(0x1C0 + 2 * 18, 0x300);              // mLDIFF
    reg_w(0x1C0 + 2 * 19, 0x380);
    reg_w(0x1C0 + 2 * 16, 0x500);              // dLSAME, dRSAME, d*DIFF: silent cells
    reg_w(0x1C0 + 2 * 17, 0x500);
    reg_w(0x1C0 + 2 * 24, 0x500);
    reg_w(0x1C0 + 2 * 25, 0x500);
    reg_w(0x1C0 + 2 * 20, 0x500);              // the other comb taps
    reg_w(0x1C0 + 2 * 21, 0x500);
    reg_w(0x1C0 + 2 * 22, 0x500);
    reg_w(0x1C0 + 2 * 23, 0x500);
    reg_w(0x1C0 + 2 * 26, 0x600);              // mLAPF1..mRAPF2
    reg_w(0x1C0 + 2 * 27, 0x680);
    reg_w(0x1C0 + 2 * 28, 0x700);
    reg_w(0x1C0 + 2 * 29, 0x780);
    reg_w(0x1C0 + 2 * 30, 0x7FFF);             // vLIN
    reg_w(0x1C0 + 2 * 31, 0x7FFF);
}

// The reverb runs at 22050 Hz behind the console's 39-tap half-band
// resampling filter: an impulse on an even sample meets only the filter's
// centre (0.5) on its way in, 19 samples later, and the one 22050 Hz
// output it makes (8187) comes out 19 samples after that, unchanged on its
// own sample and through the filter's even taps in between.
TEST_F(Spu, ReverbOfAnImpulseThroughTheResamplingFilter) {
    setup_pass_through_reverb(0xC085);         // CD audio in, CD reverb, reverb writes on
    std::vector<int16_t> impulse(2 * 48, 0);
    impulse[0] = 16384;
    spu_push_cd_audio(impulse.data(), 48);
    advance(48);
    const std::vector<int16_t> out = take_output();
    ASSERT_EQ(out.size(), 96u);
    // After the main volume (0x3FFF): 16383 -> 16382, 8187 -> 8186.
    auto expected = [](int k) -> int16_t {
        if (k == 0) return 16382;              // the dry CD sample
        if (k == 38) return 8186;              // the reverb's output on its own sample
        if (k < 19 || k % 2 == 0) return 0;
        // Between outputs: tap 2 * (19 - m) of the filter, at twice its gain.
        static constexpr int32_t even_taps[20] = {-0x0001, 0x0002, -0x000A, 0x0023, -0x0067, 0x010A, -0x0268,
                                                  0x0534, -0x0B90, 0x2806, 0x2806, -0x0B90, 0x0534, -0x0268,
                                                  0x010A, -0x0067, 0x0023, -0x000A, 0x0002, -0x0001};
        const int m = (k - 19) / 2;
        if (m > 19) return 0;
        const int32_t v = (even_taps[19 - m] * 8187) >> 14;
        return static_cast<int16_t>((v * 0x7FFE) >> 15);
    };
    for (int k = 0; k < 48; k++) {
        EXPECT_EQ(out[2 * k], expected(k)) << k;
        EXPECT_EQ(out[2 * k + 1], 0) << k;
    }
    EXPECT_EQ(out[2 * 37], 5118);
    EXPECT_EQ(out[2 * 19], -1);

    reset();
    setup_pass_through_reverb(0xC005);         // reverb writes off: the work area stays empty
    spu_push_cd_audio(impulse.data(), 48);
    advance(48);
    const std::vector<int16_t> dry = take_output();
    EXPECT_EQ(dry[0], 16382);
    for (int k = 1; k < 48; k++) EXPECT_EQ(dry[2 * k], 0) << k;
    for (uint32_t a = 0x78000; a < 0x80000; a++) ASSERT_EQ(spu_ram()[a], 0) << std::hex << a;
}

TEST_F(Spu, ReverbReadsRaiseTheInterruptEvenWithWritesOff) {
    setup_pass_through_reverb(0x8005);
    reg_w(0x1A4, 0xF000 + 0x100 + 1);          // one unit past mLSAME: reached on the fifth step
    reg_w(0x1AA, 0x8045);
    advance(2);
    EXPECT_EQ(irq_ctl.i_stat, 0u);
    advance(8);
    EXPECT_EQ(irq_ctl.i_stat & (1u << 9), 1u << 9);
}

TEST_F(Spu, ReverbWorkAreaOfEightBytesFoldsEveryAddress) {
    setup_pass_through_reverb(0xC085);
    reg_w(0x1A2, 0xFFFF);
    const int16_t impulse[20] = {16384, 16384};
    spu_push_cd_audio(impulse, 10);
    advance(10);
    SpuDebugSnapshot s;
    spu_debug_snapshot(&s);
    EXPECT_GE(s.reverb_current, 0x7FFF8u);
    EXPECT_LE(s.reverb_current, 0x7FFFEu);
}

TEST_F(Spu, PitchModulationFollowsThePreviousVoice) {
    // Voice 0 plays a loud constant; voice 1 modulated by it runs at
    // (pitch * (f + 0x8000)) >> 15: close to double speed.
    reg_w(0x1AA, 0x8000);
    std::vector<uint8_t> loud = block(0x00, 0x00, 0x77);   // 28672 every sample
    const std::vector<uint8_t> second = loud;
    loud.insert(loud.end(), second.begin(), second.end());
    upload(0x1000, loud);
    upload(0x2000, block(0x0C, 0x00, 0x00));
    start_voice(0, 0x1000, 0x1000, 0x000F);
    start_voice(1, 0x2000, 0x0400, 0x000F);
    reg_w(0x190, 0x0003);                      // PMON on voices 0 (no effect) and 1
    advance(40);
    SpuVoiceSnapshot v0, v1;
    spu_voice_snapshot(0, &v0);
    spu_voice_snapshot(1, &v1);
    EXPECT_EQ(v0.address, 0x1020u) << "voice 0 ignores its PMON bit";
    EXPECT_EQ(v0.position, 12);
    // Unmodulated, 40 samples at 0x400 would reach position 10.
    EXPECT_GT(v1.position, 15);
}

// Pitch modulation by the documented formula: step = (pitch as signed 16
// bits) * (previous voice's output + 0x8000) >> 15, kept to 16 bits, then
// held to 0x4000. Voice 1 is the modulator, so its output is in the capture
// buffer at 0x800.
TEST_F(Spu, PitchModulationStepFollowsTheDocumentedFormula) {
    const struct {
        uint16_t pitch;
        bool pmon;
    } cases[] = {{0x1000, true}, {0x0400, true}, {0x3000, true}, {0x8000, true}, {0xF000, true}, {0x5000, false}};
    for (const auto& c : cases) {
        reset();
        reg_w(0x1AA, 0x8000);
        upload(0x1000, block(0x00, 0x00, 0x77));   // 28672 every sample
        upload(0x2000, block(0x0C, 0x00, 0x00));
        start_voice(1, 0x1000, 0x1000, 0x7F00);    // attack at rate 127: the level stays put
        reg_w(voice(1, 0xC), 0x6000);
        start_voice(2, 0x2000, c.pitch, 0x7F00);
        reg_w(0x190, c.pmon ? 0x0004 : 0);
        advance(4);                                // voice 1's interpolation history is full
        auto progress = [] {
            std::vector<uint8_t> rec(spu_state_size());
            spu_state_save(rec.data());
            int32_t position;
            uint32_t counter;
            std::memcpy(&position, &rec[512 + 2 * 114 + 82], 4);
            std::memcpy(&counter, &rec[512 + 2 * 114 + 86], 4);
            return static_cast<int64_t>(position) * 4096 + counter;
        };
        const int64_t before = progress();
        advance(1);
        SpuDebugSnapshot snap;
        spu_debug_snapshot(&snap);
        int16_t f;
        std::memcpy(&f, &spu_ram()[0x800 + ((snap.capture_position - 2) & 0x3FF)], 2);
        ASSERT_GT(f, 20000) << std::hex << c.pitch;
        uint32_t step = c.pitch;
        if (c.pmon) step = static_cast<uint32_t>((static_cast<int16_t>(c.pitch) * (f + 0x8000)) >> 15) & 0xFFFF;
        if (step > 0x4000) step = 0x4000;
        EXPECT_EQ(progress() - before, static_cast<int64_t>(step)) << std::hex << c.pitch << " f " << f;
    }
}

TEST_F(Spu, SampleBanksAndExtraVoices) {
    std::vector<uint8_t> bank(32, 0);
    bank[0] = 0x0C;
    bank[1] = 0x00;
    std::fill(bank.begin() + 2, bank.begin() + 16, 0x33);   // 3 every sample
    bank[16] = 0x0C;
    bank[17] = 0x03;                                        // loops onto itself
    std::vector<uint8_t> other = bank;
    other[5] = 0x44;
    const struct {
        int index;
        const std::vector<uint8_t>* data;
        uint32_t size;
        bool ok;
    } registrations[] = {
        {0, &bank, 32, false},  {32, &bank, 32, false}, {3, &bank, 24, false}, {3, &bank, 0, false},
        {3, &bank, 32, true},   {3, &bank, 32, true},   {3, &other, 32, false}, {3, &bank, 16, false},
    };
    for (const auto& r : registrations)
        EXPECT_EQ(spu_bank_register(r.index, r.data->data(), r.size), r.ok) << r.index << " " << r.size;
    EXPECT_FALSE(spu_bank_assign(24, 3));
    EXPECT_FALSE(spu_bank_assign(0, 4)) << "not registered";
    EXPECT_TRUE(spu_bank_assign(0, 3));

    // Guest voice 0 now plays the bank at its next key on, not sound RAM.
    reg_w(0x1AA, 0x8000);
    upload(0x0000, block(0x0C, 0x00, 0x77));
    start_voice(0, 0x0000, 0x1000);
    advance(1);
    EXPECT_EQ(decoded_block(0)[0], 3);

    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0, 0};
    EXPECT_FALSE(spu_extra_key_on(24, 3, regs, 0));
    EXPECT_FALSE(spu_extra_key_on(0, 31, regs, 0));
    EXPECT_FALSE(spu_extra_key_on(0, 3, regs, 4));
    ASSERT_TRUE(spu_extra_key_on(5, 3, regs, 0));
    EXPECT_EQ(spu_extra_active_mask(), 1u << 5);
    SpuEvent ev[1];
    ASSERT_EQ(spu_event_copy(ev, 1), 1u);
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
    EXPECT_EQ(ev[0].voice, 29);
    spu_extra_key_off(1u << 5);
    advance(3);
    EXPECT_EQ(spu_extra_active_mask(), 0u);
    const uint32_t generation = spu_generation();
    spu_init();
    EXPECT_EQ(spu_generation(), generation + 1);
    EXPECT_FALSE(spu_bank_assign(0, 3)) << "reset frees the banks";
}

TEST_F(Spu, GaussianInterpolationShiftsEveryProductOnItsOwn) {
    // A block of -1 samples: each of the three positive weights rounds its
    // product down to -1 and the newest weight (-1) gives 0, so the voice
    // reads -3 once the history is full, not the -1 of one rounded sum.
    reg_w(0x1AA, 0xC000);
    upload(0x1000, block(0x0C, 0, 0xFF));
    start_voice(1, 0x1000, 0x1000, 0x00FF, 0);
    advance(6);
    const int16_t want[] = {0, -1, -2, -3, -3, -3};   // voice 1's capture buffer
    for (int k = 0; k < 6; k++) {
        int16_t got;
        std::memcpy(&got, &spu_ram()[0x800 + 2 * k], 2);
        EXPECT_EQ(got, want[k]) << k;
    }
}

TEST_F(Spu, EnvelopeLevelRegisterIsWritable) {
    // An idle voice reads back what was written.
    reg_w(0x1AA, 0xC000);
    reg_w(voice(7, 0xC), 0x1234);
    advance(2);
    EXPECT_EQ(reg_r(voice(7, 0xC)), 0x1234);
    reg_w(voice(7, 0xC), 0x9000);
    EXPECT_EQ(reg_r(voice(7, 0xC)), 0);
    // A playing voice goes on from the written level; the exponential attack
    // slows down only above 0x6000.
    const struct {
        uint16_t written, level;
    } cases[] = {{0x6000, 0x7FFF}, {0x6001, 0x6001 + 14336 / 4}, {0x1000, 0x1000 + 14336}};
    for (const auto& c : cases) {
        reset();
        reg_w(0x1AA, 0xC000);
        upload(0x1000, block(0x00, 0, 0x00));
        start_voice(0, 0x1000, 0x0000, 0x800F, 0);   // exponential attack, rate 0: +14336
        reg_w(voice(0, 0xC), c.written);
        advance(1);
        EXPECT_EQ(reg_r(voice(0, 0xC)), c.level) << std::hex << c.written;
    }
}

TEST_F(Spu, MuteSilencesVoicesAndReverbButNotTheCdInput) {
    const struct {
        uint16_t spucnt;
        int16_t want;
    } cases[] = {{0xC001, 5075}, {0x8001, 1000}, {0xC000, 4074}, {0x8000, 0}};
    for (const auto& c : cases) {
        reset();
        reg_w(0x1AA, c.spucnt);
        reg_w(0x180, 0x3FFF);
        reg_w(0x182, 0x3FFF);
        reg_w(0x1B0, 0x7FFF);
        reg_w(0x1B2, 0x7FFF);
        upload(0x1000, block(0x00, 0, 0x11));   // every sample 4096
        reg_w(voice(5, 0x0), 0x3FFF);
        reg_w(voice(5, 0x2), 0x3FFF);
        start_voice(5, 0x1000, 0x1000, 0x00FF, 0x0000);
        std::vector<int16_t> cd(2 * 6, 1002);       // 1001 after the CD volume, 1000 after the main
        spu_push_cd_audio(cd.data(), 6);
        advance(6);
        const std::vector<int16_t> out = take_output();
        ASSERT_EQ(out.size(), 12u);
        EXPECT_EQ(out[10], c.want) << std::hex << c.spucnt;
        SpuVoiceSnapshot snap;
        ASSERT_TRUE(spu_voice_snapshot(5, &snap));
        EXPECT_EQ(snap.level, 0x7FFF) << "the voice plays on while muted";
    }
}

}  // namespace
