// The drive's reset, its save-state record (little-endian, packed, 23757
// bytes; the three shorter forms of older records load too), the shell (lid)
// with its open and close timing, the multi-disc list and the disc swap, and
// the post-load boost that shortens long drive delays after a state load.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/drive/drive_record.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/disc_image.h"
#include "core/time/clock.h"

namespace {

constexpr size_t kShortRecord = 4935;    // up to `held_status`
constexpr size_t kNoTailRecord = 23739;  // without the "CDF4" tail
constexpr size_t kNoVolumeRecord = 23745;  // without the CD audio volumes
constexpr size_t kFullRecord = 23757;
constexpr int kBoostFrames = 180;
constexpr uint32_t kBoostCap = 4096;

struct DiscList {
    std::string paths[8];
    int count = 0;
    int current = 0;
};
DiscList disc_list;

uint32_t cycles_until(uint64_t due, uint64_t now) {
    if (due == 0 || due <= now) return 0;
    const uint64_t d = due - now;
    return d > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(d);
}

// Writes or reads the record field by field in table order.
class Cursor {
public:
    Cursor(uint8_t* out, const uint8_t* in, size_t size) : out_(out), in_(in), size_(size) {}
    size_t pos() const { return pos_; }
    template <typename T>
    void field(T& v) {
        bytes(&v, sizeof v);
    }
    void bytes(void* p, size_t n) {
        if (out_) std::memcpy(out_ + pos_, p, n);
        else if (in_ && pos_ + n <= size_) std::memcpy(p, in_ + pos_, n);
        pos_ += n;
    }
    void zeros(size_t n) {
        if (out_) std::memset(out_ + pos_, 0, n);
        pos_ += n;
    }

private:
    uint8_t* out_;
    const uint8_t* in_;
    size_t size_;
    size_t pos_ = 0;
};

// Times travel as "cycles from now": `times` holds them on the way in and out.
struct RecordTimes {
    int32_t irq_delay = 0, pending_delay = 0, has_data = 0, magic2 = 0, magic4 = 0, magic5 = 0, deferred = 0;
    uint32_t scex_elapsed = 0, reset_delay = 0;
    uint8_t lid = 0;  // the shell, the spindle and the seek hold (kLid* bits)
};

// The lid byte: 0 in a record written before it was kept, else kLidKept
// with the shell's state, a spindle change under way (braking with the
// shell open, spinning up once it has closed) and the hold after a SeekL
// or after Init (records written before the Init hold was kept never set
// its bit: they load without it).
constexpr uint8_t kLidOpen = 0x01, kLidReport = 0x02, kLidEvent = 0x04, kLidMotorChange = 0x08,
                  kLidSeekHold = 0x10, kLidInitHold = 0x20, kLidKept = 0x80;

void serialize(Cursor& c, CdromDrive& d, RecordTimes& t, size_t layout) {
    c.field(d.index);
    c.field(d.status);
    c.field(d.request);
    c.field(d.irq_enable);
    c.field(d.irq_flag);
    c.field(d.irq_delivered);
    c.field(d.response_seq);
    c.field(d.delivered_seq);
    c.field(t.irq_delay);
    c.bytes(d.params, 16);
    c.field(d.param_count);
    c.bytes(d.response, 16);
    c.field(d.response_pos);
    c.field(d.response_len);
    c.bytes(d.fifo.data, kCdSectorData);
    c.field(d.data_pos);
    c.field(t.has_data);
    c.field(d.fifo.size);
    c.bytes(d.last_copy, kCdSectorData);
    c.field(d.last_lba);
    c.field(d.last_size);
    // Sixteen bytes that older records wrote as zero: the fast search, an
    // owed seek error, SCEx counting, the ADPCM mute bit, the controller's
    // restart after Reset, GetQ's entry, the sector size kept under the
    // ignore bit and the lid byte (zero in an older record: none of them).
    c.field(d.scan);
    c.field(d.seek_error_pending);
    c.field(d.scex_counting);
    c.field(d.adpcm_mute);
    c.field(t.scex_elapsed);
    c.field(t.reset_delay);
    c.field(d.getq_adr);
    c.field(d.getq_point);
    c.field(d.sector_size);
    c.field(t.lid);
    c.field(d.last_frame);
    c.field(d.last_mode);
    c.field(d.have_raw);
    c.field(d.last_header_mode);
    c.bytes(d.last_subheader, 4);
    c.bytes(d.seek_msf, 3);
    c.field(d.seek_lba);
    c.field(d.long_seek);
    c.field(d.reading);
    c.bytes(d.read_msf, 12);
    c.field(d.mode);
    c.field(d.read_command);
    c.field(d.sector_countdown);
    c.field(d.filter_file);
    c.field(d.filter_channel);
    c.field(d.muted);
    c.field(d.play);
    c.field(d.play_track);
    c.field(d.play_lba);
    c.field(d.play_countdown);
    c.field(d.play_end_pending);
    c.field(d.data_end_pending);
    c.field(d.cdda_sectors);
    c.field(d.xa.left_s1);
    c.field(d.xa.left_s2);
    c.field(d.xa.right_s1);
    c.field(d.xa.right_s2);
    c.field(d.xa.file);
    c.field(d.xa.channel);
    c.field(d.xa.coding);
    uint32_t xa_active = d.xa.active;
    c.field(xa_active);
    d.xa.active = xa_active != 0;
    c.field(d.active_divisor);
    c.field(d.stored_divisor);
    c.field(d.instant_budget);
    c.field(d.pending_cmd);
    c.field(d.pending);
    c.field(t.pending_delay);
    c.field(d.second_scheduled);
    c.field(d.queued_cmd);
    c.bytes(d.queued_params, 16);
    c.field(d.queued_count);
    c.field(d.queued);
    c.field(d.held);
    c.field(d.held_status);
    if (layout == kShortRecord) return;
    c.field(t.magic2);
    c.field(d.read_buffer);
    c.field(d.write_buffer);
    c.field(d.held_buffer);
    c.field(t.deferred);
    for (CdBuffer& b : d.buffers) {
        c.bytes(b.data, kCdSectorData);
        c.field(b.taken);
        c.field(b.size);
    }
    if (layout == kNoTailRecord) return;
    c.field(t.magic4);
    c.field(d.setloc_pending);
    c.field(d.seek_phase);
    if (layout == kNoVolumeRecord) return;
    // The CD audio volumes (LL, LR, RL, RR): the set written through the
    // ports, then the set in force.
    c.field(t.magic5);
    c.bytes(d.volume_pending, 4);
    c.bytes(d.volume_applied, 4);
}

int32_t magic(const char* m) {
    int32_t v;
    std::memcpy(&v, m, 4);
    return v;
}

// Reads the record into a scratch copy of the drive; false when it breaks
// any of the record's rules.
bool parse(const uint8_t* buffer, size_t size, CdromDrive& d, RecordTimes& t) {
    if (buffer == nullptr ||
        (size != kShortRecord && size != kNoTailRecord && size != kNoVolumeRecord && size != kFullRecord))
        return false;
    Cursor c(nullptr, buffer, size);
    serialize(c, d, t, size);
    if (c.pos() != size) return false;
    if (d.param_count < 0 || d.param_count > 16 || d.response_len < 0 || d.response_len > 16 ||
        d.response_pos < 0 || d.response_pos > 31 || d.queued_count < 0 || d.queued_count > 16 || d.index > 3)
        return false;
    if (d.last_size < 0 || d.last_size > kCdSectorData) return false;
    if (d.scan > 2 || d.seek_error_pending > 1 || d.scex_counting > 1 || d.adpcm_mute > 1 || d.sector_size > 2 ||
        (t.lid & 0x40) != 0 || (t.lid & (kLidSeekHold | kLidInitHold)) == (kLidSeekHold | kLidInitHold) ||
        (t.lid != 0 && !(t.lid & kLidKept)))
        return false;
    if (size == kShortRecord) return true;
    if (t.magic2 != magic("CDF2")) return false;
    for (int32_t i : {d.read_buffer, d.write_buffer, d.held_buffer})
        if (i < 0 || i > 7) return false;
    if (uint32_t(t.deferred) > 501) return false;
    for (const CdBuffer& b : d.buffers)
        if (b.size < 0 || b.size > kCdSectorData || b.taken < 0 || b.taken > b.size) return false;
    if (size == kNoTailRecord) return true;
    if (t.magic4 != magic("CDF4") || d.setloc_pending > 1 || d.seek_phase > 1) return false;
    return size == kNoVolumeRecord || t.magic5 == magic("CDF5");
}

// Both volume sets as the drive starts: each side to itself at unity.
void power_on_volumes(CdromDrive& d) {
    const uint8_t unity[4] = {0x80, 0x00, 0x00, 0x80};
    std::memcpy(d.volume_pending, unity, 4);
    std::memcpy(d.volume_applied, unity, 4);
}

void open_shell() {
    cd_stop_reading_fields();
    cd_stop_playing();
    cd_reset_xa();
    cd_reset_cd_audio();
    // The spindle brakes: the motor bit stays until it has stopped.
    const bool spinning = (cd.status & 0x02) != 0;
    cd.motor_due = spinning ? cd_now() + cd_brake_cycles() : 0;
    cd.status = uint8_t(0x10 | (spinning ? 0x02 : 0));
    cd.seek_hold = 0;
    cd.pending = 0;  // the second response of what the drive was doing is not coming
    cd.held = 0;
    cd.deferred_due = 0;
    cd.shell_close_cycle = cd_now() + kCdShellCloseDelay;
    cd.shell_open = 1;
    cd.shell_report = 1;
    cd.shell_event = 1;
    cd_wake();
    cd_shell_open_event();
    cd_trace('O');
}

void apply_boost_cap(bool verbose) {
    const uint64_t now = cd_now();
    if (cd.pending && cd.pending_due > now + kBoostCap) {
        if (verbose)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", cd.pending_cmd,
                         int(cycles_until(cd.pending_due, now)), int(kBoostCap));
        cd.pending_due = now + kBoostCap;
    }
    if (cd.reading && !cd.xa.active && cd.sector_countdown > int32_t(kBoostCap)) {
        if (verbose)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", cd.sector_countdown,
                         int(kBoostCap));
        cd.sector_countdown = int32_t(kBoostCap);
        cd.sector_due = now + kBoostCap;
    }
    if (cd.irq_due_cycle > now + kBoostCap) cd.irq_due_cycle = now + kBoostCap;
    cd_wake();
}

}  // namespace

