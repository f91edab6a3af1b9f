// GPU state record: round trips, refused records, text dump, checkpoint and
// digest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_state.h"
#include "gpu/gpu_test_util.h"

using namespace gputest;

namespace {

// Takes the record of the GPU as it stands, so that a test can compare two states byte by byte
// with plain vector equality.
std::vector<uint8_t> save()
{
    std::vector<uint8_t> rec(gpu_state_size());
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(gpu_state_save_checked(rec.data()), 1);
    return rec;
}

// Patches a field as little-endian bytes, whatever the host order: 0x203 becomes 03 02 00 00.
// Nothing checks the range, so off + 4 must stay within the record.
void put32(std::vector<uint8_t>& rec, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) rec[off + i] = uint8_t(v >> (8 * i));
}

void put16(std::vector<uint8_t>& rec, size_t off, uint16_t v)
{
    rec[off] = uint8_t(v);
    rec[off + 1] = uint8_t(v >> 8);
}

TEST(GpuStateRecord, RoundTripResumesAHalfCollectedPacket)
{
    fresh_gpu();
    EXPECT_EQ(gpu_state_size(), 288u);
    EXPECT_EQ(gpu_state_record_size(), 288u);
    // The offset is an 11-bit two's complement field: 0x7FB is 2043, and 2043 - 2048 = -5.
    gp0({0xE5000000 | 0x7FBu, 0xE1000000 | 0x1FFu});  // offset x -5
    gp1(0x08000010);
    gp0({0x200000FF, xy(10, 10), xy(20, 10)});  // two of four words
    const std::vector<uint8_t> rec = save();
    EXPECT_EQ(rec[140], kGp0Collecting);

    gpu_reset(0);
    // Proves that the reset really changed the state; otherwise the equality after the load would
    // hold even if the load did nothing.
    EXPECT_NE(save(), rec);
    ASSERT_EQ(gpu_state_load(rec.data(), rec.size()), 1);
    EXPECT_EQ(save(), rec);
    EXPECT_EQ(gpu_state.draw_offset_x, -5);
    // The next word completes the triangle that was half sent before the save.
    gpu_reset(1);
    ASSERT_EQ(gpu_state_load(rec.data(), rec.size()), 1);
    // The command word and two vertices came from the record, so this single word is the third
    // vertex and the packet can draw.
    gp0({xy(10, 20)});
    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
    EXPECT_EQ(vram_at(6, 11), 0x001F);  // x 11 with offset -5
}

// The good record and the live state differ in the texture page (5 against 9), so a refused load
// that still copied something would show up in the comparison with before.
TEST(GpuStateRecord, WrongLengthsAndCorruptRecordsChangeNothing)
{
    fresh_gpu();
    gp0({0xE1000005});
    const std::vector<uint8_t> good = save();
    gp0({0xE1000009});
    const std::vector<uint8_t> before = save();

    EXPECT_EQ(gpu_state_load(good.data(), 287), 0);
    EXPECT_EQ(gpu_state_load(good.data(), 289), 0);
    EXPECT_EQ(gpu_state_load(nullptr, 288), 0);
    EXPECT_EQ(save(), before);

    struct Corruption {
        const char* what;
        void (*apply)(std::vector<uint8_t>&);
    };
    // Offset 140 holds the packet state, 208 and 212 the words collected and needed, 248 and 250
    // the upload's width and height, 252 its column. The case with 40 collected words leaves the
    // state alone, so that count must be refused outside collecting too.
    const Corruption cases[] = {
        {"packet state 5", [](std::vector<uint8_t>& r) { put32(r, 140, 5); }},
        {"packet state -1", [](std::vector<uint8_t>& r) { put32(r, 140, 0xFFFFFFFF); }},
        {"17 words needed", [](std::vector<uint8_t>& r) { put32(r, 140, 1); put32(r, 208, 1); put32(r, 212, 17); }},
        {"0 words needed while collecting", [](std::vector<uint8_t>& r) { put32(r, 140, 1); put32(r, 208, 0); put32(r, 212, 0); }},
        {"collected = needed while collecting", [](std::vector<uint8_t>& r) { put32(r, 140, 1); put32(r, 208, 4); put32(r, 212, 4); }},
        {"collected beyond the buffer", [](std::vector<uint8_t>& r) { put32(r, 208, 40); put32(r, 212, 3); }},
        {"polyline phase 4", [](std::vector<uint8_t>& r) { put32(r, 240, 4); }},
        {"upload wider than VRAM", [](std::vector<uint8_t>& r) { put32(r, 140, 2); put16(r, 248, 2000); put16(r, 250, 1); }},
        {"upload cursor past its row", [](std::vector<uint8_t>& r) { put32(r, 140, 2); put16(r, 248, 4); put16(r, 250, 4); put16(r, 252, 4); }},
        {"readback with no rectangle", [](std::vector<uint8_t>& r) { put32(r, 260, 1); }},
    };
    for (const Corruption& c : cases) {
        // Each case starts from a new copy, so one corruption cannot hide behind an earlier one.
        std::vector<uint8_t> bad = good;
        c.apply(bad);
        EXPECT_EQ(gpu_state_load(bad.data(), bad.size()), 0) << c.what;
        EXPECT_EQ(save(), before) << c.what;
    }
    // A clean record of a GPU in the middle of an upload is accepted.
    std::vector<uint8_t> upload = good;
    put32(upload, 140, 2);
    put16(upload, 248, 4);
    put16(upload, 250, 4);
    // Column 3 is the last one valid for a width of 4; the refused case above uses 4.
    put16(upload, 252, 3);
    put32(upload, 256, 2);
    EXPECT_EQ(gpu_state_load(upload.data(), upload.size()), 1);
}

