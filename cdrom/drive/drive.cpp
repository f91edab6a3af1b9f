// The CD-ROM drive's host interface and command set: the four byte ports and
// their register banks, the parameter, response and data FIFOs, interrupt
// arming and delivery on line 2, the one-entry command queue, DMA channel 3
// as the data FIFO's reader, and what each command byte does.
#include "cdrom/drive/drive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/drive/drive_record.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/disc_image.h"
#include "core/dma/dma.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/vblank.h"
#include "sound/spu/spu.h"

// The settings that outlive a reset start at real speed, a budget of 32
// sectors per frame and the region "SCEA".
CdromDrive cd = [] {
    CdromDrive d{};
    d.stored_divisor = d.active_divisor = 1;
    d.instant_budget = 32;
    std::memcpy(d.region, "SCEA", 4);
    d.irq_enable = 0x1F;
    d.seek_lba = d.last_lba = -1;
    d.status = 0x10;
    d.held_record = d.delivered_record = -1;
    return d;
}();
DiscImage* cd_disc = nullptr;

uint64_t cd_now() { return sched_current_cycle(); }

bool cd_has_disc() { return cd_disc != nullptr && !cd.shell_open; }

void cd_lba_to_bcd_msf(int32_t lba, uint8_t out[3]) {
    int32_t n = lba + 150;
    if (n < 0) n = 0;
    out[0] = cd_to_bcd(n / 4500 % 100);
    out[1] = cd_to_bcd(n % 4500 / 75);
    out[2] = cd_to_bcd(n % 75);
}

// ---- responses and the interrupt line ---------------------------------------

// The response FIFO is 16 bytes: a response shorter than that is padded
// with zeros, and reading on past its end runs through the padding and then
// repeats the response from its first byte.
void cd_response_begin() {
    cd.response_pos = 0;
    cd.response_len = 0;
    std::memset(cd.response, 0, sizeof cd.response);
}

void cd_response_push(uint8_t b) {
    if (cd.response_len < 16) cd.response[cd.response_len++] = b;
}

// The delay of the response being armed: 5000 cycles, longer for the first
// response of a command (set while the command runs).
static uint32_t arm_delay = kCdIrqDelay;

void cd_arm(uint8_t type) {
    if ((cd.irq_flag & 7) != 0) cd_note_irq_overwrite(cd.irq_flag & 7, type & 7);
    ++cd.response_seq;
    cd.irq_flag = type;
    cd.irq_delivered = 0;
    cd.irq_due_cycle = cd_now() + arm_delay;
    cd_wake();
    cd_trace('I', type);
}

// A response takes its time to come from the drive's controller: until it
// arrives the flag register and the response FIFO look as they did before
// and the status port shows the drive busy, so a host that waits for the
// busy bit to clear before it looks at the flag sees every response.
bool cd_response_in_flight() {
    return cd.irq_flag != 0 && cd.irq_due_cycle != 0 && cd_now() < cd.irq_due_cycle;
}

void cd_deliver_irq() {
    if (cd.irq_due_cycle != 0 && cd_now() < cd.irq_due_cycle) return;
    if ((cd.irq_flag & cd.irq_enable & 7) != 0 && cd.irq_delivered == 0) {
        irq_raise(IRQ_CDROM);
        cd.irq_delivered = 1;
        cd.delivered_seq = cd.response_seq;
        cd_trace('F', cd.irq_flag);
        if ((cd.irq_flag & 7) == 1) cd_timing_mark(cd.delivered_record, 0x20);
    }
}

void cd_after_arm() {
    if (cd.irq_flag != 0 && (cd.irq_flag & cd.irq_enable & 7) == 0) cd_trace('f', cd.irq_flag);
    cd_deliver_irq();
}

void cd_respond(uint8_t type, std::initializer_list<uint8_t> bytes) {
    cd_response_begin();
    for (uint8_t b : bytes) cd_response_push(b);
    cd_arm(type);
}

// ---- data FIFO ---------------------------------------------------------------

static bool fifo_has_data() {
    return (cd.request & 0x80) != 0 && cd.fifo.size > 0 && cd.data_pos < cd.fifo.size;
}

void cd_fifo_load(int n, bool only_untaken) {
    CdBuffer& b = cd.buffers[n & 7];
    if (b.size <= 0) return;
    if (only_untaken && b.taken >= b.size) return;
    std::memcpy(cd.fifo.data, b.data, kCdSectorData);
    cd.fifo.size = b.size;
    cd.data_pos = 0;
    b.taken = b.size;
}

static void data_fifo_fill() {
    if ((cd.request & 0x80) == 0) return;
    if (cd.fifo.size != 0 && cd.data_pos < cd.fifo.size) return;
    cd_fifo_load(cd.read_buffer, false);
}

static void note_empty_read() {
    if (cd.read_buffer != cd.write_buffer) ++cd.counters.data_underruns;
}

// Reading past the end of a sector repeats one byte near its end: the byte
// at 0x7F8 of a 0x800-byte sector, at 0x920 of a 0x924-byte one.
static uint8_t data_past_end() {
    if ((cd.request & 0x80) == 0 || cd.fifo.size <= 0) return 0;
    return cd.fifo.data[cd.fifo.size == 2048 ? 2048 - 8 : cd.fifo.size - 4];
}

// ---- ports -------------------------------------------------------------------

static uint32_t port_read(uint32_t port);

uint32_t cdrom_reg_read(uint32_t address) {
    const uint32_t v = port_read(address & 3);
    cd_trace('R', address & 3, v);
    return v;
}

