// The drive's diagnostics, written as a side effect of its work and never
// read by it: the trace ring of port accesses and drive events, the command
// history, the sector history, the sector timing ring with its statistics,
// the load bursts and the status snapshot. All preallocated; nothing here
// allocates on the guest thread.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cdrom/drive/drive_record.h"
#include "core/hooks/session_flags.h"
#include "core/mem/bus.h"
#include "core/run/game_entry.h"
#include "core/time/irq.h"
#include "core/time/vblank.h"

namespace {

// Each ring pairs with a running total: the next record goes to slot total % size, and once the
// total passes the size the oldest record is overwritten. With the 4096 timing slots, record 5000
// lands in slot 904 and replaces record 904.
constexpr uint64_t kTraceSize = 65536;
constexpr uint64_t kCommandSize = 8192;
constexpr uint64_t kSectorSize = 8192;
constexpr uint64_t kTimingSize = 4096;
constexpr uint64_t kLoadsSize = 128;

// Written front to back on every port access: in 2 MB pages (see the clear).
alignas(kHugePageAlign) CdromTraceRecord trace_ring[kTraceSize];
uint64_t trace_total = 0;
CdromCommandRecord command_ring[kCommandSize];
uint64_t command_total = 0;
CdromSectorRecord sector_ring[kSectorSize];
uint64_t sector_total = 0;
CdromTimingRecord timing_ring[kTimingSize];
uint64_t timing_total = 0;
CdromLoadBurst loads_ring[kLoadsSize];
uint64_t loads_total = 0;
CdromIrqOverwrites irq_overwrites{};

// Delay sums gathered since the last cdrom_timing_reset_window. The timing ring itself is not
// emptied by a reset; start_seq marks the first record that belongs to the window, and start_cycle
// gives its length.
struct Window {
    uint64_t start_seq = 0, start_cycle = 0;
    uint64_t stream_starts = 0, read_starts = 0, read_start_cycles = 0, pauses = 0, pause_cycles = 0, seeks = 0,
             seek_cycles = 0, motors = 0, motor_cycles = 0, stops = 0, stop_cycles = 0;
} window;

// Host time, unlike the guest cycles used elsewhere here. The steady clock has no fixed relation
// to the date, so only the difference between two values means anything; load bursts use it for
// their real duration.
uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Cycles left until cd.pending_due, 0 when nothing is pending or the moment has passed. The
// comparison comes before the subtraction because the values are unsigned, and the cap at
// 0x7FFFFFFF keeps a distant due time from being cut to its low 32 bits.
uint32_t pending_left() {
    if (!cd.pending || cd.pending_due <= cd_now()) return 0;
    const uint64_t d = cd.pending_due - cd_now();
    return d > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(d);
}

// Turns a sequence number into its slot, or null when it is negative, not yet issued or already
// overwritten. With a total of 5000, record 904 is the oldest one found (distance 4096) and 903 is
// gone. The last test confirms that the slot really holds that number.
CdromTimingRecord* timing_of(int64_t seq) {
    if (seq < 0 || uint64_t(seq) >= timing_total || timing_total - uint64_t(seq) > kTimingSize) return nullptr;
    CdromTimingRecord& r = timing_ring[uint64_t(seq) % kTimingSize];
    return r.seq == uint64_t(seq) ? &r : nullptr;
}

}  // namespace

// ---- writers (the drive's own files call these) ----------------------------

