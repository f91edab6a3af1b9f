// The SPU state record and the CD audio ring's record: round trips, the
// sample clock across a load, and records refused whole.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "spu_fixture.h"

using namespace spu_test;

namespace {

// Reset runs before each test, and tests call it again midway to get a machine that has lost the
// saved sound before they load.
class SpuState : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
};

// The record, with a guard past its end that the writer must leave alone.
std::vector<uint8_t> save() {
    // The size must be asked for at each save because it follows the state: 3552 bytes normally,
    // 6696 while an extra voice is active.
    const size_t size = spu_state_size();
    std::vector<uint8_t> rec(size + 16, 0xA5);
    spu_state_save(rec.data());
    for (size_t i = size; i < rec.size(); ++i) EXPECT_EQ(rec[i], 0xA5) << "written past the record at " << i;
    // With the guard cut off, two saves can be compared directly as vectors.
    rec.resize(size);
    return rec;
}

void put32(std::vector<uint8_t>& rec, size_t at, uint32_t v) { std::memcpy(&rec[at], &v, 4); }

// A playing voice with reverb, noise and sweeps in flight.
void busy_spu() {
    reg_w(0x1AA, 0xFC85);
    reg_w(0x180, 0x3FFF);
    // Bit 15 puts the right main volume in sweep mode, so its level is moving state that the
    // record has to carry.
    reg_w(0x182, 0x8000);
    reg_w(0x1A2, 0xF000);
    upload(0x1000, block(0x12, 0x03, 0x37));
    reg_w(0x04, 0x0800);
    // Addresses go in as units of 8 bytes, 0x1000 / 8 = 0x200. Start and repeat both name the
    // uploaded block, so on a repeat it plays itself again.
    reg_w(0x06, 0x1000 / 8);
    reg_w(0x0E, 0x1000 / 8);
    reg_w(0x08, 0x20FF);
    reg_w(0x00, 0x3FFF);
    reg_w(0x02, 0x3FFF);
    reg_w(0x198, 1);
    // Key on comes after pitch, addresses, envelope and volumes because the voice starts from what
    // those registers hold.
    reg_w(0x188, 1);
    advance(100);
}

TEST_F(SpuState, RoundTripContinuesTheSameSound) {
    busy_spu();
    const std::vector<uint8_t> rec = save();
    ASSERT_EQ(rec.size(), 3552u);
    // Sound RAM is not part of the record, so it is copied separately and put back before the
    // load.
    std::vector<uint8_t> ram(spu_ram(), spu_ram() + spu_ram_size());
    // Dropping the samples made before the save leaves only the 300 that follow it, which is what
    // the second run will produce.
    spu_output_clear();
    advance(300);
    const std::vector<int16_t> first = take_output();
    int peak = 0;
    for (int16_t v : first) peak = std::max(peak, std::abs(static_cast<int>(v)));
    // Two silent runs would also compare equal, so the sound must first be shown to be loud enough
    // to mean something.
    ASSERT_GT(peak, 1000);

    reset();
    // A sample lasts 768 CPU cycles, and busy_spu ran for 100 of them. The counter is set before
    // the load because the load places the sample clock relative to the current cycle.
    sched_cycle_counter = 100 * 768;
    std::memcpy(spu_ram(), ram.data(), ram.size());
    ASSERT_TRUE(spu_state_load(rec.data(), static_cast<uint32_t>(rec.size())));
    EXPECT_EQ(save(), rec);
    advance(300);
    const std::vector<int16_t> second = take_output();
    EXPECT_EQ(first, second);
    uint32_t a[3], b[3];
    spu_state_digest(a);
    spu_state_digest(b);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[2], b[2]);
}

TEST_F(SpuState, LastWordPlacesTheSampleClock) {
    std::vector<uint8_t> rec = save();
    EXPECT_EQ(rec[3312] | rec[3313] | rec[3314] | rec[3315], 0) << "saved right on a sample boundary";
    put32(rec, 3312, 1500);
    sched_cycle_counter = 10000;
    ASSERT_TRUE(spu_state_load(rec.data(), 3316));
    // The stored 1500 cycles contain one whole sample, which is not rendered late; 1500 - 768 =
    // 732 remain. Adding 35 gives 767, one cycle short of the next sample.
    sched_cycle_counter += 35;
    spu_render();
    EXPECT_EQ(spu_output_available(), 0u);
    sched_cycle_counter += 1;   // 732 back + 36 = 768
    spu_render();
    EXPECT_EQ(spu_output_available(), 1u);
}

