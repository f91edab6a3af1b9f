// Disc audio into the SPU: XA-ADPCM sectors built here decode, resample and
// pass the volume matrix into the CD audio ring; CD-DA sectors mix into the
// output; the CD-DA report bytes.
#include <cmath>
#include <vector>

#include "common/test_util.h"
#include "sound/output/audio_taps.h"
#include "sound/cd/cd_xa.h"
#include "spu_fixture.h"

using namespace spu_test;

namespace {

constexpr CdAudioVolume kUnity{0x80, 0, 0, 0x80};

// A Mode 2 Form 2 sector with one XA audio stream: every sound unit has the
// same header and every sample byte the same value.
std::vector<uint8_t> xa_sector(uint8_t file, uint8_t channel, uint8_t coding, uint8_t unit_header, uint8_t sample,
                               uint8_t submode = 0x64) {
    std::vector<uint8_t> s(2352, 0);
    for (int i = 1; i < 11; i++) s[i] = 0xFF;
    s[15] = 2;
    s[16] = s[20] = file;
    s[17] = s[21] = channel;
    s[18] = s[22] = submode;
    s[19] = s[23] = coding;
    for (int g = 0; g < 18; g++) {
        uint8_t* group = &s[24 + 128 * g];
        for (int u = 0; u < 16; u++) group[u] = unit_header;
        for (int b = 16; b < 128; b++) group[b] = sample;
    }
    return s;
}

// The same sector with random sample data and every sound unit's header
// random too: range 0..12, filter 0..3.
std::vector<uint8_t> random_xa_sector(uint8_t coding, uint32_t seed) {
    std::vector<uint8_t> s = xa_sector(1, 2, coding, 0, 0);
    const std::vector<uint8_t> r = kxtest::random_bytes(18 * 128, seed);
    for (int g = 0; g < 18; g++) {
        uint8_t* group = &s[24 + 128 * g];
        for (int b = 16; b < 128; b++) group[b] = r[128 * g + b];
        for (int u = 0; u < 8; u++) group[4 + u] = static_cast<uint8_t>((r[128 * g + u] % 13) | (r[128 * g + 8 + u] & 3) << 4);
    }
    return s;
}

// An independent reading of the documented XA-ADPCM format. Each 128-byte
// sound group carries 8 sound units of 4-bit samples or 4 of 8-bit
// samples; unit u's header is byte 4 + u (range in bits 0-3, filter in
// bits 4-5) and its sample j is field u (4 or 8 bits wide) of the
// little-endian word at 16 + 4j. A sample is the field, sign-extended, as
// the top bits of a 16-bit word, divided by 2^range (rounding down), plus
// (old * K0 + older * K1 + 32) / 64 (rounding down) with the filter's K0,
// K1 in 1/64, clamped to 16 bits. Stereo: even units are the left channel,
// odd units the right; mono: the units in order. Then linear interpolation
// to 44100 Hz: output frame n lies at n * rate / 44100 input frames.
struct RefChannel {
    double old = 0, older = 0;
};
std::vector<int16_t> reference_xa(const std::vector<uint8_t>& raw, RefChannel ch[2]) {
    static const double k0[4] = {0, 60, 115, 98}, k1[4] = {0, 0, -52, -55};
    const uint8_t coding = raw[19];
    const bool stereo = coding & 1, eight = coding & 0x10;
    const int units = eight ? 4 : 8, bits = eight ? 8 : 4;
    std::vector<double> out[2];
    for (int g = 0; g < 18; g++) {
        const uint8_t* group = &raw[24 + 128 * g];
        for (int u = 0; u < units; u++) {
            const int range = group[4 + u] & 15, filter = group[4 + u] >> 4 & 3;
            RefChannel& c = ch[stereo ? u % 2 : 0];
            for (int j = 0; j < 28; j++) {
                const uint32_t word = group[16 + 4 * j] | group[17 + 4 * j] << 8 | group[18 + 4 * j] << 16 |
                                      static_cast<uint32_t>(group[19 + 4 * j]) << 24;
                const uint32_t field = (word >> (bits * u)) & ((1u << bits) - 1);
                const double t = field >= (1u << (bits - 1)) ? double(field) - double(1u << bits) : double(field);
                double v = std::floor(t * std::pow(2.0, 16 - bits) / std::pow(2.0, range)) +
                           std::floor((c.old * k0[filter] + c.older * k1[filter] + 32) / 64);
                v = std::fmin(32767, std::fmax(-32768, v));
                c.older = c.old;
                c.old = v;
                out[stereo ? u % 2 : 0].push_back(v);
            }
        }
    }
    if (!stereo) {
        out[1] = out[0];
        ch[1] = ch[0];
    }
    const int64_t rate = (coding & 4) ? 18900 : 37800, in = static_cast<int64_t>(out[0].size());
    std::vector<int16_t> frames;
    for (int64_t n = 0;; n++) {
        const int64_t i = n * rate / 44100, p = n * rate % 44100;
        if (i >= in) break;
        const int64_t j = i + 1 < in ? i + 1 : i;
        for (int c = 0; c < 2; c++) {
            const int64_t a = static_cast<int64_t>(out[c][i]), b = static_cast<int64_t>(out[c][j]);
            frames.push_back(static_cast<int16_t>(a + p * (b - a) / 44100));
        }
    }
    return frames;
}

std::vector<int16_t> cd_ring_frames() {
    std::vector<uint8_t> rec(spu_cd_audio_state_size());
    spu_cd_audio_state_save(rec.data());
    std::vector<int16_t> f((rec.size() - 4) / 2);
    std::memcpy(f.data(), rec.data() + 4, f.size() * 2);
    return f;
}

XaSector sector_of(const std::vector<uint8_t>& raw, uint8_t mode = 0x40, CdAudioVolume v = kUnity) {
    return XaSector{raw.data(), 1000, mode, 1, 2, false, v};
}

class CdAudio : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        cd_xa_reset(&xa);
    }
    XaDecoder xa{};
};