void cd_trace(char kind, uint32_t a, uint32_t b, uint8_t c) {
    // The slot is chosen with the total before it is raised, so seq % size names the slot a record
    // sits in.
    CdromTraceRecord& r = trace_ring[trace_total % kTraceSize];
    r.seq = trace_total++;
    r.kind = kind;
    r.value_a = a;
    r.value_b = b;
    r.value_c = c;
    r.frame = dispatch_frame_number();
    r.i_stat = irq_ctl.i_stat;
    r.index = cd.index;
    r.status = cd.status;
    r.request = cd.request;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.mode = cd.mode;
    r.param_count = uint8_t(cd.param_count);
    r.response_pos = uint8_t(cd.response_pos);
    r.response_len = uint8_t(cd.response_len);
    // The FIFO counts as holding data only while request bit 0x80 is set and unread bytes remain.
    // The snapshot and the sector dump use the same test; keep the three alike.
    r.fifo_has_data = (cd.request & 0x80) && cd.fifo.size > 0 && cd.data_pos < cd.fifo.size;
    r.data_pos = uint16_t(cd.data_pos);
    r.fifo_size = uint16_t(cd.fifo.size);
    r.pending_cmd = cd.pending_cmd;
    r.pending = uint8_t(cd.pending != 0);
    r.pending_left = pending_left();
    r.reading = uint8_t(cd.reading != 0);
    r.read_command = cd.read_command;
    r.sector_countdown = cd.sector_countdown;
}

void cd_log_command(char kind, uint8_t cmd, const uint8_t* params, int count) {
    CdromCommandRecord& r = command_ring[command_total % kCommandSize];
    // Clearing first keeps parameters of the command that used this slot before from showing
    // behind a shorter list.
    std::memset(&r, 0, sizeof r);
    r.seq = command_total++;
    r.cycle = cd_now();
    r.frame = dispatch_frame_number();
    r.i_stat = irq_ctl.i_stat;
    r.kind = kind;
    r.command = cmd;
    // The stored count is also the length of the copy below, so the clamp to 0..16 is what keeps
    // it inside params.
    r.param_count = uint8_t(count < 0 ? 0 : count > 16 ? 16 : count);
    std::memcpy(r.params, params, r.param_count);
    r.status = cd.status;
    r.request = cd.request;
    r.irq_enable = cd.irq_enable;
    r.irq_flag = cd.irq_flag;
    r.mode = cd.mode;
    std::memcpy(r.seek_msf, cd.seek_msf, 3);
    // The drive keeps these as wider integers, so they are narrowed one by one; a three-byte copy
    // as for seek_msf would take only part of the first element.
    for (int i = 0; i < 3; ++i) r.read_msf[i] = uint8_t(cd.read_msf[i]);
    r.read_command = cd.read_command;
    r.reading = uint8_t(cd.reading != 0);
    r.pending_cmd = cd.pending_cmd;
    r.pending = uint8_t(cd.pending != 0);
    r.queued_cmd = cd.queued_cmd;
    r.queued = uint8_t(cd.queued != 0);
    r.response_len = uint8_t(cd.response_len);
    // All 16 bytes are copied whatever the length; only the first response_len belong to the
    // current response.
    std::memcpy(r.response, cd.response, 16);
}

namespace {

// Bytes as "%02x" joined by commas, "-" when there are none, cut before 49
// characters.
void hex_list(char (&out)[49], const uint8_t* bytes, int count) {
    if (count <= 0) {
        std::snprintf(out, sizeof out, "-");
        return;
    }
    size_t n = 0;
    out[0] = 0;
    for (int i = 0; i < count && n + 3 < sizeof out; ++i)
        n += size_t(std::snprintf(out + n, sizeof out - n, i == 0 ? "%02x" : ",%02x", bytes[i]));
    out[sizeof out - 1] = 0;
}

// Each tens digit is worth 16 in the byte but 10 in the number, hence the 6 taken off per ten:
// 0x25 is 37, less 2 * 6 gives 25. Digits above 9 are not rejected.
int bcd(uint8_t b) { return b - (b >> 4) * 6; }

}  // namespace