static uint32_t port_read(uint32_t port) {
    switch (port) {
    case 0: {
        const bool arriving = cd_response_in_flight();
        uint8_t v = cd.index & 3;
        // ADPBUSY: an XA-ADPCM stream is playing.
        if (cd.reading && cd.xa.active) v |= 0x04;
        if (cd.param_count == 0) v |= 0x08;
        if (cd.param_count < 16) v |= 0x10;
        if (!arriving && cd.response_pos < cd.response_len) v |= 0x20;
        if (fifo_has_data()) v |= 0x40;
        // Busy while a command waits for the controller, a response is on
        // its way or the controller restarts after Reset.
        if (cd.queued || arriving || cd_resetting()) v |= 0x80;
        return v;
    }
    case 1: {
        if (cd_response_in_flight()) return 0;
        const uint8_t v = cd.response[cd.response_pos & 15];
        // The position counts on past the end (16..31 once the FIFO has been
        // read round), so the status port keeps showing it empty.
        cd.response_pos = cd.response_pos + 1 >= 32 ? 16 : cd.response_pos + 1;
        return v;
    }
    case 2:
        if (fifo_has_data()) return cd.fifo.data[cd.data_pos++];
        if (cd.request & 0x80) note_empty_read();
        return data_past_end();
    default:
        // Bits 5-7 of both registers read as 1.
        if ((cd.index & 1) == 0) return cd.irq_enable | 0xE0u;
        return cd_response_in_flight() ? 0xE0u : (cd.irq_flag | 0xE0u);
    }
}

// The queued command runs once no response waits for its acknowledge and
// the controller is not restarting.
static void issue_queued() {
    if (!cd.queued || cd.irq_flag != 0 || cd_resetting()) return;
    std::memcpy(cd.params, cd.queued_params, 16);
    cd.param_count = cd.queued_count;
    cd.queued = 0;
    cd_issue_command(cd.queued_cmd);
}

static void acknowledge(uint8_t value) {
    // A response still on its way is not there to be acknowledged.
    if (cd_response_in_flight()) value &= uint8_t(~0x1F);
    const uint8_t old = cd.irq_flag;
    // The response's bytes stay in the response FIFO: a host may acknowledge
    // first and read them afterwards. Bit 6 empties the parameter FIFO.
    cd.irq_flag = uint8_t(cd.irq_flag & (~value | 0xE0));
    if ((old & 0x1F) != 0 && (cd.irq_flag & 0x1F) == 0) {
        cd.irq_delivered = 0;
        cd_shell_open_event();
    }
    if (value & 0x40) cd.param_count = 0;
    if (cd.held && cd.deferred_due == 0) cd.deferred_due = cd_now() + 500;
    cd_wake();
    cd_command_done();
    issue_queued();
}

static void port_write(int port, uint8_t v);

// A write may arm a response or schedule a second one sooner than the
// scheduler's current deadline: it looks again, so drive events land on
// their cycle.
void cdrom_reg_write(uint32_t address, uint32_t value) {
    cd_trace('W', address & 3, value & 0xFF);
    port_write(int(address & 3), uint8_t(value));
    sched_sync();
}

static void port_write(int port, uint8_t v) {
    if (port == 0) {
        cd.index = v & 3;
        return;
    }
    switch (port * 4 + cd.index) {
    case 4:  // command
        if (cd.irq_flag == 0 && !cd_resetting()) {
            cd_issue_command(v);
        } else {
            cd.queued_cmd = v;
            std::memcpy(cd.queued_params, cd.params, 16);
            cd.queued_count = cd.param_count;
            cd.queued = 1;
            cd_wake();
            cd.param_count = 0;
            cd_trace('Q', v);
            cd_log_command('Q', v, cd.queued_params, cd.queued_count);
            cdrom_rb_log("QUEUE", v, cd.queued_params, cd.queued_count);
        }
        break;
    case 7:
        cd.volume_pending[3] = v;
        break;
    case 8:
        if (cd.param_count < 16) cd.params[cd.param_count++] = v;
        break;
    case 9:
        cd.irq_enable = v & 0x1F;
        cd_wake();
        break;
    case 10:
        cd.volume_pending[0] = v;
        break;
    case 11:
        cd.volume_pending[2] = v;
        break;
    case 12:  // request register
        cd.request = v;
        if (v & 0x80) {
            data_fifo_fill();
        } else {
            cd.fifo.size = 0;
            cd.data_pos = 0;
        }
        break;
    case 13:
        acknowledge(v);
        break;
    case 14:
        cd.volume_pending[1] = v;
        break;
    case 15:
        // Bit 5 applies the pending volumes; bit 0 mutes XA-ADPCM, at once.
        if (v & 0x20) std::memcpy(cd.volume_applied, cd.volume_pending, 4);
        cd.adpcm_mute = v & 0x01;
        break;
    default:
        break;
    }
}

// ---- DMA channel 3 -----------------------------------------------------------

int cdrom_dma_ready() {
    if (dma_cdrom_pending() && (cd.request & 0x80)) data_fifo_fill();
    if (cd.fifo.size - cd.data_pos >= 4 && (cd.request & 0x80)) return 1;
    if (cd.request & 0x80) note_empty_read();
    return 0;
}

uint32_t cdrom_dma_words() {
    const uint32_t bytes = cd.fifo.size != 0 ? uint32_t(cd.fifo.size) : cd_whole_sectors() ? 2340u : 2048u;
    return (bytes + 3) / 4;
}

uint32_t cdrom_dma_read_word() {
    if ((cd.request & 0x80) == 0 || cd.fifo.size - cd.data_pos < 4) return 0;
    uint32_t w;
    std::memcpy(&w, cd.fifo.data + cd.data_pos, 4);
    cd.data_pos += 4;
    static const bool traced = [] {
        const char* v = std::getenv("PSX_CD_DMA_TRACE");
        return v != nullptr && v[0] != 0 && std::strcmp(v, "0") != 0;
    }();
    if (traced) cd_trace('D', w, uint32_t(cd.data_pos));
    return w;
}

int32_t cdrom_current_read_lba() { return cd.last_lba; }