TEST_F(CdAudio, XaSectorsDecodeAndResampleTo44100) {
    struct Case {
        const char* what;
        uint8_t coding;
        CdAudioVolume volume;
        uint8_t header;
        int32_t frames;
        int16_t left, right;
    };
    // Range 0 (shift 12), filter 0: low nibble 1 is 4096, high nibble 0xF is -4096.
    // Ranges 13-15 are reserved and act as 9: 1 << 3.
    const Case cases[] = {
        {"stereo 37800 Hz", 0x01, kUnity, 0x00, 2352, 4096, -4096},
        {"mono 18900 Hz", 0x04, kUnity, 0x00, 9408, 4096, 4096},   // first sample of unit 0 (low nibbles)
        {"stereo halved on the left", 0x01, {0x40, 0, 0, 0x80}, 0x00, 2352, 2048, -4096},
        {"stereo swapped", 0x01, {0, 0x80, 0x80, 0}, 0x00, 2352, -4096, 4096},
        {"range 13", 0x01, kUnity, 0x0D, 2352, 8, -8},
        {"range 15", 0x01, kUnity, 0x0F, 2352, 8, -8},
    };
    for (const Case& c : cases) {
        cdrom_cd_audio_reset();
        cd_xa_reset(&xa);
        const std::vector<uint8_t> raw = xa_sector(1, 2, c.coding, c.header, 0xF1);
        const XaOutcome r = cd_xa_sector(&xa, sector_of(raw, 0x40, c.volume));
        EXPECT_EQ(r.result, XA_DECODED) << c.what;
        EXPECT_EQ(r.frames, c.frames) << c.what;
        EXPECT_EQ(spu_cd_audio_fill(), static_cast<uint32_t>(c.frames)) << c.what;
        const std::vector<int16_t> f = cd_ring_frames();
        EXPECT_EQ(f[0], c.left) << c.what;
        EXPECT_EQ(f[1], c.right) << c.what;
    }
    // The trace word: identity, then a 32nd of the frame count.
    const std::vector<uint8_t> raw = xa_sector(1, 2, 0x01, 0x00, 0x11);
    const XaOutcome r = cd_xa_sector(&xa, sector_of(raw));
    EXPECT_EQ(r.trace_kind, 'A');
    EXPECT_EQ(r.trace_value, ((0x01u | 1u << 16 | 2u << 8) << 8) | (2352 / 32));
}

