// The drive's service commands: Test (19h) and its sub-functions, GetQ (1Dh),
// which reads a table-of-contents entry from the Q subchannel of the
// lead-in, and Reset (1Ch), which restarts the drive's controller.
#include <cstring>

#include "cdrom/drive/drive_record.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/disc_image.h"

namespace {

// The SCEx string in the wobble of a licensed disc's lead-in comes round
// about every 0.176 seconds (44 bits at 250 bits per second).
constexpr uint64_t kScexStringCycles = 5960909;

// After Reset the controller restarts for about 1/8 second, the time the
// host is told to wait before its next command.
constexpr uint64_t kResetCycles = 0x400000;

// A disc whose first track holds data: the one the drive reads the SCEx
// string of and calls licensed.
bool licensed_disc() {
    return cd_has_disc() && disc_toc_track_count(cd_disc) >= 1 && !disc_toc_track_is_audio(cd_disc, 1);
}

void respond_text(const char* text) {
    cd_response_begin();
    for (const char* p = text; *p != 0; ++p) cd_response_push(uint8_t(*p));
    cd_arm(3);
}

// The region as the drive's firmware names it, from the region the GetID
// string carries.
const char* region_text() {
    if (std::memcmp(cd.region, "SCEE", 4) == 0) return "for Europe";
    if (std::memcmp(cd.region, "SCEI", 4) == 0) return "for Japan";
    return "for U/C";
}

}  // namespace

// Test: 04h starts counting the SCEx strings read from the disc, 05h stops
// and answers the count of strings seen and of those that matched the
// console's region (at most 255 each); 20h the firmware's date and version;
// 21h the drive's switches (bit 0 pickup at its innermost position, bit 1
// lid open); 22h the region; 23h-25h the chips' names (servo amplifier,
// signal processor, decoder). 00h-03h and 10h-1Ah drive the motor, the
// servo and the laser for factory adjustment, 06h-08h set the servo's
// balance and gain: they answer the status byte and change nothing here.
// The numbers between, 09h-0Fh and 1Bh-1Fh, are not sub-functions: like
// any other unknown one they answer error 10h, or 20h when parameters came
// after the sub-function.
void cd_cmd_test(const uint8_t* params) {
    const uint8_t sub = params[0];
    switch (sub) {
    case 0x04:
        cd.scex_counting = 1;
        cd.scex_start = cd_now();
        cd_respond(3, {cd.status});
        return;
    case 0x05: {
        uint64_t seen = 0;
        if (cd.scex_counting && licensed_disc() && (cd.status & 0x02))
            seen = (cd_now() - cd.scex_start) / kScexStringCycles;
        if (seen > 0xFF) seen = 0xFF;
        cd.scex_counting = 0;
        cd_respond(3, {uint8_t(seen), uint8_t(seen)});
        return;
    }
    case 0x20:
        cd_respond(3, {0x94, 0x09, 0x19, 0xC0});
        return;
    case 0x21: {
        const uint8_t at_start = !cd.play && cd_read_msf_lba() <= 0 ? 0x01 : 0x00;
        cd_respond(3, {uint8_t(at_start | (cd.shell_open ? 0x02 : 0x00))});
        return;
    }
    case 0x22:
        respond_text(region_text());
        return;
    case 0x23:
        respond_text("CXA1782BR");
        return;
    case 0x24:
        respond_text("CXD2510Q");
        return;
    case 0x25:
        respond_text("CXD1199BQ");
        return;
    default:
        if (sub <= 0x08 || (sub >= 0x10 && sub <= 0x1A)) {
            cd_respond(3, {cd.status});
            return;
        }
        cd_respond(5, {uint8_t(cd.status | 1), uint8_t(cd.param_count > 1 ? 0x20 : 0x10)});
        return;
    }
}