// ---- commands ----------------------------------------------------------------

void cd_stop_reading_fields() {
    cd.reading = 0;
    cd.seek_phase = 0;
    cd.read_command = 0;
    cd.sector_countdown = 0;
    cd.sector_due = 0;
    cd.held = 0;
    cd.held_status = 0;
    cd.held_buffer = 0;
    cd.held_record = -1;
    cd.deferred_due = 0;
}

void cd_stop_playing() {
    // The head stays where play left it: GetlocP, and ReadN or Play without
    // a new target, go on from there.
    if (cd.play) {
        const int32_t n = cd.play_lba + 150 > 0 ? cd.play_lba + 150 : 0;
        cd.read_msf[0] = n / 4500;
        cd.read_msf[1] = n % 4500 / 75;
        cd.read_msf[2] = n % 75;
    }
    cd.play = 0;
    cd.play_track = 0;
    cd.play_countdown = 0;
    cd.play_end_pending = 0;
    cd.scan = 0;
}

void cd_reset_xa() {
    cd_xa_reset(&cd.xa);
}

void cd_reset_cd_audio() {
    cdrom_cd_audio_reset();
}

void cd_stop_all() {
    cd.seek_error_pending = 0;
    cd_stop_reading_fields();
    cd_stop_playing();
    cd_reset_xa();
    cd_reset_cd_audio();
}

// A second response's delay counts from the arrival of the first.
void cd_schedule_second(uint8_t cmd, uint32_t delay) {
    cd.pending_cmd = cmd;
    cd.pending = 1;
    cd.pending_due = cd_now() + arm_delay + delay;
    cd.second_scheduled = 1;
    cd_wake();
}

int32_t cd_read_msf_lba() { return cd_msf_to_lba(cd.read_msf[0], cd.read_msf[1], cd.read_msf[2]); }

bool cd_whole_sectors() { return cd.sector_size == 0 ? (cd.mode & 0x20) != 0 : cd.sector_size == 2; }

// Held after a SeekL or Init the pickup sits short of the read position.
int32_t cd_hold_lag() { return cd.seek_hold == kCdHoldInit ? 8 : cd.seek_hold == kCdHoldSeek ? 5 : 0; }

int32_t cd_head_lba() { return cd.play ? cd.play_lba : cd_read_msf_lba() - cd_hold_lag(); }

// Seeking: a target within 16 sectors of the pickup comes round under it
// (2048 cycles); a farther one takes a long seek, which settles in about
// 0x1B9000 cycles and adds the sled's travel, 30 cycles per sector of
// distance: about a third of a second across a whole 74-minute disc.
static constexpr uint32_t kCdNearSeek = 2048;
static constexpr uint32_t kCdLongSeek = 0x1B9000;
static constexpr int64_t kCdSledPerSector = 30;

static int64_t seek_distance(int32_t from, int32_t to) {
    const int64_t d = int64_t(to) - from;
    const int64_t a = d < 0 ? -d : d;
    return a > 450000 ? 450000 : a;  // no disc is longer than 100 minutes
}

uint32_t cd_seek_cycles(int32_t from, int32_t to) {
    const int64_t d = seek_distance(from, to);
    if (d <= 16) return kCdNearSeek;
    return uint32_t(kCdLongSeek + d * kCdSledPerSector);
}

void cd_drop_sectors() {
    cd.fifo.size = 0;
    cd.data_pos = 0;
    for (CdBuffer& b : cd.buffers) {
        b.size = 0;
        b.taken = 0;
    }
    cd.read_buffer = cd.write_buffer = 0;
}

static void set_read_msf_from_seek() {
    for (int i = 0; i < 3; ++i) cd.read_msf[i] = cd.seek_msf[i];
}

static void start_reading(uint8_t cmd) {
    const int32_t head = cd_head_lba();
    cd.seek_hold = 0;
    cd_stop_playing();
    cd.status &= 0x7F;
    cd_drop_sectors();
    cd.request &= 0x7F;
    cd.held = 0;
    cd.held_status = 0;
    cd.held_record = -1;
    cd.deferred_due = 0;
    if (cd.mode & 0x40) {
        cd_reset_xa();
        cd_reset_cd_audio();
    }
    // The first sector comes two sector periods on; a read that starts
    // with a far seek waits for the sled as well.
    uint32_t first = 2 * cd_real_period();
    if (cd.setloc_pending) {
        const int64_t d = seek_distance(head, cd_msf_to_lba(cd.seek_msf[0], cd.seek_msf[1], cd.seek_msf[2]));
        if (d > 16) first += uint32_t(d * kCdSledPerSector);
        set_read_msf_from_seek();
        cd.seek_phase = 1;
    }
    cd.setloc_pending = 0;
    cd.read_command = cmd;
    cd.seek_error_pending = 0;
    const uint32_t delay = cd_data_delay(first);
    cd.sector_countdown = int32_t(delay);
    cd.sector_due = cd_now() + delay;
    cd.reading = 1;
    cd_wake();
    cd.stall_cycles = 0;
    cd.status = cd.seek_phase ? uint8_t((cd.status & 0x9D) | 0x42) : uint8_t((cd.status & 0x1F) | 0x22);
    cd_note_delay('R', delay);
    static const bool bisect = [] {
        const char* v = std::getenv("PSX_RB_CD_BISECT");
        return v != nullptr && v[0] != 0 && std::strcmp(v, "0") != 0;
    }();
    if (bisect)
        std::fprintf(stderr,
                     "kestrelix: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                     "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                     (unsigned long long)cd_now(), unsigned(vblank_get_phase()), int(delay), cd.mode,
                     cd.active_divisor, cmd, cd_read_msf_lba(), cd.read_msf[0], cd.read_msf[1], cd.read_msf[2],
                     cd.irq_flag, cd.irq_due_cycle > cd_now() ? int(cd.irq_due_cycle - cd_now()) : 0);
}