// Writes one line to stderr per call, and returns before any formatting unless the netplay CD
// trace is on. The printed n is the caller's count as given, while the parameter list is clamped
// to 16 bytes.
void cdrom_rb_log(const char* word, uint8_t cmd, const uint8_t* params, int count) {
    if (!session_netplay_cd_trace_enabled()) return;
    char param_text[49], response_text[49];
    hex_list(param_text, params, count < 0 ? 0 : count > 16 ? 16 : count);
    const int response_len = cd.response_len < 0 ? 0 : cd.response_len > 16 ? 16 : cd.response_len;
    hex_list(response_text, cd.response, response_len);
    const uint64_t now = cd_now();
    const int pending_left = cd.pending ? (cd.pending_due > now ? int(cd.pending_due - now) : 0) : 0;
    // GetTN answers the track count and GetTD a track's start (BCD minutes
    // and seconds).
    const int tracks = cmd == 0x13 && response_len >= 3 ? bcd(cd.response[2]) : 0;
    // The response holds no frame number, so 0 is passed for it. -1 marks a command other than
    // 0x14 or a response shorter than three bytes.
    const int td_lba =
        cmd == 0x14 && response_len >= 3 ? cd_msf_to_lba(bcd(cd.response[1]), bcd(cd.response[2]), 0) : -1;
    std::fprintf(stderr,
                 "kestrelix: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 word, session_netplay_sim_tick(), (unsigned long long)now, unsigned(vblank_get_phase()), cmd, count,
                 param_text, cd.status, response_len, response_text, cd.irq_flag, cd.mode, cd.reading != 0 ? 1 : 0,
                 cd.pending != 0 ? 1 : 0, pending_left, cd.pending ? cd.pending_cmd : 0, cd.seek_msf[0],
                 cd.seek_msf[1], cd.seek_msf[2], cd_msf_to_lba(cd.seek_msf[0], cd.seek_msf[1], cd.seek_msf[2]),
                 cd.read_msf[0], cd.read_msf[1], cd.read_msf[2], tracks, td_lba, session_netplay_resimulating() ? 1 : 0);
}

// The mode, header and subheader are taken from the drive's state at the time of the call, so they
// describe this sector only if the caller has stored them already. preview must have 128 readable
// bytes, whatever size says.
void cd_log_sector(int32_t lba, int32_t size, bool delivered, const uint8_t* preview) {
    CdromSectorRecord& r = sector_ring[sector_total % kSectorSize];
    r.seq = sector_total++;
    r.lba = lba;
    r.size = size;
    r.frame = dispatch_frame_number();
    r.mode = cd.mode;
    r.have_raw = cd.have_raw;
    r.header_mode = cd.last_header_mode;
    std::memcpy(r.subheader, cd.last_subheader, 4);
    r.delivered = delivered;
    r.preview_len = 128;
    std::memcpy(r.preview, preview, 128);
}

// Starts a record and returns its sequence number, which the caller keeps as the handle for
// cd_timing_mark. A due of 0 means no schedule: the current cycle is used, so the sector counts as
// exactly on time.
int64_t cd_timing_open(uint64_t due, int32_t lba) {
    CdromTimingRecord& r = timing_ring[timing_total % kTimingSize];
    r = CdromTimingRecord{};
    r.seq = timing_total++;
    r.due = due ? due : cd_now();
    r.read = cd_now();
    r.frame = dispatch_frame_number();
    r.lba = lba;
    return int64_t(r.seq);
}

// Flags only accumulate, and the armed and seen times are stamped the first time their flag
// arrives; later marks leave them alone. The flags are merged last because both tests need the old
// value. A handle whose record has left the ring is ignored.
void cd_timing_mark(int64_t seq, uint32_t flags) {
    CdromTimingRecord* r = timing_of(seq);
    if (r == nullptr) return;
    if ((flags & 0x10) && !(r->flags & 0x10)) r->armed = cd_now();
    if ((flags & 0x20) && !(r->flags & 0x20)) r->seen = cd_now();
    r->flags |= flags;
}