TEST_F(SpuState, SizesSwitchExtraVoices) {
    const uint8_t data[32] = {0x0C, 0x00};
    ASSERT_TRUE(spu_bank_register(2, data, 32));
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0, 0};
    ASSERT_TRUE(spu_extra_key_on(4, 2, regs, 1));
    EXPECT_EQ(spu_extra_active_mask(), 1u << 4);
    // One active extra voice is enough to switch the record to its long form.
    EXPECT_EQ(spu_state_size(), 6696u);
    std::vector<uint8_t> with_extra = save();
    reset();
    const std::vector<uint8_t> plain = save();
    ASSERT_TRUE(spu_state_load(with_extra.data(), 6696));
    EXPECT_EQ(spu_state_size(), 6696u);
    EXPECT_EQ(spu_extra_active_mask(), 1u << 4);
    // A plain record has no extra voices, so loading it must also stop the one now playing.
    ASSERT_TRUE(spu_state_load(plain.data(), 3552));
    EXPECT_EQ(spu_state_size(), 3552u);
    EXPECT_EQ(spu_extra_active_mask(), 0u);
    // Earlier versions: without the reverb's resampling history, and
    // without the last word as well.
    for (const uint32_t size : {3316u, 3312u}) EXPECT_TRUE(spu_state_load(plain.data(), size)) << size;
    // They stored transfers as written: a transfer type left at 0 reads as normal.
    std::vector<uint8_t> old = plain;
    // The registers fill the first 512 bytes of the record, so a register's offset is also its
    // place there.
    old[0x1AC] = old[0x1AD] = 0;
    ASSERT_TRUE(spu_state_load(old.data(), 3316));
    EXPECT_EQ(reg_r(0x1AC), 0x0004);
    ASSERT_TRUE(spu_state_load(old.data(), static_cast<uint32_t>(old.size())));
    EXPECT_EQ(reg_r(0x1AC), 0x0000) << "a current record keeps what the guest wrote";
    // The extra voices add 3144 bytes to each form: 6696 - 3552, 6460 - 3316 and 6456 - 3312.
    for (const uint32_t size : {6460u, 6456u}) {
        EXPECT_TRUE(spu_state_load(with_extra.data(), size)) << size;
        EXPECT_EQ(spu_extra_active_mask(), 1u << 4);
    }
}

// A record without the resampling history holds the reverb's newest output
// over the filter, so the reverb's tail goes on from where it was.
TEST_F(SpuState, OlderRecordWithoutReverbHistoryHoldsTheLastOutput) {
    busy_spu();
    std::vector<uint8_t> rec = save();
    const int32_t out_l = 1234;
    std::memcpy(&rec[3288], &out_l, 4);        // the newest 22050 Hz output, left
    rec[3279] = 0;                              // the next sample is an output's own
    reset();
    reg_w(0x1AA, 0xC000);                       // nothing else sounds
    ASSERT_TRUE(spu_state_load(rec.data(), 3316));
    // The load restored the control register and volumes from the busy record, so they are written
    // again. Otherwise the right volume would still be sweeping.
    reg_w(0x1AA, 0xC000);
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    reg_w(0x188 + 4, 1);                        // KOFF: the voice falls silent
    // Key off only begins the release, so the envelope levels are zeroed too; the very next sample
    // must hold reverb alone.
    for (int v = 0; v < 24; v++) reg_w(voice(v, 0xC), 0);
    spu_output_clear();
    advance(1);
    const std::vector<int16_t> out = take_output();
    ASSERT_EQ(out.size(), 2u);
    // A main volume of 0x3FFF acts as 0x7FFE out of 0x8000, so 1234 comes out as 1233.
    EXPECT_EQ(out[0], (1234 * 0x7FFE) >> 15);
}