// Without a disc (or with the shell open) the drive cannot respond: error
// 0x80.
bool cd_refuse_without_disc() {
    if (cd_has_disc()) return false;
    cd_respond(5, {uint8_t(cd.status | 1), 0x80});
    return true;
}

static void cmd_read(uint8_t cmd) {
    if (cd_refuse_without_disc()) return;
    if (cd.reading && (!cd.setloc_pending || cd.seek_lba == cd_read_msf_lba())) {
        cd.setloc_pending = 0;
        cd_respond(3, {cd.status});
        return;
    }
    start_reading(cmd);
    cd_respond(3, {cd.status});
}

static void cmd_setloc() {
    const uint8_t m = cd.params[0], s = cd.params[1], f = cd.params[2];
    const bool valid =
        m <= 0x99 && s <= 0x59 && f <= 0x74 && (m & 0x0F) <= 9 && (s & 0x0F) <= 9 && (f & 0x0F) <= 9;
    if (!valid) {
        cd_respond(5, {uint8_t(cd.status | 1), 0x10});
        return;
    }
    const int32_t previous = cd.last_lba >= 0 ? cd.last_lba : cd.seek_lba;
    cd.seek_msf[0] = cd_bcd_value(m);
    cd.seek_msf[1] = cd_bcd_value(s);
    cd.seek_msf[2] = cd_bcd_value(f);
    cd.seek_lba = cd_msf_to_lba(cd.seek_msf[0], cd.seek_msf[1], cd.seek_msf[2]);
    ++cd.seek_count;
    cd.setloc_pending = 1;
    const int32_t distance = cd.seek_lba - previous;
    cd.long_seek = (distance > 16 || distance < -16) ? 1 : 0;
    cd_warm_route_target(cd.seek_lba);
    cd_respond(3, {cd.status});
}

// The track whose range holds lba: track n when lba lies below the start of
// track n + 1, else the last; 0 when there is none or lba precedes track 1.
static int32_t cd_track_of(int32_t lba) {
    const int32_t n = disc_toc_track_count(cd_disc);
    if (n <= 0 || lba < disc_toc_track_start(cd_disc, 1)) return 0;
    for (int32_t t = 1; t < n; ++t)
        if (lba < disc_toc_track_start(cd_disc, t + 1)) return t;
    return n;
}

// Play without a track starts at the SetLoc target when one waits; else it
// goes on from where the head is: the playing position, or where the last
// play, seek or read left it (a Pause then Play resumes the song).
static void cmd_play() {
    if (cd_refuse_without_disc()) return;
    const int32_t want = cd.param_count >= 1 ? cd_bcd_value(cd.params[0]) : 0;
    int32_t track = want, position = 0;
    if (want != 0) {
        position = disc_toc_track_start(cd_disc, want);
    } else {
        if (cd.setloc_pending) {
            position = cd.seek_lba != -1 ? cd.seek_lba
                                         : cd_msf_to_lba(cd.seek_msf[0], cd.seek_msf[1], cd.seek_msf[2]);
            cd.setloc_pending = 0;
        } else {
            position = cd.play ? cd.play_lba : cd_read_msf_lba();
        }
        if (position < 0) position = 0;
        track = cd_track_of(position);
    }
    const bool audio = track >= 1 && track <= disc_toc_track_count(cd_disc) && disc_toc_track_is_audio(cd_disc, track);
    if (audio) {
        cd_stop_reading_fields();
        cd_reset_cd_audio();
        cd.seek_hold = 0;
        cd.play_end_pending = 0;
        cd.play = 1;
        cd_wake();
        cd.scan = 0;
        cd.play_track = track;
        cd.play_lba = position;
        cd.play_countdown = int32_t(kCdAudioPeriod1x);
    } else if (want != 0) {
        cd_respond(5, {uint8_t(cd.status | 1), 0x10});
        return;
    } else {
        cd_stop_reading_fields();
        cd.play_end_pending = 0;
    }
    cd.status = uint8_t((cd.status & 0x1D) | 0x82);
    cd_respond(3, {cd.status});
}

// Forward and Backward: while CD-DA plays, the pickup skips ahead or back
// (the player's sector clock goes on, each sector played a short snippet of
// the music) until Play or Pause ends the search. The status byte stays
// "playing". With nothing playing the drive cannot respond (80h).
static void cmd_scan(uint8_t direction) {
    if (cd_refuse_without_disc()) return;
    if (!cd.play) {
        cd_respond(5, {uint8_t(cd.status | 1), 0x80});
        return;
    }
    cd.scan = direction;
    cd_respond(3, {cd.status});
}

// Pause stops a read or play about 1026000 cycles after its first response
// (a console takes 1007k-1046k, at either speed and wherever the head is);
// an already paused drive answers after about 0x1DF2 cycles. The second
// response is armed that long after the first arrived, less its own
// delivery delay.
static uint32_t pause_delay() {
    if (cd.reading || cd.play || (cd.status & 0xA0)) return 1026000 - kCdIrqDelay;
    return 0x1DF2;
}

// Stop brakes the spinning disc: about 0xD38ACA cycles from single speed,
// 0x18A6076 from double speed; with the motor already off about 0x1D7B.
uint32_t cd_brake_cycles() { return cd_scaled_delay((cd.mode & 0x80) ? 0x18A6076u : 0xD38ACAu); }

static uint32_t stop_delay() { return (cd.status & 0x02) ? cd_brake_cycles() : 0x1D7Bu; }