// These letters are separate from the trace kinds: here 'S' is a seek and 'M' the motor. Any
// letter not listed is counted as a stop.
void cd_note_delay(char kind, uint32_t cycles) {
    switch (kind) {
    case 'R':
        ++window.read_starts;
        window.read_start_cycles += cycles;
        // One of the bits 0x40, 0x20 or 0x08 is enough to count the read as a stream start as
        // well.
        if (cd.mode & 0x68) ++window.stream_starts;
        break;
    case 'P':
        ++window.pauses;
        window.pause_cycles += cycles;
        break;
    case 'S':
        ++window.seeks;
        window.seek_cycles += cycles;
        break;
    case 'M':
        ++window.motors;
        window.motor_cycles += cycles;
        break;
    default:
        ++window.stops;
        window.stop_cycles += cycles;
        break;
    }
}

// A data sector extends the newest burst when it ended at most 30 frames
// ago, else opens a new one.
void cd_note_load() {
    const uint32_t frame = dispatch_frame_number();
    CdromLoadBurst* b = loads_total ? &loads_ring[(loads_total - 1) % kLoadsSize] : nullptr;
    // A burst that ended at frame 100 is extended at frame 130, while frame 131 opens a new one.
    // The subtraction is unsigned, so a frame number lower than end_frame gives a huge gap and
    // also opens a new burst.
    if (b == nullptr || frame - b->end_frame > 30) {
        b = &loads_ring[loads_total++ % kLoadsSize];
        *b = CdromLoadBurst{};
        b->start_frame = frame;
        b->start_ms = now_ms();
    }
    // Moving the end with each sector makes the 30-frame limit apply to the gap between sectors,
    // not to the length of the burst.
    b->end_frame = frame;
    b->end_ms = now_ms();
    ++b->sectors;
    // Under a warm route the route's own rate is noted and the divisor is 0; otherwise the instant
    // budget and active divisor are. Both are rewritten per sector, so a burst shows the settings
    // of its last one.
    b->rate = cd.route_active && cd.active_route >= 0 ? cd.routes[cd.active_route].rate : cd.instant_budget;
    b->divisor = cd.route_active ? 0 : cd.active_divisor;
}

void cd_note_irq_overwrite(uint8_t previous, uint8_t next) {
    const CdromIrqOverwrite e{previous, next, dispatch_frame_number()};
    // first is written only while the count is still 0 and last on each call, so after a single
    // event the two are equal.
    if (irq_overwrites.count++ == 0) irq_overwrites.first = e;
    irq_overwrites.last = e;
}

// ---- readers -------------------------------------------------------------------

const CdromTraceRecord* cdrom_trace_ring(uint64_t* total) {
    // Hands out the live ring, not a copy. Only the newest min(total, 65536) records count, and
    // once the ring is full the oldest sits at slot total % 65536.
    if (total) *total = trace_total;
    return trace_ring;
}
const CdromCommandRecord* cdrom_command_history(uint64_t* total) {
    if (total) *total = command_total;
    return command_ring;
}
const CdromSectorRecord* cdrom_sector_history(uint64_t* total) {
    if (total) *total = sector_total;
    return sector_ring;
}
void cdrom_trace_clear() {
    bus_prefer_huge_pages(trace_ring, sizeof trace_ring);
    // The old records stay in memory; only the total returns to 0, so numbering restarts and
    // readers must go by the total.
    trace_total = 0;
}
void cdrom_command_history_clear() { command_total = 0; }
void cdrom_sector_history_clear() { sector_total = 0; }
// Also ends the 30-frame tail of cdrom_is_loading, and makes the next data sector open a new
// burst.
void cdrom_loads_clear() { loads_total = 0; }

bool cdrom_timing_record(int64_t seq, CdromTimingRecord* out) {
    const CdromTimingRecord* r = timing_of(seq);
    if (r == nullptr || out == nullptr) return false;
    *out = *r;
    return true;
}

