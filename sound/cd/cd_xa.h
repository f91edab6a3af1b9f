// Disc audio for the SPU's CD input: the XA-ADPCM decoder (sectors met while
// reading) and the per-sector part of the CD-DA player (sectors of an audio
// track started by Play). Both end in spu_push_cd_audio. The drive owns the
// decoder record and calls these with the raw 2352-byte sector and its own
// mode, filter, mute and volume state.
#pragma once

#include <cstdint>

// The drive's applied CD volume set (left-to-left, left-to-right,
// right-to-left, right-to-right); 0x80 is unity.
struct CdAudioVolume {
    uint8_t ll, lr, rl, rr;
};

// XA decoder history and stream identity; lives in the drive's record.
struct XaDecoder {
    int32_t left_s1, left_s2, right_s1, right_s2;
    uint8_t file, channel, coding;
    bool active;
};
void cd_xa_reset(XaDecoder* d);   // "reset XA": history 0, identity 0xFF 0xFF 0xFF

struct XaSector {
    const uint8_t* raw;        // the whole 2352-byte sector (sync, header, subheader, data)
    int32_t lba;
    uint8_t mode;              // the drive's SetMode byte
    uint8_t filter_file, filter_channel;
    bool muted;
    CdAudioVolume volume;
};

enum XaResult {
    XA_NOT_AUDIO = 0,   // not an XA-ADPCM real-time audio sector (or the drive is muted / XA off)
    XA_FILTERED,        // another file/channel than the XA filter's: trace 'a'
    XA_UNSUPPORTED,     // a reserved sample rate or sample size in the coding byte: trace 'X'
    XA_DECODED,         // pushed to the SPU: trace 'A'; never delivered as data
};
struct XaOutcome {
    XaResult result;
    char trace_kind;        // 0, 'a', 'X' or 'A'
    uint32_t trace_value;
    int32_t frames;         // 44100 Hz frames pushed
};
XaOutcome cd_xa_sector(XaDecoder* d, const XaSector& sector);

// One CD-DA sector (588 frames of 16-bit little-endian stereo, left first;
// null plays 2352 zero bytes): muted sectors push silence, the volume matrix
// applies, the frames go to the SPU. Returns the sector's peak level taken
// before muting and the matrix (at most 0x7FFF) for the report.
uint16_t cd_cdda_sector(const uint8_t* raw, bool muted, CdAudioVolume volume);
// The peak level alone (0 for null).
uint16_t cd_cdda_peak(const uint8_t* raw);

// The report of mode bit 2 is due every 10th absolute frame.
bool cd_cdda_report_due(int32_t lba);
// The 8-byte report: status, BCD track, index (1 at or past INDEX 01), then the
// relative position (odd tens digit of the absolute frame, seconds OR 0x80) or
// the absolute position, then the peak as two little-endian bytes.
void cd_cdda_report(uint8_t out[8], uint8_t status, int track, int32_t lba, int32_t index01_lba, uint16_t peak);