// GetlocL reports the header and subheader of the last sector read; with
// none read since power-on (or since a seek error), while seeking, or while
// audio plays (audio sectors carry no header) the drive cannot respond.
static void cmd_getlocl() {
    if (cd.seek_phase || cd.last_lba == -1 || cd.play) {
        cd_respond(5, {uint8_t(cd.status | 1), 0x80});
        return;
    }
    uint8_t msf[3];
    cd_lba_to_bcd_msf(cd.last_lba, msf);
    cd_response_begin();
    for (uint8_t b : msf) cd_response_push(b);
    cd_response_push(cd.last_header_mode ? cd.last_header_mode : 2);
    for (uint8_t b : cd.last_subheader) cd_response_push(b);
    cd_arm(3);
}

// GetlocP answers the subchannel position under the head: the track that
// holds it, index 1 from the track's INDEX 01 on (0 in its pregap, where
// the relative time counts down to 00:00:00 in the sector before INDEX 01),
// the time relative to INDEX 01 and the absolute time. Held after a SeekL
// the pickup sits five sectors short of the target, after Init eight short
// of 00:02:00 (five short of the last header Init reads on its way there,
// 00:01:72); past the lead-out there is no subchannel to read.
static void cmd_getlocp() {
    int32_t track = 1, position = cd_read_msf_lba(), start = 0;
    if (!cd.play) position -= cd_hold_lag();
    if (!cd.play && cd_disc != nullptr && position >= int32_t(disc_leadout_lba(cd_disc))) {
        cd_respond(5, {uint8_t(cd.status | 1), 0x80});
        return;
    }
    if (cd.play) {
        track = cd.play_track;
        position = cd.play_lba;
    } else if (cd_disc != nullptr) {
        track = cd_track_of(position < 0 ? 0 : position);
        if (track == 0) track = 1;
    }
    if (cd_disc != nullptr && disc_toc_track_count(cd_disc) > 0) start = disc_toc_track_start(cd_disc, track);
    const int32_t rel = position >= start ? position - start : start - position - 1;
    const uint8_t index = position >= start ? 0x01 : 0x00;
    uint8_t abs[3];
    cd_lba_to_bcd_msf(position, abs);
    cd_respond(3, {cd_to_bcd(track % 100), index, cd_to_bcd(rel / 4500 % 100), cd_to_bcd(rel % 4500 / 75),
                cd_to_bcd(rel % 75), abs[0], abs[1], abs[2]});
}

// The parameter counts each command takes; a command the controller does not
// know has none (`known` false).
struct CommandShape {
    bool known;
    int8_t min, max;
};

static CommandShape command_shape(uint8_t cmd) {
    switch (cmd) {
    case 0x02:
        return {true, 3, 3};  // SetLoc
    case 0x03:
        return {true, 0, 1};  // Play, optional track
    case 0x0D:
        return {true, 2, 2};  // SetFilter
    case 0x0E:
    case 0x12:
    case 0x14:
        return {true, 1, 1};  // SetMode, SetSession, GetTD
    case 0x19:
        return {true, 1, 16};  // Test: a sub-function, then its own parameters
    case 0x1C:
        return {true, 0, 16};  // Reset runs whatever parameters came with it
    case 0x1D:
        return {true, 2, 2};  // GetQ: ADR, POINT
    case 0x01:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0F:
    case 0x10:
    case 0x11:
    case 0x13:
    case 0x15:
    case 0x16:
    case 0x1A:
    case 0x1B:
    case 0x1E:
        return {true, 0, 0};
    default:
        // 0x00 (Sync), 0x17/0x18 (SetClock, GetClock: not in this
        // controller), 0x1F and above.
        return {false, 0, 0};
    }
}

// The controller answers a command 0x5CF4 cycles after it takes it up. With
// the spindle turning it takes a command up only between its passes over
// the disc's subcode, eight to a sector at normal speed (every 56448
// cycles), whatever the speed: the first response comes 0x5CF4 to 80243
// cycles after the command, by where between two passes it came. Commands
// that come at any moment wait 52020 cycles on average; a command sent as
// soon as the last response came waits almost a whole pass, about 55k. A
// console spreads its first responses over 24k-182k cycles, 46k-58k on
// average by command. The passes run on the guest clock, so the delay is a
// function of the cycle count alone (the same in a replay and after a state
// load). At the accelerated speeds the drive answers as soon as any
// response may be delivered.
static constexpr uint32_t kCdAnswer = 0x5CF4;
static constexpr uint32_t kCdPass = 0x6E400 / 8;

static uint32_t first_response_delay() {
    if (cd.active_divisor != 1 && !cd.xa.active) return kCdIrqDelay;
    if (!(cd.status & 0x02)) return kCdAnswer;
    const uint32_t into = uint32_t(cd_now() % kCdPass);
    return kCdAnswer + (into == 0 ? 0 : kCdPass - into);
}

static void run_command(uint8_t cmd);
static void note_header(int32_t lba);

// A seek, spin-up or spin-down is mechanical work the drive finishes on its
// own; any other second response still owed is dropped by a new command.
static bool moves_the_drive(uint8_t pending_cmd) {
    switch (pending_cmd) {
    case 0x07:  // MotorOn
    case 0x08:  // Stop
    case 0x15:  // SeekL
    case 0x16:  // SeekP
        return true;
    default:
        return false;
    }
}

// Commands that only ask or set what the next operation uses: a seek,
// spin-up or spin-down under way goes on through them and still answers.
static bool leaves_drive_alone(uint8_t cmd) {
    switch (cmd) {
    case 0x01:  // GetStat
    case 0x02:  // SetLoc
    case 0x0B:  // Mute
    case 0x0C:  // Demute
    case 0x0D:  // SetFilter
    case 0x0E:  // SetMode
    case 0x0F:  // GetParam
    case 0x10:  // GetlocL
    case 0x11:  // GetlocP
    case 0x13:  // GetTN
    case 0x14:  // GetTD
        return true;
    default:
        return false;
    }
}