// Copies the smallest of n, 128 and the number of bursts, and returns that count. Since it never
// exceeds loads_total, the index below cannot drop under zero. With 130 bursts, the newest comes
// from slot 1 and the last copied from slot 2.
int cdrom_loads_ring_copy(CdromLoadBurst* out, int n) {
    uint64_t k = n < 0 ? 0 : uint64_t(n);
    if (k > kLoadsSize) k = kLoadsSize;
    if (k > loads_total) k = loads_total;
    for (uint64_t i = 0; i < k; ++i) out[i] = loads_ring[(loads_total - 1 - i) % kLoadsSize];
    return int(k);
}
uint64_t cdrom_loads_total() { return loads_total; }
CdromIrqOverwrites cdrom_irq_overwrite_stats() { return irq_overwrites; }

// Active XA audio answers false even while the drive reads. Otherwise the tail after a burst uses
// the same 30 frames as cd_note_load, so the answer does not flicker between sectors of one burst.
bool cdrom_is_loading() {
    if (cd.xa.active) return false;
    if (cd.reading) return true;
    if (loads_total == 0) return false;
    return dispatch_frame_number() - loads_ring[(loads_total - 1) % kLoadsSize].end_frame <= 30;
}

void cdrom_timing_reset_window() {
    window = Window{};
    window.start_seq = timing_total;
    window.start_cycle = cd_now();
}

// Walks the window's timing records that are still in the ring and adds the delay sums of
// cd_note_delay. The result is snprintf's count, so a value of size or more means the text was
// cut; a null buffer or a size below 1 gives 0.
int cdrom_audio_sink_stats_json(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    uint64_t records = timing_total - window.start_seq;
    // If 5000 records were opened since the reset, the first 904 have been overwritten; the loop
    // starts behind them so that it never reads a slot as the wrong record.
    const uint64_t dropped = records > kTimingSize ? records - kTimingSize : 0;
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {0, 0, 0, 0, 0};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, seen = 0, seen_sum = 0, seen_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, first_due = 0, last_read = 0;
    for (uint64_t s = window.start_seq + dropped; s < timing_total; ++s) {
        const CdromTimingRecord& r = timing_ring[s % kTimingSize];
        // Records without the data flag still count in records but enter none of the figures
        // below.
        if (!(r.flags & 1)) continue;
        ++data;
        // 0 stands for no due time found yet.
        if (first_due == 0 || r.due < first_due) first_due = r.due;
        if (r.read > last_read) last_read = r.read;
        if (r.read < r.due) {
            ++early;
        } else {
            const uint64_t d = r.read - r.due;
            if (d > late_max) late_max = d;
            if (d == 0) {
                ++exact;
                ++bins[0];
            } else {
                ++late;
                late_sum += d;
                // Bin 0 holds the exact ones, then come delays up to 64, 1024 and 5000 cycles and
                // the rest: 1025 cycles late goes to bin 3. Early sectors enter no bin.
                ++bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4];
            }
        }
        if (r.flags & 0x10) {
            ++armed;
            arm_sum += r.armed - r.read;
            if (r.armed - r.read > arm_max) arm_max = r.armed - r.read;
        }
        if (r.flags & 0x20) {
            const uint64_t d = r.seen - r.read;
            ++seen;
            seen_sum += d;
            if (d > seen_max) seen_max = d;
            // Counts sectors whose interrupt took longer than one single-speed sector period to be
            // seen after the read.
            if (d > kCdPeriod1x) ++over;
        }
        pended += (r.flags & 4) != 0;
        lost += (r.flags & 8) != 0;
        refills += (r.flags & 2) != 0;
    }
    using ull = unsigned long long;
    const Window& w = window;
    // The arguments must keep the order of the format string, and each is widened to match %llu.
    // Averages are 0 when nothing was counted, which avoids a division by zero.
    return std::snprintf(
        buffer, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(w.stream_starts), ull(records), ull(dropped), ull(data), ull(exact), ull(early), ull(late),
        ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]),
        ull(bins[4]), ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(seen),
        ull(seen ? seen_sum / seen : 0), ull(seen_max), ull(over), ull(pended), ull(lost), ull(refills),
        ull(data && last_read > first_due ? last_read - first_due : 0), ull(cd_now() - w.start_cycle),
        ull(w.read_starts), ull(w.read_start_cycles), ull(w.pauses), ull(w.pause_cycles), ull(w.seeks),
        ull(w.seek_cycles), ull(w.motors), ull(w.motor_cycles), ull(w.stops), ull(w.stop_cycles),
        ull(w.read_start_cycles + w.pause_cycles + w.seek_cycles + w.motor_cycles + w.stop_cycles));
}

