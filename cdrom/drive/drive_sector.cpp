// The drive's sector machinery: the sector countdown and period, reading a
// sector from the image into one of the eight buffers, the INT1 that
// announces it, sectors held back while the host has not acknowledged the
// previous one (and their deferred delivery), the stall of the accelerated
// speeds, the XA end-of-file rule and the CD-DA player's sector clock.
#include <algorithm>
#include <cstring>

#include "cdrom/drive/drive_record.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/cd_ecc.h"
#include "cdrom/image/reader/disc_image.h"
#include "core/dma/dma.h"
#include "core/run/game_entry.h"

namespace {

void advance_read_msf() {
    if (++cd.read_msf[2] >= 75) {
        cd.read_msf[2] = 0;
        if (++cd.read_msf[1] >= 60) {
            cd.read_msf[1] = 0;
            ++cd.read_msf[0];
        }
    }
}

// A cooked image holds only the 2048 user bytes, but in whole-sector mode
// the drive always hands out 0x924 bytes: the sector is rebuilt as a Mode 2
// Form 1 sector with the header of the requested position (BCD MSF, mode 2),
// a zero subheader, the user data and their EDC and P/Q parity, as a
// mastering tool would have written it.
void synthesise_raw(int minute, int second, int frame, const uint8_t* user, uint8_t* raw) {
    std::memset(raw, 0, kDiscRawBytes);
    std::memcpy(raw, kCdSyncPattern, 12);
    raw[12] = cd_to_bcd(minute % 100);
    raw[13] = cd_to_bcd(second % 100);
    raw[14] = cd_to_bcd(frame % 100);
    raw[15] = 0x02;
    std::memcpy(raw + 24, user, kDiscDataBytes);
    const uint32_t edc = cd_edc_compute(raw + 16, 8 + kDiscDataBytes);
    for (int i = 0; i < 4; ++i) raw[24 + kDiscDataBytes + i] = uint8_t(edc >> (8 * i));
    cd_ecc_generate(raw);
}

bool read_next() {
    const bool data = cdrom_sector_read(cd.read_msf[0], cd.read_msf[1], cd.read_msf[2], nullptr);
    advance_read_msf();
    return data;
}

void respond_status(uint8_t type, uint8_t status) {
    cd_response_begin();
    cd_response_push(status);
    cd_arm(type);
}

void next_period() {
    const uint32_t p = cd_sector_period();
    cd.sector_countdown += int32_t(p);
    if (cd.sector_countdown <= 0) cd.sector_countdown = int32_t(p);
    cd.sector_due = cd_now() + uint64_t(cd.sector_countdown);
}

// A CD-DA sector, as the drive tells it: by the data bit of the control
// field in the sector's subchannel Q.
bool cdda_sector(int32_t lba) {
    if (cd_disc == nullptr || lba < 0) return false;
    DiscSubQ q{};
    int32_t built = 0;
    if (!disc_read_subq(cd_disc, uint32_t(lba), reinterpret_cast<uint8_t*>(&q), sizeof q, &built)) return false;
    return (q.control_adr & 0x40) == 0;
}

}  // namespace

void cd_seek_error() {
    cd.status = uint8_t((cd.status & 0x9F) | 0x02);
    cd.seek_hold = 0;
    cd.last_lba = -1;
    cd.seek_error_pending = 1;
    cd_wake();
}

uint32_t cd_real_period() {
    if (cd.mode & 0x40) return (cd.mode & 0x80) ? kCdAudioPeriod2x : kCdAudioPeriod1x;
    return (cd.mode & 0x80) ? kCdPeriod2x : kCdPeriod1x;
}

uint32_t cd_sector_period() { return cd_data_delay(cd_real_period()); }

// The host cannot consume a response still on its way: that time does not
// count as the host being slow.
bool cd_host_has_not_consumed() {
    return cd.held || (cd.irq_flag != 0 && !cd_response_in_flight() && !dma_cdrom_pending());
}

