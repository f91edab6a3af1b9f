#include "sound/cd/cd_xa.h"

#include <cstring>

#include "sound/output/audio_taps.h"
#include "sound/spu/spu.h"

namespace {

constexpr int32_t kXaFilter[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};
constexpr int kGroups = 18;
constexpr int32_t kMaxOut = 9408;

int16_t decoded[kGroups * 8 * 28 * 2];   // 4032 frames
int16_t resampled[kMaxOut * 2];

inline int16_t sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// One sample of a sound unit: the 4- or 8-bit sample stands in the top
// bits of a 16-bit word, shifted right by the unit's range, plus the
// filter's share of the two samples before it.
int16_t decode_sample(int32_t top, int range, int filter, int32_t& s1, int32_t& s2) {
    const int32_t t = sat16((top >> range) + ((s1 * kXaFilter[filter][0] + s2 * kXaFilter[filter][1] + 32) >> 6));
    s2 = s1;
    s1 = t;
    return static_cast<int16_t>(t);
}

// Sample s (0..27) of unit u as a 16-bit word's top bits. 4-bit sectors
// pack eight units a group: units 2k and 2k + 1 are the low and high
// nibbles of byte 16 + 4s + k. 8-bit sectors pack four: unit u is byte
// 16 + 4s + u.
int32_t unit_sample(const uint8_t* group, int unit, int s, bool eight) {
    if (eight) return static_cast<int32_t>(static_cast<int8_t>(group[16 + 4 * s + unit])) * 256;
    const uint8_t byte = group[16 + 4 * s + unit / 2];
    const uint32_t nibble = (unit & 1) ? byte >> 4 : byte & 0xF;
    return static_cast<int32_t>(nibble << 28) >> 16;
}

void unit_params(const uint8_t* group, int unit, int& range, int& filter) {
    const uint8_t h = group[4 + unit];
    // Ranges 13-15 are reserved and act as 9 on the console.
    range = (h & 0xF) > 12 ? 9 : h & 0xF;
    filter = (h >> 4) & 3;
}

void report_zero_runs(const int16_t* frames, int32_t count, int32_t lba, uint32_t flag) {
    int32_t start = -1;
    for (int32_t i = 0; i <= count; i++) {
        const bool zero = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (zero && start < 0) start = i;
        if (!zero && start >= 0) {
            const int32_t len = i - start;
            if (len >= 64) {
                const uint32_t b = flag | (static_cast<uint32_t>(start) & 0x3FFF) << 14 |
                                   static_cast<uint32_t>(len < 0x3FFF ? len : 0x3FFF);
                audio_host_event(HA_XA_ZERO, static_cast<uint32_t>(lba), b);
            }
            start = -1;
        }
    }
}

bool identity(const CdAudioVolume& v) { return v.ll == 0x80 && v.lr == 0 && v.rl == 0 && v.rr == 0x80; }

void apply_volume(int16_t* frames, int32_t count, const CdAudioVolume& v) {
    if (identity(v)) return;
    for (int32_t i = 0; i < count; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        frames[2 * i] = sat16(((l * v.ll) >> 7) + ((r * v.rl) >> 7));
        frames[2 * i + 1] = sat16(((l * v.lr) >> 7) + ((r * v.rr) >> 7));
    }
}

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

void cd_xa_reset(XaDecoder* d) {
    if (d == nullptr) return;
    *d = {};
    d->file = d->channel = d->coding = 0xFF;
}

XaOutcome cd_xa_sector(XaDecoder* d, const XaSector& sector) {
    XaOutcome out{XA_NOT_AUDIO, 0, 0, 0};
    const uint8_t* raw = sector.raw;
    if (d == nullptr || raw == nullptr) return out;
    const uint8_t file = raw[16], channel = raw[17], submode = raw[18], coding = raw[19];
    if (raw[15] != 2 || !(sector.mode & 0x40) || sector.muted || (submode & 0x44) != 0x44) return out;
    const uint32_t id = static_cast<uint32_t>(file) << 16 | static_cast<uint32_t>(channel) << 8 | coding;
    if ((sector.mode & 0x08) && (file != sector.filter_file || channel != sector.filter_channel)) {
        out = {XA_FILTERED, 'a', id, 0};
        return out;
    }
    // Coding: bit 0 stereo, bit 2 half rate (18900 Hz), bit 4 8-bit
    // samples; bits 3 and 5 would be the reserved values of the rate and
    // sample-size fields.
    if (coding & 0x28) {
        out = {XA_UNSUPPORTED, 'X', id, 0};
        return out;
    }
    if (!d->active || d->file != file || d->channel != channel || d->coding != coding) {
        d->left_s1 = d->left_s2 = d->right_s1 = d->right_s2 = 0;
        d->file = file;
        d->channel = channel;
        d->coding = coding;
        d->active = true;
    }
    const bool stereo = coding & 1;
    const bool eight = coding & 0x10;
    const int32_t rate = (coding & 4) ? 18900 : 37800;
    // Each 128-byte sound group holds 8 units of 28 4-bit samples or 4
    // units of 28 8-bit samples, taken in pairs: in stereo the even unit of
    // a pair is the left channel and the odd one the right, sample by
    // sample; in mono the even unit's 28 samples come before the odd one's.
    const int pairs = eight ? 2 : 4;
    int32_t in_frames = 0;
    for (int g = 0; g < kGroups; g++) {
        const uint8_t* group = raw + 24 + 128 * g;
        for (int k = 0; k < pairs; k++) {
            int range_lo, filter_lo, range_hi, filter_hi;
            unit_params(group, 2 * k, range_lo, filter_lo);
            unit_params(group, 2 * k + 1, range_hi, filter_hi);
            if (stereo) {
                for (int s = 0; s < 28; s++) {
                    int16_t* f = &decoded[2 * in_frames++];
                    f[0] = decode_sample(unit_sample(group, 2 * k, s, eight), range_lo, filter_lo, d->left_s1,
                                         d->left_s2);
                    f[1] = decode_sample(unit_sample(group, 2 * k + 1, s, eight), range_hi, filter_hi,
                                         d->right_s1, d->right_s2);
                }
            } else {
                for (int half = 0; half < 2; half++) {
                    const int range = half ? range_hi : range_lo, filter = half ? filter_hi : filter_lo;
                    for (int s = 0; s < 28; s++) {
                        const int16_t v = decode_sample(unit_sample(group, 2 * k + half, s, eight), range, filter,
                                                        d->left_s1, d->left_s2);
                        decoded[2 * in_frames] = decoded[2 * in_frames + 1] = v;
                        in_frames++;
                    }
                }
            }
        }
    }
    if (!stereo) {
        d->right_s1 = d->left_s1;
        d->right_s2 = d->left_s2;
    }
    report_zero_runs(decoded, in_frames, sector.lba, 0);

    // Linear interpolation to 44100 Hz, restarted for every sector.
    int32_t n = 0, i = 0, p = 0;
    while (i < in_frames && n < kMaxOut) {
        const int32_t j = i + 1 < in_frames ? i + 1 : i;
        for (int c = 0; c < 2; c++) {
            const int32_t xi = decoded[2 * i + c], xj = decoded[2 * j + c];
            resampled[2 * n + c] = static_cast<int16_t>(xi + static_cast<int64_t>(p) * (xj - xi) / 44100);
        }
        n++;
        p += rate;
        if (p >= 44100) {
            i += p / 44100;
            p %= 44100;
        }
    }
    report_zero_runs(resampled, n, sector.lba, 1u << 28);
    apply_volume(resampled, n, sector.volume);
    spu_push_cd_audio(resampled, n);
    out = {XA_DECODED, 'A', (id << 8) | ((static_cast<uint32_t>(n) / 32) & 0xFF), n};
    return out;
}

uint16_t cd_cdda_peak(const uint8_t* raw) {
    if (raw == nullptr) return 0;
    int16_t frames[588 * 2];
    std::memcpy(frames, raw, sizeof frames);
    int32_t peak = 0;
    for (int16_t s : frames) {
        const int32_t a = s < 0 ? -static_cast<int32_t>(s) : s;
        peak = a > peak ? a : peak;
    }
    return static_cast<uint16_t>(peak > 0x7FFF ? 0x7FFF : peak);
}

uint16_t cd_cdda_sector(const uint8_t* raw, bool muted, CdAudioVolume volume) {
    int16_t frames[588 * 2];
    if (raw != nullptr && !muted)
        std::memcpy(frames, raw, sizeof frames);
    else
        std::memset(frames, 0, sizeof frames);
    apply_volume(frames, 588, volume);
    spu_push_cd_audio(frames, 588);
    return cd_cdda_peak(raw);
}

bool cd_cdda_report_due(int32_t lba) { return ((lba + 150) % 75) % 10 == 0; }

void cd_cdda_report(uint8_t out[8], uint8_t status, int track, int32_t lba, int32_t index01_lba, uint16_t peak) {
    const int32_t absolute = lba + 150;
    const int frame = absolute % 75;
    out[0] = status;
    out[1] = bcd(track);
    out[2] = lba >= index01_lba ? 1 : 0;
    if ((frame / 10) & 1) {
        const int32_t rel = lba >= index01_lba ? lba - index01_lba : index01_lba - lba;
        out[3] = bcd(rel / 4500);
        out[4] = static_cast<uint8_t>(bcd((rel / 75) % 60) | 0x80);
        out[5] = bcd(rel % 75);
    } else {
        out[3] = bcd(absolute / 4500);
        out[4] = bcd((absolute / 75) % 60);
        out[5] = bcd(frame);
    }
    out[6] = static_cast<uint8_t>(peak);
    out[7] = static_cast<uint8_t>(peak >> 8);
}