void cd_issue_command(uint8_t cmd) {
    cd_trace('C', cmd);
    cd_motor_settle();
    if (cd.pending && !(moves_the_drive(cd.pending_cmd) && leaves_drive_alone(cmd))) {
        cd_trace('X', cd.pending_cmd);
        cd.pending = 0;  // a second response still owed is dropped
        // A pause goes on all the same: no longer reading or playing.
        if (cd.pending_cmd == 0x09) cd.status &= uint8_t(~0xE0);
    }
    uint8_t params[16];
    const int count = cd.param_count;
    std::memcpy(params, cd.params, 16);
    cd_response_begin();
    arm_delay = first_response_delay();
    const CommandShape shape = command_shape(cmd);
    if (!shape.known)
        cd_respond(5, {uint8_t(cd.status | 1), 0x40});  // invalid command
    else if (count < shape.min || count > shape.max)
        cd_respond(5, {uint8_t(cd.status | 1), 0x20});  // wrong number of parameters
    else
        run_command(cmd);
    arm_delay = kCdIrqDelay;
    cd.param_count = 0;
    cd_after_arm();
    cd_log_command('C', cmd, params, count);
    cdrom_rb_log("ISSUE", cmd, params, count);
}

static void run_command(uint8_t cmd) {
    switch (cmd) {
    case 0x01:  // GetStat
        // With the shell closed on a disc, the shell bit an opening (or
        // power-on) latched shows this once more and is cleared; the motor
        // bit is the spindle's.
        if (cd_has_disc()) {
            const uint8_t shown = cd.shell_report ? uint8_t(cd.status | 0x10) : cd.status;
            cd.status &= uint8_t(~0x10);
            cd.shell_report = 0;
            cd_respond(3, {shown});
            break;
        }
        cd.status |= 0x10;
        cd_respond(3, {cd.status});
        break;
    case 0x02:
        cmd_setloc();
        break;
    case 0x03:
        cmd_play();
        break;
    case 0x06:
    case 0x1B:
        cmd_read(cmd);
        break;
    case 0x07:  // MotorOn
        if (cd.status & 0x02) {
            cd_respond(5, {uint8_t(cd.status | 1), 0x20});
            break;
        }
        cd_respond(3, {cd.status});
        cd_schedule_second(cmd, cd_scaled_delay(30000));
        cd_note_delay('M', cd_scaled_delay(30000));
        break;
    case 0x08: {  // Stop
        const uint32_t delay = stop_delay();
        cd_stop_all();
        cd.seek_hold = 0;
        cd.motor_due = 0;
        cd.status &= 0x1F;
        cd_respond(3, {cd.status});
        cd_schedule_second(cmd, delay);
        cd_note_delay('T', delay);
        break;
    }
    case 0x09: {  // Pause
        const uint32_t delay = pause_delay();
        // A read still seeking its first sector ends its approach there: the
        // pickup holds at the target, the last header it read three sectors
        // short of it.
        if (cd.reading && cd.seek_phase) note_header(cd_read_msf_lba() - 3);
        cd_stop_all();
        cd_respond(3, {uint8_t(cd.status & 0x1F)});
        cd_schedule_second(cmd, delay);
        cd_note_delay('P', delay);
        break;
    }
    case 0x0A:  // Init: the mode becomes 0x20, the motor runs, the pickup goes home
        cd_stop_all();
        cd.mode = 0x20;
        cd.sector_size = 2;
        cd.seek_hold = 0;
        cd.motor_due = 0;
        cd.status = cd_has_disc() ? 0x02 : 0x10;
        // Home is the start of the data track (00:02:00), where reads go on
        // from: the pickup goes there, reading the headers before it on the
        // way, and holds in the pregap as after a SeekL: GetlocL the last
        // header it read (00:01:72), GetlocP 00:01:67. A drive that has read
        // no header since its reset (power-on, Reset) keeps none: GetlocL
        // cannot answer until a read or SeekL.
        if (cd_has_disc()) {
            cd.read_msf[0] = 0;
            cd.read_msf[1] = 2;
            cd.read_msf[2] = 0;
            cd.seek_hold = kCdHoldInit;
            if (cd.last_lba != -1) note_header(-3);
        }
        cd_respond(3, {cd.status});
        cd_schedule_second(cmd, kCdInitDoneDelay);
        break;
    case 0x0B:
    case 0x0C:
        cd.muted = cmd == 0x0B;
        cd_respond(3, {cd.status});
        break;
    case 0x0D:  // SetFilter
        if (cd.param_count >= 2) {
            cd.filter_file = cd.params[0];
            cd.filter_channel = cd.params[1];
            cd_reset_xa();
        }
        cd_respond(3, {cd.status});
        break;
    case 0x0E:  // SetMode
        if (cd.param_count >= 1) {
            cd.mode = cd.params[0];
            if (!(cd.mode & 0x10)) cd.sector_size = (cd.mode & 0x20) ? 2 : 1;
            if (!(cd.mode & 0x40)) {
                cd_reset_xa();
                cd_reset_cd_audio();
            }
        }
        cd_respond(3, {cd.status});
        break;
    case 0x0F:
        cd_respond(3, {cd.status, cd.mode, 0x00, cd.filter_file, cd.filter_channel});
        break;
    case 0x10:
        cmd_getlocl();
        break;
    case 0x11:
        cmd_getlocp();
        break;
    case 0x12:  // SetSession: an image holds session 1 alone
        if (cd.params[0] != 1) {
            cd_respond(5, {uint8_t(cd.status | 1), 0x10});
            break;
        }
        if (cd_refuse_without_disc()) break;
        cd_stop_all();
        cd.status = uint8_t((cd.status & 0x1F) | 0x40);
        cd_respond(3, {cd.status});
        cd_schedule_second(cmd, cd_scaled_delay(0x1B9000));
        break;
    case 0x13: {  // GetTN
        int32_t n = cd_disc ? disc_toc_track_count(cd_disc) : 1;
        if (n < 1) n = 1;
        cd_respond(3, {cd.status, 0x01, cd_to_bcd(n % 100)});
        break;
    }
    case 0x14: {  // GetTD: track 0 is the end of the disc; past the last track or not BCD (AAh), error 0x10
        if (cd_refuse_without_disc()) break;
        const uint8_t t = cd.params[0];
        const int32_t tracks = disc_toc_track_count(cd_disc);
        if ((t & 0x0F) > 9 || t > 0x99 || cd_bcd_value(t) > tracks) {
            cd_respond(5, {uint8_t(cd.status | 1), 0x10});
            break;
        }
        const int32_t lba =
            t == 0 ? int32_t(disc_toc_leadout(cd_disc)) : disc_toc_track_start(cd_disc, cd_bcd_value(t));
        uint8_t msf[3];
        cd_lba_to_bcd_msf(lba, msf);
        cd_respond(3, {cd.status, msf[0], msf[1]});
        break;
    }
    case 0x15:
    case 0x16:  // SeekL, SeekP
    {
        if (cd_refuse_without_disc()) break;
        ++cd.seek_count;
        const int32_t head = cd_head_lba();
        cd_stop_all();
        cd.seek_hold = 0;
        set_read_msf_from_seek();
        // Reading, seeking and playing are never shown together.
        cd.status = uint8_t((cd.status & 0x1F) | 0x40);
        cd_respond(3, {cd.status});
        const uint32_t delay = cd_scaled_delay(cd_seek_cycles(head, cd_read_msf_lba()));
        cd_schedule_second(cmd, delay);
        cd_note_delay('S', delay);
        break;
    }
    case 0x04:
    case 0x05:
        cmd_scan(cmd == 0x04 ? 1 : 2);
        break;
    case 0x19:
        cd_cmd_test(cd.params);
        break;
    case 0x1C:
        cd_cmd_reset();
        break;
    case 0x1D:
        cd_cmd_getq(cd.params);
        break;
    case 0x1A:  // GetID: with the shell open the drive refuses at once
        if (cd.shell_open) {
            cd_respond(5, {uint8_t(cd.status | 1), 0x80});
            break;
        }
        cd_respond(3, {cd.status});
        cd_schedule_second(cmd, kCdGetIdDelay);
        break;
    case 0x1E:  // ReadTOC
        cd_respond(3, {cd.status});
        cd_schedule_second(cmd, kCdReadTocDelay);
        break;
    default:
        break;
    }
}