bool cdrom_sector_read(int minute, int second, int frame, const uint8_t* raw_in) {
    const int32_t lba = cd_msf_to_lba(minute, second, frame);
    uint8_t raw[kDiscRawBytes];
    bool have_raw = false;
    uint8_t user[kDiscDataBytes];
    if (raw_in != nullptr) {
        std::memcpy(raw, raw_in, kDiscRawBytes);
        have_raw = true;
    } else if (cd_disc != nullptr && lba >= 0) {
        have_raw = disc_read_raw_sector(cd_disc, uint32_t(lba), raw, sizeof raw) != 0;
        if (!have_raw && !disc_read_data_sector(cd_disc, uint32_t(lba), user, sizeof user))
            std::memset(user, 0, sizeof user);
    } else {
        std::memset(user, 0, sizeof user);
    }
    // The drive hands out bytes 24.. in 2048-byte mode whatever the sector's
    // mode byte says (a mode-1 sector loses its first 8 bytes).
    if (have_raw) std::memcpy(user, raw + 24, kDiscDataBytes);
    uint8_t header_mode = 0;
    uint8_t sub[4] = {0, 0, 0, 0};
    // A CD-DA sector (read with SetMode's CD-DA bit) has no header: its
    // bytes go to the host as they are, nothing in them is taken for a
    // mode byte or a subheader.
    const bool cdda = raw_in == nullptr && have_raw && cdda_sector(lba);
    if (have_raw && !cdda) {
        header_mode = raw[15];
        if (header_mode == 2) std::memcpy(sub, raw + 16, 4);
    }
    const uint8_t submode = sub[2];
    const bool mode2 = have_raw && header_mode == 2;
    bool decoded = false;
    if (mode2) {
        // Mute (and the ADPCM mute bit) only silences the output: a muted
        // drive still takes XA-ADPCM sectors into its decoder (history and
        // all) and never hands them to the host as data.
        const CdAudioVolume volume = cd.muted || cd.adpcm_mute ? CdAudioVolume{0, 0, 0, 0}
                                              : CdAudioVolume{cd.volume_applied[0], cd.volume_applied[1],
                                                              cd.volume_applied[2], cd.volume_applied[3]};
        const XaOutcome xa =
            cd_xa_sector(&cd.xa, XaSector{raw, lba, cd.mode, cd.filter_file, cd.filter_channel, false, volume});
        decoded = xa.result == XA_DECODED;
        if (xa.trace_kind) cd_trace(xa.trace_kind, xa.trace_value, uint32_t(lba));
    }
    bool deliver = !decoded;
    if (deliver && mode2 && (cd.mode & 0x08) && (submode & 0x44) == 0x44) deliver = false;
    // The end of an XA audio file: INT4; with auto-pause the drive pauses
    // there: no longer reading, which the INT4's status byte shows, and the
    // stream is over (what it decoded still plays out of the SPU's input).
    bool eof_pause = false;
    if ((submode & 0x84) == 0x84 &&
        (!(cd.mode & 0x08) || (sub[0] == cd.filter_file && sub[1] == cd.filter_channel))) {
        cd.data_end_pending = 1;
        cd_wake();
        if (cd.mode & 0x02) {
            cd_stop_reading_fields();
            cd_reset_xa();
            eof_pause = true;
        }
    }
    if (deliver) {
        const int n = (cd.write_buffer + 1) & 7;
        CdBuffer& b = cd.buffers[n];
        if (b.size > 0 && b.taken < b.size) ++cd.counters.overwrites;
        std::memset(&b, 0, sizeof b);
        if (!cd_whole_sectors()) {
            std::memcpy(b.data, user, kDiscDataBytes);
            b.size = kDiscDataBytes;
        } else if (have_raw) {
            std::memcpy(b.data, raw + 12, kCdSectorData);
            b.size = kCdSectorData;
        } else {
            synthesise_raw(minute, second, frame, user, raw);
            std::memcpy(b.data, raw + 12, kCdSectorData);
            b.size = kCdSectorData;
        }
        b.taken = 0;
        cd.write_buffer = n;
        std::memcpy(cd.last_copy, b.data, kCdSectorData);
        cd.last_size = b.size;
    } else {
        std::memcpy(cd.last_copy, user, kDiscDataBytes);
    }
    cd.last_lba = lba;
    cd.last_frame = int32_t(dispatch_frame_number());
    if (cd.seek_phase && (cd.status & 0x40)) cd.status = uint8_t((cd.status & 0x9F) | 0x20);
    cd.seek_phase = 0;
    if (eof_pause) cd.status &= 0x9F;
    cd.last_mode = cd.mode;
    cd.have_raw = have_raw;
    cd.last_header_mode = header_mode;
    std::memcpy(cd.last_subheader, sub, 4);
    cd_log_sector(lba, deliver ? cd.last_size : kDiscDataBytes, deliver, deliver ? cd.last_copy : user);
    cd_trace('S', uint32_t(lba));
    if (!deliver) cd_trace('s', uint32_t(lba), uint32_t(sub[0]) | sub[1] << 8 | sub[2] << 16 | uint32_t(sub[3]) << 24);
    else cd_note_load();
    return deliver;
}