// ---- reset -------------------------------------------------------------------

void cdrom_reset(const char* disc_path) {
    const int32_t stored = cd.stored_divisor, budget = cd.instant_budget;
    char region[4];
    std::memcpy(region, cd.region, 4);
    std::memset(&cd, 0, sizeof cd);
    std::memcpy(cd.region, region, 4);
    cd.stored_divisor = stored;
    cd.instant_budget = budget;
    cd.active_divisor = 1;
    cd.irq_enable = 0x1F;
    cd.seek_lba = -1;
    cd.last_lba = -1;
    cd_xa_reset(&cd.xa);
    power_on_volumes(cd);
    cd.held_buffer = 0;
    cd_warm_route_reset_matcher();
    // A reset without a path leaves the drive empty, not holding the disc
    // an earlier reset or swap mounted.
    disc_close(cd_disc);
    cd_disc = disc_path != nullptr ? disc_open(disc_path) : nullptr;
    // Powered on with a disc the drive spins it and still shows the shell
    // bit in its first status, the shell closed or not, until GetStat has
    // reported it: a host asks again.
    cd.status = cd_has_disc() ? 0x12 : 0x10;
    cd.shell_report = cd_has_disc() ? 1 : 0;
    cd.held_record = cd.delivered_record = -1;
    cdrom_trace_clear();
    cdrom_command_history_clear();
    cdrom_sector_history_clear();
    cdrom_loads_clear();
    cd_wake();
    cd_trace('N', cd_has_disc() ? 1 : 0);
}