// The header and subheader of the sector at lba as the last the pickup read
// (a data seek finds its target by them, so it ends with the target's in
// hand): GetlocL reports them. A cooked image, and the sectors before LBA 0
// that images do not hold, give mode byte 0 (reported as 2) and no
// subheader.
static void note_header(int32_t lba) {
    if (cd_disc == nullptr) return;
    uint8_t raw[kDiscRawBytes];
    const bool have_raw = lba >= 0 && disc_read_raw_sector(cd_disc, uint32_t(lba), raw, sizeof raw) != 0;
    cd.last_lba = lba;
    cd.last_header_mode = have_raw ? raw[15] : 0;
    if (have_raw && raw[15] == 2)
        std::memcpy(cd.last_subheader, raw + 16, 4);
    else
        std::memset(cd.last_subheader, 0, 4);
}

void cd_command_done() {
    if (!cd.pending || cd_now() < cd.pending_due || cd.irq_flag != 0) return;
    cd.pending = 0;
    cd_response_begin();
    switch (cd.pending_cmd) {
    case 0x07:
        cd.status |= 0x02;
        cd_respond(2, {cd.status});
        break;
    case 0x08:
        cd.status &= uint8_t(~0xE2);
        cd_respond(2, {cd.status});
        break;
    case 0x09:
        // Paused: neither reading nor playing (play ended with the command).
        cd.status &= uint8_t(~0xE0);
        cd_respond(2, {cd.status});
        break;
    case 0x0A:
    case 0x1E:
        cd_respond(2, {cd.status});
        break;
    case 0x15:
    case 0x16: {
        cd.long_seek = 0;
        cd.setloc_pending = 0;
        // Past the end of the disc there is nothing to find; SeekL finds
        // sectors by their headers, which audio sectors lack: a seek error.
        const int32_t target = cd_read_msf_lba();
        const int32_t track = cd_disc != nullptr ? cd_track_of(target < 0 ? 0 : target) : 0;
        if (cd_disc != nullptr &&
            (target >= int32_t(disc_leadout_lba(cd_disc)) ||
             (cd.pending_cmd == 0x15 && track >= 1 && disc_toc_track_is_audio(cd_disc, track)))) {
            cd_seek_error();
            cd_seek_error_step();
            return;
        }
        // The drive holds at the target, neither reading nor seeking.
        if (cd.pending_cmd == 0x15) {
            note_header(target);
            cd.seek_hold = kCdHoldSeek;
        }
        cd.status = uint8_t((cd.status & 0x9F) | 0x02);
        cd_respond(2, {cd.status});
        break;
    }
    case 0x12:
        cd.status = uint8_t(cd.status & 0x9F);
        cd.setloc_pending = 0;
        cd_respond(2, {cd.status});
        break;
    case 0x1D:
        cd_getq_done();
        break;
    case 0x1A:
        // No disc: ID error, code 0x40. A disc whose first track is audio:
        // ID error, code 0x90. A data disc: licensed, Mode 2, the region.
        if (cd.shell_open)
            cd_respond(5, {uint8_t(cd.status | 1), 0x80});
        else if (cd_disc == nullptr)
            cd_respond(5, {0x08, 0x40, 0, 0, 0, 0, 0, 0});
        else if (disc_toc_track_count(cd_disc) >= 1 && disc_toc_track_is_audio(cd_disc, 1))
            cd_respond(5, {uint8_t(cd.status | 0x08), 0x90, 0, 0, 0, 0, 0, 0});
        else
            cd_respond(2, {cd.status, 0x00, 0x20, 0x00, uint8_t(cd.region[0]), uint8_t(cd.region[1]),
                        uint8_t(cd.region[2]), uint8_t(cd.region[3])});
        break;
    case 0x06:
    case 0x1B:  // left pending by a loaded state: the sector at the read position now
        if (cd_read_position_fails()) return;  // the seek error is answered already
        if (cdrom_sector_read(cd.read_msf[0], cd.read_msf[1], cd.read_msf[2], nullptr)) {
            cd.read_buffer = cd.write_buffer;
            cd_fifo_load(cd.read_buffer, false);
            cd_respond(1, {cd.status});
        }
        break;
    default:
        break;
    }
    cd_after_arm();
    cdrom_rb_log("DONE", cd.pending_cmd, nullptr, 0);
}