TEST(GpuStateRecord, LoadGivesTheRendererItsMaskAndTextureWindowBack)
{
    fresh_gpu();
    gp0({0xE6000003, 0xE2000000 | 0x1Fu});
    const std::vector<uint8_t> rec = save();
    fresh_gpu();  // a new session: renderer back at its defaults
    ASSERT_EQ(gpu_state_load(rec.data(), rec.size()), 1);
    // The pixel starts without bit 15, so this red is written, as 0x001F | 0x8000. That mark is
    // what makes the check reject the green drawn next.
    gp0({0x600000FF, xy(0, 0), xy(2, 1)});
    EXPECT_EQ(vram_at(0, 0), 0x801F);  // set-mask bit applied
    gp0({0x6000FF00, xy(0, 0), xy(2, 1)});
    EXPECT_EQ(vram_at(0, 0), 0x801F);  // check-mask bit applied
}

TEST(GpuStateRecord, PackedMovieWord)
{
    fresh_gpu();
    gpu_display_trackers.depth24_range_countdown = 3;
    gpu_display_trackers.depth24_range_settling = 0;
    std::vector<uint8_t> rec = save();
    // The low bits carry the countdown of 3. Bit 9 is the settling flag inverted: it is set here
    // because settling is 0, so a word with the bit clear loads as settling 1.
    EXPECT_EQ(rec[280] | rec[281] << 8, 0x203);
    put32(rec, 280, 0x003);
    ASSERT_EQ(gpu_state_load(rec.data(), rec.size()), 1);
    EXPECT_EQ(gpu_display_trackers.depth24_range_countdown, 3);
    EXPECT_EQ(gpu_display_trackers.depth24_range_settling, 1);
    put32(rec, 280, 0x203);
    ASSERT_EQ(gpu_state_load(rec.data(), rec.size()), 1);
    EXPECT_EQ(gpu_display_trackers.depth24_range_settling, 0);
}

// Bits 10-12 of the same word keep the rectangle flips and the texture
// disable permission; a record from before them (bits clear) loads with
// neither. A loaded GPU is idle, whatever it was drawing.
TEST(GpuStateRecord, FlipsAndTextureDisableTravelInThePackedWord)
{
    fresh_gpu();
    gp1(0x09000001);
    // Bits 12 and 13 of the 0xE1 word are the two flips; the large fill gives the GPU drawing time
    // to be busy with.
    gp0({0xE1000000 | 3u << 12, 0x02000000, xy(0, 0), xy(256, 256)});
    EXPECT_GT(gpu_busy_until_cycle(), 0u);
    std::vector<uint8_t> rec = save();
    EXPECT_EQ((rec[280] | rec[281] << 8) & 0x1C00, 0x1C00);
    fresh_gpu();
    ASSERT_EQ(gpu_state_load(rec.data(), rec.size()), 1);
    EXPECT_EQ(gpu_state.rect_flip_x, 1);
    EXPECT_EQ(gpu_state.rect_flip_y, 1);
    EXPECT_EQ(gpu_state.texture_disable_allowed, 1);
    EXPECT_EQ(gpu_busy_until_cycle(), 0u);
    // Keeps bit 9 but clears bits 10 to 12, so the flips and the permission loaded just before
    // must be switched off, not merely left unset.
    put32(rec, 280, 0x200);
    ASSERT_EQ(gpu_state_load(rec.data(), rec.size()), 1);
    EXPECT_EQ(gpu_state.rect_flip_x, 0);
    EXPECT_EQ(gpu_state.texture_disable_allowed, 0);
}

TEST(GpuStateRecord, TextDump)
{
    fresh_gpu();
    gp0({0xE5000000 | 0x7FBu});
    std::vector<char> text(4096);
    gpu_state_dump_text(text.data(), text.size());
    const std::string s(text.data());
    // rfind with position 0 can only match at the start, so this tests the prefix of the dump.
    EXPECT_EQ(s.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
    EXPECT_NE(s.find(" draw_offset_x fffffffb "), std::string::npos);
    EXPECT_NE(s.find(" gp0_cmd_buf0 e50007fb gp0_cmd_buf1 00000000"), std::string::npos);
    EXPECT_NE(s.find(" vram_read_row 0\n"), std::string::npos);
    EXPECT_EQ(s.find("depth24"), std::string::npos);
    char one[1] = {'x'};
    // A one-byte buffer has room for the terminator alone; the 20-byte one below must get a cut
    // text that is still terminated.
    gpu_state_dump_text(one, 1);
    EXPECT_EQ(one[0], '\0');
    char small[20];
    gpu_state_dump_text(small, sizeof small);
    EXPECT_LT(std::strlen(small), sizeof small);
}

TEST(GpuStateRecord, CheckpointRestoresOnceAndDigestSeesPollCount)
{
    fresh_gpu();
    gpu_checkpoint_restore();  // nothing stored: nothing changes
    gp0({0xE1000003});
    ASSERT_EQ(gpu_checkpoint_save(), 1);
    gp0({0xE1000007});
    gpu_checkpoint_restore();
    EXPECT_EQ(gpu_state.texpage_x, 3);
    gp0({0xE1000007});
    // The first restore used up the checkpoint, so this one leaves page 7 in place instead of
    // going back to 3.
    gpu_checkpoint_restore();
    EXPECT_EQ(gpu_state.texpage_x, 7);

    const uint64_t a = gpu_state_digest();
    // Taking a digest must not alter what it measures; only then can the difference below be put
    // down to the status read.
    EXPECT_EQ(gpu_state_digest(), a);
    gpu_read_status();
    EXPECT_NE(gpu_state_digest(), a);
}

}  // namespace