// ---- state record ------------------------------------------------------------

size_t cdrom_state_size() { return kFullRecord; }

void cdrom_state_save(uint8_t* buffer) {
    const uint64_t now = cd_now();
    RecordTimes t;
    t.irq_delay = int32_t(cycles_until(cd.irq_due_cycle, now));
    t.pending_delay = cd.pending ? int32_t(cycles_until(cd.pending_due, now)) : 0;
    t.has_data = (cd.request & 0x80) && cd.fifo.size > 0 && cd.data_pos < cd.fifo.size;
    t.magic2 = magic("CDF2");
    t.magic4 = magic("CDF4");
    t.magic5 = magic("CDF5");
    if (cd.scex_counting) {
        const uint64_t e = now - cd.scex_start;
        t.scex_elapsed = e > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(e);
    }
    t.reset_delay = cd.reset_until > now ? uint32_t(cd.reset_until - now) : 0;
    t.lid = uint8_t(kLidKept | (cd.shell_open ? kLidOpen : 0) | (cd.shell_report ? kLidReport : 0) |
                    (cd.shell_event ? kLidEvent : 0) | (cd.motor_due != 0 ? kLidMotorChange : 0) |
                    (cd.seek_hold == kCdHoldSeek ? kLidSeekHold : 0) |
                    (cd.seek_hold == kCdHoldInit ? kLidInitHold : 0));
    if (cd.deferred_due) {
        const uint64_t d = cd.deferred_due > now ? cd.deferred_due - now : 0;
        t.deferred = int32_t(d >= 0x7FFFFFFF ? 0x80000000u : uint32_t(d + 1));
    }
    CdromDrive copy = cd;
    copy.last_frame = 0;
    Cursor c(buffer, nullptr, kFullRecord);
    serialize(c, copy, t, kFullRecord);
}