// ---- the drive's event ------------------------------------------------------

// Nothing under way in the drive: no interrupt to deliver and no response
// on its way (one delivered and not yet acknowledged waits on the CPU), no
// command, sector, audio or deferred work, no motor or shell change coming.
// Every step of the event then finds nothing to do and no event is coming;
// the common case between loads. Found so, it is kept in kQuietDrive until
// something gives the drive work (cd_wake). Only the response's arrival
// depends on the time asked at, which never falls before the point the
// devices were last stepped to: a response that arrived by then stays
// arrived (the clock forgets it when it is set back), one that
// arrived later only by the present is looked at again next time.
static bool drive_idle() {
    if (cd_quiet()) return true;
    const bool irq_owed = (cd.irq_flag & cd.irq_enable & 7) != 0 && !cd.irq_delivered;
    const bool idle = !irq_owed && !cd_response_in_flight() && !cd.pending && !cd.queued && cd.deferred_due == 0 &&
                      !cd.reading && !cd.play && !cd.play_end_pending && !cd.data_end_pending &&
                      !cd.seek_error_pending && !cd.shell_event && !cd.shell_open && cd.motor_due == 0;
    if (idle && (cd.irq_flag == 0 || cd.irq_due_cycle <= guest_clock.sync_point)) guest_clock.quiet |= kQuietDrive;
    return idle;
}

uint32_t cdrom_cycles_to_event(uint32_t irq_mask) {
    if (!(irq_mask & (1u << IRQ_CDROM))) return 0xFFFFFFFFu;
    if (drive_idle()) return 0x7FFFFFFFu;
    const uint64_t now = cd_now();
    uint64_t best = 0xFFFFFFFFu;
    auto until = [now](uint64_t due) { return due > now ? due - now : 0; };
    if (cd.irq_flag != 0 && (cd.irq_flag & cd.irq_enable & 7) && !cd.irq_delivered) {
        const uint64_t t = cd.irq_due_cycle ? until(cd.irq_due_cycle) : 0;
        if (t < best) best = t;
    }
    // A masked response still becomes visible at the ports when it arrives.
    if (cd_response_in_flight() && until(cd.irq_due_cycle) < best) best = until(cd.irq_due_cycle);
    if (cd.pending) {
        const uint64_t t = until(cd.pending_due);
        if ((t > 0 || cd.irq_flag == 0) && t < best) best = t;
    }
    if (cd.queued && cd.reset_until != 0) {
        const uint64_t t = until(cd.reset_until);
        if (t < best) best = t;
    }
    if (cd.deferred_due) {
        const uint64_t t = until(cd.deferred_due);
        if (t < best) best = t;
    }
    if (cd.reading && !(cd.route_active && cd_host_has_not_consumed())) {
        const uint64_t t = cd.sector_countdown > 0 ? uint64_t(cd.sector_countdown) : 0;
        if (t < best) best = t;
    }
    if (cd.play) {
        const uint64_t t = cd.play_countdown > 0 ? uint64_t(cd.play_countdown) : 0;
        if (t < best) best = t;
    }
    if ((cd.play_end_pending || cd.data_end_pending || cd.seek_error_pending) && cd.irq_flag == 0) best = 0;
    return best > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(best);
}

// The INT4 owed when CD-DA play reached the end of its track and stopped.
static void end_of_play() {
    if (cd.play_end_pending && cd.irq_flag == 0) {
        cd.play_end_pending = 0;
        cd_respond(4, {cd.status});
        cd_after_arm();
    }
}

void cdrom_event(uint32_t elapsed) {
    if (drive_idle()) return;
    cd_shell_open_event();
    cd_motor_settle();
    cd_shell_close_check();
    cd_deliver_irq();
    cd_command_done();
    issue_queued();
    cd_deferred_step();
    if (cd.reading) cd_sector_step(elapsed);
    if (cd.play) cd_play_step(elapsed);
    end_of_play();
    if (cd.data_end_pending && cd.irq_flag == 0) {
        cd.data_end_pending = 0;
        cd_respond(4, {cd.status});
        cd_after_arm();
    }
    cd_seek_error_step();
    end_of_play();
    cd_shell_open_event();
    cd_shell_close_check();
    cd_deliver_irq();
}

// ---- queries -------------------------------------------------------------------

bool cdrom_disc_present() { return cd_has_disc(); }
bool cdrom_is_reading() { return cd.reading && !cd.xa.active; }
bool cdrom_cdda_playing() { return cd.xa.active; }
bool cdrom_streaming_active() { return cd.xa.active || (cd.reading && (cd.mode & 0x68)); }
int32_t cdrom_setloc_lba() { return cd.seek_lba; }
int32_t cdrom_last_lba() { return cd.last_lba; }
uint64_t cdrom_seek_count() { return cd.seek_count; }
CdromCounters cdrom_counters() { return cd.counters; }