CdromSnapshot cdrom_debug_snapshot() {
    CdromSnapshot s{};
    s.trace_count = trace_total;
    s.index = cd.index;
    s.status = cd.status;
    s.request = cd.request;
    s.irq_enable = cd.irq_enable;
    s.irq_flag = cd.irq_flag;
    s.mode = cd.mode;
    std::memcpy(s.seek_msf, cd.seek_msf, 3);
    s.pending_cmd = cd.pending_cmd;
    s.queued_cmd = cd.queued_cmd;
    s.queued = cd.queued;
    s.queued_count = cd.queued_count;
    s.disc_present = cd_has_disc();
    s.param_count = cd.param_count;
    s.response_pos = cd.response_pos;
    s.response_len = cd.response_len;
    s.data_pos = cd.data_pos;
    s.fifo_has_data = (cd.request & 0x80) && cd.fifo.size > 0 && cd.data_pos < cd.fifo.size;
    s.fifo_size = cd.fifo.size;
    s.reading = cd.reading;
    // Copies whole integers, so the snapshot's element type must stay the same as the drive's.
    std::memcpy(s.read_msf, cd.read_msf, sizeof s.read_msf);
    s.read_command = cd.read_command;
    s.filter_file = cd.filter_file;
    s.filter_channel = cd.filter_channel;
    s.muted = cd.muted;
    s.sector_countdown = cd.sector_countdown;
    // 0 means that the due cycle has been reached or passed; the test also keeps the unsigned
    // difference from wrapping.
    s.irq_due_in = cd.irq_due_cycle > cd_now() ? uint32_t(cd.irq_due_cycle - cd_now()) : 0;
    s.pending = cd.pending;
    s.pending_due_in = pending_left();
    s.second_scheduled = cd.second_scheduled;
    s.active_divisor = cd.active_divisor;
    s.i_stat = irq_ctl.i_stat;
    s.last_lba = cd.last_lba;
    s.last_size = cd.last_size;
    s.last_frame = cd.last_frame;
    s.last_mode = cd.last_mode;
    s.have_raw = cd.have_raw;
    s.counters = cd.counters;
    s.held = cd.held;
    return s;
}

int cdrom_sector_dump(int offset, int length, uint8_t* out, CdromSectorDumpInfo* info) {
    // An offset outside the sector restarts at its beginning rather than failing; one equal to
    // last_size is allowed and yields no bytes.
    if (offset < 0 || offset > cd.last_size) offset = 0;
    int n = length < 0 ? 0 : length;
    // With a 2048-byte sector, offset 2000 and length 100 give 48 bytes. The count is returned
    // even when out is null, so a caller can ask for the size alone, and info is filled whatever
    // the count.
    if (n > cd.last_size - offset) n = cd.last_size - offset;
    if (out != nullptr && n > 0) std::memcpy(out, cd.last_copy + offset, size_t(n));
    if (info != nullptr) {
        info->fifo_has_data = (cd.request & 0x80) && cd.fifo.size > 0 && cd.data_pos < cd.fifo.size;
        info->data_pos = cd.data_pos;
        info->fifo_size = cd.fifo.size;
        info->last_lba = cd.last_lba;
        info->last_size = cd.last_size;
        info->last_frame = cd.last_frame;
        info->last_mode = cd.last_mode;
        info->have_raw = cd.have_raw;
    }
    return n;
}