bool cdrom_state_load_legacy(const uint8_t* buffer, size_t size) {
    static CdromDrive scratch;
    scratch = cd;
    RecordTimes t;
    return parse(buffer, size, scratch, t);
}

bool cdrom_state_load(const uint8_t* buffer, size_t size) {
    static CdromDrive d;
    d = cd;
    RecordTimes t;
    if (!parse(buffer, size, d, t)) return false;
    const uint64_t now = cd_now();
    if (d.fifo.size < 0 || d.fifo.size > kCdSectorData) d.fifo.size = 0;
    if (d.data_pos < 0 || d.data_pos > d.fifo.size) d.data_pos = 0;
    if (size == kShortRecord) {
        std::memset(d.buffers, 0, sizeof d.buffers);
        std::memcpy(&d.buffers[0], &d.fifo, sizeof(CdBuffer));
        d.read_buffer = d.write_buffer = d.held_buffer = 0;
        d.deferred_due = 0;
    } else {
        d.deferred_due = t.deferred >= 1 ? now + uint32_t(t.deferred - 1) : 0;
    }
    if (size == kShortRecord || size == kNoTailRecord) d.setloc_pending = d.seek_phase = 0;
    // A record written before the volumes were kept: the drive's own, not
    // whatever the running session had set.
    if (size != kFullRecord) power_on_volumes(d);
    d.irq_due_cycle = t.irq_delay > 0 ? now + uint32_t(t.irq_delay) : 0;
    d.pending_due = d.pending ? now + uint32_t(t.pending_delay > 0 ? t.pending_delay : 0) : 0;
    d.sector_due = d.reading && d.sector_countdown > 0 ? now + uint32_t(d.sector_countdown) : 0;
    d.scex_start = d.scex_counting && now >= t.scex_elapsed ? now - t.scex_elapsed : 0;
    d.reset_until = t.reset_delay ? now + t.reset_delay : 0;
    d.held_record = d.delivered_record = -1;
    // The shell closes, and a spindle change ends, as long after the load as
    // from its start.
    d.shell_close_cycle = 0;
    d.motor_due = 0;
    if (t.lid & kLidKept) {
        d.shell_open = (t.lid & kLidOpen) != 0;
        d.shell_report = (t.lid & kLidReport) != 0;
        d.shell_event = (t.lid & kLidEvent) != 0;
        d.seek_hold = (t.lid & kLidSeekHold) ? kCdHoldSeek : (t.lid & kLidInitHold) ? kCdHoldInit : 0;
    } else {
        // An older record: an open shell shows as status 0x11.
        d.shell_open = cd_disc != nullptr && (d.status & 0x11) == 0x11;
        d.shell_report = (d.status & 0x10) != 0;
        d.shell_event = 0;
        d.seek_hold = 0;
    }
    if (d.shell_open) d.shell_close_cycle = now + kCdShellCloseDelay;
    cd = d;
    if (t.lid & kLidMotorChange) cd.motor_due = now + (cd.shell_open ? cd_brake_cycles() : kCdReadTocDelay);
    cd_wake();
    sched_sync();
    return true;
}