// GetQ: ADR 1 entries of the lead-in's table of contents. POINT 01h-99h
// (BCD) gives the track's control and start; A0h the first track and the
// disc type (20h: CD-ROM XA); A1h the last track; A2h the lead-out. The
// answer is the Q record's ten bytes (control/ADR, TNO 00, POINT, the
// lead-in's running time, zero, the P time) and the low byte of the audio
// peak, silence in the lead-in. An entry the table lacks, or another ADR,
// answers error 80h.
void cd_cmd_getq(const uint8_t* params) {
    if (cd_refuse_without_disc()) return;
    cd.getq_adr = params[0];
    cd.getq_point = params[1];
    cd_respond(3, {cd.status});
    // The pickup goes to the lead-in and reads the entry as it comes round.
    cd_schedule_second(0x1D, cd_scaled_delay(cd_seek_cycles(cd_head_lba(), -150) + 0x6E400));
}

void cd_getq_done() {
    if (!cd_has_disc()) {
        cd_respond(5, {uint8_t(cd.status | 1), 0x80});
        return;
    }
    const int32_t tracks = disc_toc_track_count(cd_disc);
    auto control = [](int32_t track) { return uint8_t(disc_toc_track_is_audio(cd_disc, track) ? 0x01 : 0x41); };
    int32_t p_lba = 0;
    uint8_t adr_control = 0, pmin = 0, psec = 0, pframe = 0;
    const uint8_t point = cd.getq_point;
    const bool bcd_point = (point & 0x0F) <= 9 && point <= 0x99;
    if (cd.getq_adr != 1) {
        cd_respond(5, {uint8_t(cd.status | 1), 0x80});
        return;
    }
    if (point == 0xA0 || point == 0xA1) {
        const int32_t track = point == 0xA0 ? 1 : tracks;
        adr_control = control(track);
        pmin = cd_to_bcd(track % 100);
        if (point == 0xA0) {
            // CD-ROM XA when the first track holds Mode 2 sectors.
            uint8_t raw[kDiscRawBytes];
            const int32_t start = disc_toc_track_start(cd_disc, 1);
            if (!disc_toc_track_is_audio(cd_disc, 1) &&
                disc_read_raw_sector(cd_disc, uint32_t(start < 0 ? 0 : start), raw, sizeof raw) && raw[15] == 2)
                psec = 0x20;
        }
    } else if (point == 0xA2 || (bcd_point && point != 0 && cd_bcd_value(point) <= tracks)) {
        const bool leadout = point == 0xA2;
        adr_control = control(leadout ? tracks : cd_bcd_value(point));
        p_lba = leadout ? int32_t(disc_toc_leadout(cd_disc)) : disc_toc_track_start(cd_disc, cd_bcd_value(point));
        uint8_t msf[3];
        cd_lba_to_bcd_msf(p_lba, msf);
        pmin = msf[0];
        psec = msf[1];
        pframe = msf[2];
    } else {
        cd_respond(5, {uint8_t(cd.status | 1), 0x80});
        return;
    }
    cd_respond(2, {adr_control, 0x00, point, 0x00, 0x00, 0x00, 0x00, pmin, psec, pframe, 0x00});
}

// Reset: the controller drops whatever it was doing (reading, seeking,
// playing, a second response still owed, sectors in its buffers) and
// restarts with mode 00h, its memory of the last header gone: GetlocL
// cannot answer until a read or SeekL has read one again. It answers INT3 with the status and then takes
// no command for about 1/8 second: a command written meanwhile waits, busy
// bit set, and runs when the controller is back.
void cd_cmd_reset() {
    cd_stop_all();
    cd.pending = 0;
    cd_drop_sectors();
    cd.data_end_pending = 0;
    cd.seek_phase = 0;
    cd.setloc_pending = 0;
    cd.mode = 0x00;
    cd.sector_size = 1;
    cd.scex_counting = 0;
    cd.last_lba = -1;
    cd.seek_hold = 0;
    cd.status = cd_has_disc() ? 0x02 : 0x10;
    cd_respond(3, {cd.status});
    cd.reset_until = cd.irq_due_cycle + kResetCycles;
}

bool cd_resetting() {
    if (cd.reset_until == 0) return false;
    if (cd_now() < cd.reset_until) return true;
    cd.reset_until = 0;
    return false;
}