bool cd_read_position_fails() {
    // Past the last sector of the disc the pickup finds no header, and a
    // CD-DA sector has none: unless SetMode's CD-DA bit lets the drive take
    // audio sectors as they are, reading ends with the seek error.
    if (cd_disc == nullptr) return false;
    const int32_t lba = cd_read_msf_lba();
    if (lba < int32_t(disc_leadout_lba(cd_disc)) && ((cd.mode & 0x01) || !cdda_sector(lba))) return false;
    cd_stop_reading_fields();
    cd_seek_error();
    cd_seek_error_step();
    return true;
}

// While the servo finds the disc again the spindle is not locked: the
// response shows the seek error bit without the motor bit (the status
// keeps it).
void cd_seek_error_step() {
    if (!cd.seek_error_pending || cd.irq_flag != 0) return;
    cd.seek_error_pending = 0;
    cd_respond(5, {uint8_t((cd.status & 0x1D) | 0x04), 0x04});
    cd_after_arm();
}

void cd_deferred_step() {
    if (cd.deferred_due == 0 || cd_now() < cd.deferred_due) return;
    cd.deferred_due = 0;
    if (!cd.held || cd.irq_flag != 0) return;
    cd.held = 0;
    cd.read_buffer = cd.held_buffer;
    cd_fifo_load(cd.read_buffer, false);
    respond_status(1, cd.held_status);
    cd_timing_mark(cd.held_record, 0x10);
    cd.delivered_record = cd.held_record;
    cd.held_record = -1;
    cd_after_arm();
}

void cd_sector_step(uint32_t elapsed) {
    const bool waiting = cd_host_has_not_consumed();
    if (cd.route_active && waiting) {
        ++cd.consumer_waits;
        cd.consumer_wait_cycles += elapsed;
        return;
    }
    if (!cd.xa.active && !(cd.mode & 0x68) && cd.active_divisor != 1 && waiting) {
        const int32_t real = int32_t(cd_real_period());
        if (cd.stall_cycles < real) {
            // The clock stands for one real period at most: a step that
            // reaches past its end runs the sector clock for the rest.
            const uint32_t stand = std::min(elapsed, uint32_t(real - cd.stall_cycles));
            cd.stall_cycles += int32_t(stand);
            ++cd.counters.stall_steps;
            cd.counters.stall_cycles += stand;
            if (stand == elapsed) return;
            elapsed -= stand;
        }
    }
    cd.sector_countdown -= int32_t(elapsed);
    if (cd.sector_countdown >= 1) return;
    if (cd_read_position_fails()) return;
    const int64_t record =
        cd_timing_open(cd.sector_due, cd_msf_to_lba(cd.read_msf[0], cd.read_msf[1], cd.read_msf[2]));
    if (cd.irq_flag != 0) {
        const bool data = read_next();
        if (data && dma_cdrom_pending()) {
            cd.read_buffer = cd.write_buffer;
            cd_fifo_load(cd.read_buffer, false);
            cd_timing_mark(record, 1 | 2);
        } else if (data) {
            cd_timing_mark(record, 1 | 4);
            if (cd.held) {
                ++cd.counters.lost;
                cd_trace('P', uint32_t(cd.last_lba));
                cd_timing_mark(cd.held_record, 8);
            }
            cd.held = 1;
            cd.held_status = cd.status;
            cd.held_buffer = cd.write_buffer;
            cd.held_record = record;
            ++cd.counters.held;
        }
    } else {
        cd_data_step(record, nullptr);
    }
    cd.stall_cycles = 0;
    if (cd.reading) next_period();
}

void cd_data_step(int64_t record, const uint8_t* raw) {
    if ((cd.request & 0x80) && cd.fifo.size > 0 && cd.data_pos < cd.fifo.size) cd_trace('O', uint32_t(cd.data_pos));
    const bool data = cdrom_sector_read(cd.read_msf[0], cd.read_msf[1], cd.read_msf[2], raw);
    advance_read_msf();
    if (cd.data_end_pending) {
        cd.data_end_pending = 0;
        respond_status(4, cd.status);
        cd_after_arm();
    } else if (data) {
        cd.read_buffer = cd.write_buffer;
        cd_fifo_load(cd.read_buffer, false);
        respond_status(1, cd.status);
        ++cd.counters.deliveries;
        if (cd.route_active) ++cd.route_sectors;
        cd_timing_mark(record, 1 | 0x10);
        cd.delivered_record = record;
        cd_after_arm();
    }
}