// Two sectors of one stream (the history carries from the first into the
// second) in every sample size, rate and channel layout, against the
// reference decoder: every output frame and the decoder's history.
TEST_F(CdAudio, XaCodingsMatchTheReferenceDecoder) {
    const struct {
        uint8_t coding;
        uint32_t frames;  // per sector at 44100 Hz
    } cases[] = {
        {0x00, 4704}, {0x01, 2352}, {0x04, 9408}, {0x05, 4704},   // 4-bit
        {0x10, 2352}, {0x11, 1176}, {0x14, 4704}, {0x15, 2352},   // 8-bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.coding));
        cdrom_cd_audio_reset();
        cd_xa_reset(&xa);
        RefChannel ch[2];
        std::vector<int16_t> expect;
        for (uint32_t seed : {11u, 12u}) {
            const std::vector<uint8_t> raw = random_xa_sector(c.coding, seed + c.coding);
            const XaOutcome r = cd_xa_sector(&xa, sector_of(raw));
            ASSERT_EQ(r.result, XA_DECODED);
            EXPECT_EQ(r.frames, int32_t(c.frames));
            const std::vector<int16_t> ref = reference_xa(raw, ch);
            expect.insert(expect.end(), ref.begin(), ref.end());
        }
        EXPECT_EQ(cd_ring_frames(), expect);
        EXPECT_EQ(xa.left_s1, int32_t(ch[0].old));
        EXPECT_EQ(xa.left_s2, int32_t(ch[0].older));
        EXPECT_EQ(xa.right_s1, int32_t(ch[1].old));
        EXPECT_EQ(xa.right_s2, int32_t(ch[1].older));
    }
}

TEST_F(CdAudio, SectorsThatAreNotDecoded) {
    struct Case {
        const char* what;
        std::vector<uint8_t> raw;
        uint8_t mode;
        bool muted;
        XaResult result;
        char trace;
    };
    const Case cases[] = {
        {"data sector (no audio bit)", xa_sector(1, 2, 0x01, 0, 0x11, 0x48), 0x40, false, XA_NOT_AUDIO, 0},
        {"not real-time", xa_sector(1, 2, 0x01, 0, 0x11, 0x24), 0x40, false, XA_NOT_AUDIO, 0},
        {"XA-ADPCM off in the mode", xa_sector(1, 2, 0x01, 0, 0x11), 0x00, false, XA_NOT_AUDIO, 0},
        {"drive muted", xa_sector(1, 2, 0x01, 0, 0x11), 0x40, true, XA_NOT_AUDIO, 0},
        {"another channel under the filter", xa_sector(1, 3, 0x01, 0, 0x11), 0x48, false, XA_FILTERED, 'a'},
        {"reserved sample size", xa_sector(1, 2, 0x21, 0, 0x11), 0x40, false, XA_UNSUPPORTED, 'X'},
        {"reserved sample rate", xa_sector(1, 2, 0x09, 0, 0x11), 0x40, false, XA_UNSUPPORTED, 'X'},
    };
    for (const Case& c : cases) {
        XaSector s = sector_of(c.raw, c.mode);
        s.muted = c.muted;
        const XaOutcome r = cd_xa_sector(&xa, s);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.trace_kind, c.trace) << c.what;
        EXPECT_EQ(spu_cd_audio_fill(), 0u) << c.what;
    }
    const XaOutcome filtered = cd_xa_sector(&xa, sector_of(xa_sector(1, 3, 0x05, 0, 0x11), 0x48));
    EXPECT_EQ(filtered.trace_value, 1u << 16 | 3u << 8 | 0x05);
}

TEST_F(CdAudio, HistoryCarriesOverWithinAStreamAndResetsOnAnotherChannel) {
    // Filter 1 with range 12 (shift 0): every sample is 1 + 60/64 of the last.
    const std::vector<uint8_t> a = xa_sector(1, 2, 0x01, 0x1C, 0x11);
    const std::vector<uint8_t> b = xa_sector(1, 4, 0x01, 0x1C, 0x11);
    ASSERT_EQ(cd_xa_sector(&xa, sector_of(a)).result, XA_DECODED);
    const int16_t settled = static_cast<int16_t>(xa.left_s1);
    EXPECT_GT(settled, 1);
    struct Step {
        const std::vector<uint8_t>* raw;
        int16_t first;
    };
    const Step steps[] = {
        {&a, static_cast<int16_t>(1 + ((60 * settled + 32) >> 6))},   // same stream: carried
        {&b, 1},                                                       // channel changed: fresh
    };
    for (const Step& s : steps) {
        cdrom_cd_audio_reset();
        ASSERT_EQ(cd_xa_sector(&xa, sector_of(*s.raw)).result, XA_DECODED);
        EXPECT_EQ(cd_ring_frames()[0], s.first);
    }
    cd_xa_reset(&xa);
    EXPECT_EQ(xa.file, 0xFF);
    EXPECT_EQ(xa.left_s1, 0);
}