// ---- shell -----------------------------------------------------------------------

// The shell switch's report: the error bit alone and code 08h; the shell
// bit shows from the next status on.
void cd_shell_open_event() {
    if (!cd.shell_event || cd.irq_flag != 0) return;
    cd_response_begin();
    cd_response_push(0x01);
    cd_response_push(0x08);
    cd_arm(5);
    cd.shell_event = 0;
    cd_after_arm();
}

// The shell bit stays set until GetStat reports it; the disc spins up and
// its TOC is read before the motor bit shows.
void cd_shell_close_check() {
    if (cd.shell_event || !cd.shell_open || cd_now() < cd.shell_close_cycle) return;
    cd.shell_open = 0;
    cd.shell_close_cycle = 0;
    cd.status = uint8_t((cd.status & 0x0C) | 0x10);
    cd.motor_due = cd_disc != nullptr ? cd_now() + kCdReadTocDelay : 0;
    cd_wake();
    cd_trace('w', cd_disc != nullptr ? 1 : 0);
}

void cd_motor_settle() {
    if (cd.motor_due == 0 || cd_now() < cd.motor_due) return;
    cd.motor_due = 0;
    if (cd.shell_open)
        cd.status &= uint8_t(~0x02);
    else if (cd_disc != nullptr)
        cd.status |= 0x02;
}

void cdrom_stop_reading() { open_shell(); }

// ---- disc list and swap --------------------------------------------------------

void cdrom_set_disc_list(const char* const* paths, int count, int current) {
    disc_list = DiscList{};
    for (int i = 0; paths != nullptr && i < count && disc_list.count < 8; ++i)
        if (paths[i] != nullptr && std::strlen(paths[i]) <= 1023) disc_list.paths[disc_list.count++] = paths[i];
    disc_list.current = current >= 1 && current <= disc_list.count ? current : 0;
}

int cdrom_disc_list_count() { return disc_list.count; }
int cdrom_disc_list_current() { return disc_list.current; }
const char* cdrom_disc_list_path(int n) {
    return n >= 1 && n <= disc_list.count ? disc_list.paths[n - 1].c_str() : nullptr;
}
uint32_t cdrom_disc_leadout() { return cd_disc ? disc_toc_leadout(cd_disc) : 0; }
int32_t cdrom_disc_track_count() { return cd_disc ? disc_toc_track_count(cd_disc) : 0; }

bool cdrom_swap_disc(int n) {
    if (n < 1 || n > disc_list.count || disc_list.paths[n - 1].empty()) return false;
    open_shell();
    disc_close(cd_disc);
    cd_disc = disc_open(disc_list.paths[n - 1].c_str());
    if (cd_disc == nullptr) {
        disc_list.current = 0;
        return false;
    }
    cd.fifo.size = 0;
    cd.data_pos = 0;
    std::memset(cd.buffers, 0, sizeof cd.buffers);
    cd.request &= 0x7F;
    cd.read_buffer = cd.write_buffer = 0;
    cd.last_lba = -1;
    // The new disc's TOC is read in its lead-in: that is where the pickup is.
    cd.read_msf[0] = cd.read_msf[1] = cd.read_msf[2] = 0;
    cd.seek_phase = 0;
    cd.last_size = 0;
    ++cd.seek_count;
    cd.seek_lba = -1;
    cd_warm_route_reset_matcher();
    disc_list.current = n;
    cd_trace('M', uint32_t(n));
    sched_sync();
    return true;
}

// ---- post-load boost -----------------------------------------------------------

void cdrom_post_load_boost() {
    cd.boost_frames = kBoostFrames;
    const char* probe = std::getenv("PSX_POST_LOAD_PROBE");
    const bool verbose = probe != nullptr && probe[0] == '1';
    if (verbose)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostFrames,
                     int(kBoostCap));
    apply_boost_cap(verbose);
}

void cdrom_boost_tick() {
    if (cd.boost_frames <= 0) return;
    apply_boost_cap(false);
    --cd.boost_frames;
}

bool cdrom_boost_active() {
    return cd.boost_frames > 0 &&
           ((cd.pending && cd.pending_due > cd_now()) || (cd.reading && !cd.xa.active));
}

int cdrom_boost_frames() { return cd.boost_frames; }