// The CD-DA player's clock: one audio sector per real-time sector period
// (single speed whatever the mode says), handed to the sound side. A late
// event catches up at most 16 sectors and drops the rest of the backlog. At
// the end of a track play goes on into the next audio track, or stops and
// owes an INT4 with auto-pause, at the last track or before a data track.
namespace {

// A fast search moves the pickup this many sectors per sector played.
constexpr int32_t kScanStep = 8;

int32_t ten_frame_group(int32_t lba) {
    const int32_t n = lba + 150 > 0 ? lba + 150 : 0;
    return n / 75 * 8 + n % 75 / 10;
}

// Reports come each time play enters a new group of ten frames (frames 0-9,
// 10-19, .. 70-74 of a second): at normal speed that is every tenth frame;
// a fast search, which skips sectors, reports at each group it lands in.
bool report_due() {
    if (cd.scan == 0) return cd_cdda_report_due(cd.play_lba);
    const int32_t previous = cd.play_lba + (cd.scan == 1 ? -kScanStep : kScanStep);
    return ten_frame_group(previous) != ten_frame_group(cd.play_lba);
}

// Backward: into the previous track while that one is audio; at the start
// of the first audio track of the run the search ends there and play goes
// on forwards.
void scan_back() {
    int32_t to = cd.play_lba - kScanStep;
    while (to < disc_toc_track_first_lba(cd_disc, cd.play_track) && cd.play_track > 1 &&
           disc_toc_track_is_audio(cd_disc, cd.play_track - 1))
        --cd.play_track;
    const int32_t start = disc_toc_track_start(cd_disc, cd.play_track);
    if (to <= start && (cd.play_track == 1 || !disc_toc_track_is_audio(cd_disc, cd.play_track - 1))) {
        to = start;
        cd.scan = 0;
    }
    cd.play_lba = to;
}

void play_one_sector() {
    uint8_t raw[kDiscRawBytes];
    if (!disc_toc_read_raw_sector(cd_disc, uint32_t(cd.play_lba), raw, sizeof raw)) std::memset(raw, 0, sizeof raw);
    // Report mode: every tenth frame an INT1 with the position and the peak,
    // taken before muting and the volume matrix.
    const uint16_t peak = cd_cdda_peak(raw);
    if ((cd.mode & 0x04) && cd.irq_flag == 0 && report_due()) {
        uint8_t report[8];
        cd_cdda_report(report, cd.status, cd.play_track, cd.play_lba, disc_toc_track_start(cd_disc, cd.play_track), peak);
        cd_response_begin();
        for (uint8_t b : report) cd_response_push(b);
        cd_arm(1);
        cd_after_arm();
    }
    const CdAudioVolume volume{cd.volume_applied[0], cd.volume_applied[1], cd.volume_applied[2], cd.volume_applied[3]};
    cd_cdda_sector(raw, cd.muted != 0, volume);
    ++cd.cdda_sectors;
    cd_trace('d', uint32_t(cd.play_lba));
    cd.play_countdown += int32_t(kCdAudioPeriod1x);
    if (cd.scan == 2) {
        scan_back();
        return;
    }
    cd.play_lba += cd.scan == 1 ? kScanStep : 1;

    // A fast search may jump over a short track altogether: as many track
    // ends as it passed.
    const int32_t tracks = disc_toc_track_count(cd_disc);
    for (;;) {
        const int32_t bound = cd.play_track >= 1 && cd.play_track < tracks
                                  ? disc_toc_track_first_lba(cd_disc, cd.play_track + 1)
                                  : int32_t(disc_toc_leadout(cd_disc));
        if (bound != 0 && cd.play_lba < bound) return;
        if ((cd.mode & 0x02) || cd.play_track >= tracks || !disc_toc_track_is_audio(cd_disc, cd.play_track + 1)) {
            if (bound != 0) cd.play_lba = bound;  // a search that jumped past the end stops there
            cd_stop_playing();
            cd.status &= 0x7F;
            cd.play_end_pending = 1;
            cd_wake();
            return;
        }
        ++cd.play_track;
    }
}

}  // namespace

void cd_play_step(uint32_t elapsed) {
    const bool due = int64_t(elapsed) >= int64_t(cd.play_countdown);
    cd.play_countdown -= int32_t(elapsed);
    if (!due) return;
    for (int pass = 0; pass < 16 && cd.play && cd.play_countdown < 1; ++pass) play_one_sector();
    if (cd.play && cd.play_countdown < 1) cd.play_countdown = int32_t(kCdAudioPeriod1x);
}