TEST_F(CdAudio, SilentXaSectorsAreReportedAsZeroRuns) {
    audio_stats_reset();
    ASSERT_EQ(cd_xa_sector(&xa, sector_of(xa_sector(1, 2, 0x01, 0x00, 0x00))).result, XA_DECODED);
    std::vector<HostAudioEvent> ev(8);
    ev.resize(audio_event_copy(ev.data(), 8));
    std::vector<std::pair<int32_t, int32_t>> zero;
    for (const HostAudioEvent& e : ev)
        if (e.kind == HA_XA_ZERO) zero.emplace_back(e.a, e.b);
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(zero[0], std::make_pair(1000, 2016));
    EXPECT_EQ(zero[1], std::make_pair(1000, (1 << 28) | 2352));
}

TEST_F(CdAudio, CddaSectorsMixIntoTheOutput) {
    std::vector<int16_t> pcm(2 * 588);
    for (int i = 0; i < 588; i++) {
        pcm[2 * i] = static_cast<int16_t>(i * 50);
        pcm[2 * i + 1] = static_cast<int16_t>(-i * 20);
    }
    reg_w(0x1AA, 0x8001);
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    reg_w(0x1B0, 0x4000);
    reg_w(0x1B2, 0x7FFF);
    const uint16_t peak = cd_cdda_sector(reinterpret_cast<const uint8_t*>(pcm.data()), false, kUnity);
    EXPECT_EQ(peak, 587 * 50);
    advance(588);
    const std::vector<int16_t> out = take_output();
    ASSERT_EQ(out.size(), pcm.size());
    for (int i = 0; i < 588; i += 97) {
        const int32_t l = ((pcm[2 * i] * 0x4000) >> 15) * 0x7FFE >> 15;
        const int32_t r = ((pcm[2 * i + 1] * 0x7FFF) >> 15) * 0x7FFE >> 15;
        EXPECT_EQ(out[2 * i], l) << i;
        EXPECT_EQ(out[2 * i + 1], r) << i;
    }
    // Muted: the report still sees the real peak, the SPU hears silence.
    cdrom_cd_audio_reset();
    EXPECT_EQ(cd_cdda_sector(reinterpret_cast<const uint8_t*>(pcm.data()), true, kUnity), 587 * 50);
    for (int16_t v : cd_ring_frames()) ASSERT_EQ(v, 0);
    // An unreadable sector plays 2352 zero bytes.
    cdrom_cd_audio_reset();
    EXPECT_EQ(cd_cdda_sector(nullptr, false, kUnity), 0);
    EXPECT_EQ(spu_cd_audio_fill(), 588u);
}

TEST_F(CdAudio, CddaReportEveryTenthFrameAlternatesPositions) {
    struct Case {
        int32_t lba, index01;
        bool due;
        uint8_t bytes[8];
    };
    const Case cases[] = {
        {0, 0, true, {0x80, 0x01, 0x01, 0x00, 0x02, 0x00, 0x34, 0x12}},          // absolute 00:02:00
        {10, 0, true, {0x80, 0x01, 0x01, 0x00, 0x80, 0x10, 0x34, 0x12}},         // relative 00:00:10
        {4500 - 150 + 20, 150, true, {0x80, 0x01, 0x01, 0x01, 0x00, 0x20, 0x34, 0x12}},
        {105, 200, true, {0x80, 0x01, 0x00, 0x00, 0x81, 0x20, 0x34, 0x12}},      // before INDEX 01: |lba - index|
        {5, 0, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cd_cdda_report_due(c.lba), c.due) << c.lba;
        if (!c.due) continue;
        uint8_t out[8];
        cd_cdda_report(out, 0x80, 1, c.lba, c.index01, 0x1234);
        for (int k = 0; k < 8; k++) EXPECT_EQ(out[k], c.bytes[k]) << c.lba << " byte " << k;
    }
}

}  // namespace