TEST_F(SpuState, BadRecordsAreRefusedWhole) {
    busy_spu();
    const std::vector<uint8_t> good = save();
    const size_t voice0 = 512;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int bytes;
    };
    // Several values sit just past a limit: 0x80000 is the first address after 512 KiB of sound
    // RAM, and 0x1000 the first counter value needing 13 bits. 0x78001 and 0x101 are in range, so
    // only their oddness can get them refused.
    const Case cases[] = {
        {"ADSR phase 4", voice0 + 101, 4, 1},
        {"bank in use 32", voice0 + 12, 32, 4},
        {"assigned bank 40", voice0 + 16, 40, 4},
        {"position past the block", voice0 + 82, 40, 4},
        {"negative position", voice0 + 82, 0xFFFFFFFF, 4},
        {"pitch counter past 12 bits", voice0 + 86, 0x1000, 4},
        {"block address past sound RAM", voice0 + 4, 0x80000, 4},
        {"envelope level negative", voice0 + 95, 0x8000, 2},
        {"transfer address", 3248, 0x80000, 4},
        {"IRQ flag 2", 3268, 2, 1},
        {"reverb address past RAM", 3275, 0x80000, 4},
        {"odd reverb address", 3275, 0x78001, 4},
        {"reverb phase 2", 3279, 2, 1},
        {"capture position 0x400", 3296, 0x400, 4},
        {"odd capture position", 3296, 0x101, 4},
    };
    SpuDebugSnapshot before;
    spu_debug_snapshot(&before);
    for (const Case& c : cases) {
        std::vector<uint8_t> rec = good;
        // Only the low bytes of the value are copied, so a one-byte field is damaged without
        // touching its neighbours.
        std::memcpy(&rec[c.at], &c.value, static_cast<size_t>(c.bytes));
        EXPECT_FALSE(spu_state_load(rec.data(), static_cast<uint32_t>(rec.size()))) << c.what;
        // Saving again after each refusal catches a load that applied some fields before it met
        // the bad one.
        EXPECT_EQ(save(), good) << c.what << ": nothing applied";
    }
    // A size must match a known form exactly: 4000 lies between two forms, while 3315 and 3551 are
    // each one byte short of one.
    EXPECT_FALSE(spu_state_load(good.data(), 4000));
    EXPECT_FALSE(spu_state_load(good.data(), 3315));
    EXPECT_FALSE(spu_state_load(good.data(), 3551));
    EXPECT_FALSE(spu_state_load(nullptr, 3316));

    // An extra voice's flag byte above 3.
    const uint8_t data[16] = {};
    ASSERT_TRUE(spu_bank_register(1, data, 16));
    const uint16_t regs[8] = {};
    // An extra voice must be active here, or the record would have no extra part to damage.
    ASSERT_TRUE(spu_extra_key_on(0, 1, regs, 3));
    std::vector<uint8_t> extra = save();
    extra[3312 + 16] = 4;
    EXPECT_FALSE(spu_state_load(extra.data(), static_cast<uint32_t>(extra.size())));
}

TEST_F(SpuState, CdAudioRingRecord) {
    // Pushing 588 frames into a ring 300 short of full drops the 288 oldest.
    std::vector<int16_t> frames(2 * (kCdAudioRing - 300));
    // Each left sample holds its frame's index, so the oldest frame left in the ring tells how
    // many were dropped before it.
    for (size_t i = 0; i < frames.size() / 2; i++) frames[2 * i] = static_cast<int16_t>(i);
    spu_push_cd_audio(frames.data(), static_cast<int32_t>(frames.size() / 2));
    std::vector<int16_t> more(2 * 588, 7);
    spu_push_cd_audio(more.data(), 588);
    SpuStatusSnapshot st;
    spu_status_snapshot(&st);
    EXPECT_EQ(st.cd_fill, kCdAudioRing);
    EXPECT_EQ(st.cd_dropped, 288u);
    std::vector<uint8_t> rec(spu_cd_audio_state_size());
    spu_cd_audio_state_save(rec.data());
    int16_t oldest;
    // The record is a 4-byte frame count followed by the frames, oldest first, so byte 4 starts
    // the oldest frame's left sample.
    std::memcpy(&oldest, &rec[4], 2);
    EXPECT_EQ(oldest, 288);

    // A full ring loads with its write index back at 0: the next push drops one.
    cdrom_cd_audio_reset();
    ASSERT_TRUE(spu_cd_audio_state_load(rec.data(), static_cast<uint32_t>(rec.size())));
    EXPECT_EQ(spu_cd_audio_fill(), kCdAudioRing);
    spu_push_cd_audio(more.data(), 1);
    spu_status_snapshot(&st);
    // The count reads 1 and not 289, so the 288 earlier drops do not carry over.
    EXPECT_EQ(st.cd_dropped, 1u);

    // A record must be exactly 4 + 4 * count bytes: two frames need 12, so 8 is refused, and an
    // empty ring is a valid 4.
    const struct {
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {{2, 0, 0, 0, 1, 2, 3, 4}, false},
        {{2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, true},
        {{0, 0, 0, 0}, true},
        {{1, 0, 0}, false},
        {{0x21, 0x62, 0x05, 0x00}, false},   // 352801 frames
    };
    for (const auto& c : cases)
        EXPECT_EQ(spu_cd_audio_state_load(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.ok)
            << c.bytes.size();
}

}  // namespace
