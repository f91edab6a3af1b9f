#include "core/dma/dma.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/hooks/debug_hooks.h"
#include "core/hooks/native_overlay.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/mem/track/journal.h"
#include "core/neighbours.h"
#include "core/mem/regions.h"

DmaController dma_ctl{};
uint32_t dma_active_depth = 0;
uint32_t dma_channel_kind = 0;
uint32_t dma_current_address = 0;
uint32_t dma_words_left = 0;
uint32_t dma_start_store_pc = 0;

namespace {
enum : uint32_t {
    CHCR_FROM_RAM = 1u << 0,
    CHCR_STEP_BACK = 1u << 1,
    CHCR_CHOPPING = 1u << 8,
    CHCR_BUSY = 1u << 24,
    CHCR_TRIGGER = 1u << 28,
    DICR_FORCE = 1u << 15,
    DICR_MASTER = 1u << 23,
    DICR_FLAGS = 0x7F000000u,
    // Bits 0-5 are plain storage, 6-14 read 0, 15 forces the interrupt,
    // 16-22 enable each channel's flag and 23 is the master enable.
    DICR_WRITABLE = 0x00FF803Fu,
    // Direction, step, chopping, sync mode, the chopping windows, busy,
    // trigger and the two unknown bits 29-30; the rest read 0.
    CHCR_WRITABLE = 0x71770703u,
    // The ordering-table clear keeps only busy, trigger and bit 30, and
    // always steps backwards.
    CHCR_OTC_WRITABLE = 0x51000000u,
    MADR_WRITABLE = 0x00FFFFFFu,   // the address register has 24 bits
    LIST_END = 0x800000u,   // a list ends at a header whose next address has bit 23 set
};

uint64_t cpu_hold_owed = 0;   // see dma_take_cpu_hold

// The kinds of transfer that may be running (guest_clock.quiet clear for
// them): a kind found with nothing running is marked quiet, one that starts
// is marked again.
inline bool may_run(uint8_t kind) { return (guest_clock.quiet & kind) == 0; }
inline void starts(uint8_t kind) { guest_clock.quiet &= uint8_t(~kind); }
inline void none_runs(uint8_t kind) { guest_clock.quiet |= kind; }

// The walk's memo (DmaWalkMemo): every step of the walk, register write,
// start, completion and abort forgets it (a load or a reset clears the
// record); between two runs of the event runner (a wait loop reading a
// register) none usually happens, and the next run's first query takes it
// as it is.
inline void forget_walk() { dma_ctl.walk_memo.valid = 0; }

inline bool streams_active() {
    return (dma_ctl.stream[0].active | dma_ctl.stream[1].active | dma_ctl.stream[2].active) != 0;
}

// While a transfer paced by its device runs (a GPU linked list walked
// alongside the CPU) the channel and the CPU share the bus: the channel
// holds it for 3 cycles of every 8
// that it is moving words, and the CPU waits those out. Measured on a
// console: a CPU loop takes 1.6 times as long while a GPU list that loops
// on itself runs (8 / (8 - 3)). The eighths not yet held carry over.
constexpr uint32_t kSharedBusEighths = 3;
uint32_t shared_hold_eighths = 0;
// While the store that starts a list waits for its first burst the CPU
// already waits every cycle: no share is taken on top.
bool cpu_waits_whole = false;

void hold_share(uint64_t cycles_moving) {
    if (cpu_waits_whole) return;
    const uint64_t t = cycles_moving * kSharedBusEighths + shared_hold_eighths;
    cpu_hold_owed += t >> 3;
    shared_hold_eighths = static_cast<uint32_t>(t & 7);
}

// A transfer started between device events can fall due before the clock's
// deadline: the deadline comes in to it (d cycles from where the devices
// stand, the CPU's part of them). An event run sets the deadline itself when
// it ends, and a budgeted re-simulation steps devices on its own schedule.
void deadline_within(uint32_t d) {
    GuestClock& c = guest_clock;
    if (c.in_run || c.budget_active || d == kNoEvent) return;
    const uint64_t at = c.sync_point + dma_cpu_cycles_within(d);
    if (at < c.deadline) c.deadline = at;
}

DmaTraceRecord trace[kDmaTraceRing];
DmaCdromHistoryRecord cd_history[kDmaCdromHistory];
uint64_t cd_history_count = 0;
bool cd_history_open = false;
uint64_t trace_count = 0;
DmaCounters counters{};

constexpr uint32_t kLoadRecords = 4096;
DmaLoadRecord load_records[kLoadRecords];
uint64_t load_record_total = 0;

inline DmaStream* stream_of(uint32_t n) {
    return n == 0 ? &dma_ctl.stream[0] : n == 1 ? &dma_ctl.stream[1] : n == 3 ? &dma_ctl.stream[2] : nullptr;
}
inline uint32_t sync_mode(uint32_t n) { return (dma_ctl.ch[n].chcr >> 9) & 3; }
inline bool busy(uint32_t n) { return dma_ctl.ch[n].chcr & CHCR_BUSY; }
// A channel starts on busy when its device asks for data, as the MDEC, GPU,
// CD-ROM, SPU and parallel-port channels do in every sync mode. The
// ordering-table clear has no device behind it: it waits for the trigger.
inline bool startable(uint32_t n) {
    const uint32_t chcr = dma_ctl.ch[n].chcr;
    return (chcr & CHCR_BUSY) && (n != 6 || (chcr & CHCR_TRIGGER));
}
inline bool enabled(uint32_t n) { return dma_ctl.dpcr & (1u << (4 * n + 3)); }
inline bool from_ram(uint32_t n) { return dma_ctl.ch[n].chcr & CHCR_FROM_RAM; }
// Bit 31 of DICR: forced, or master-enabled with a channel whose flag and
// enable are both set. The interrupt line rises on its 0-to-1 edge.
inline bool irq_signalled(uint32_t dicr) {
    return (dicr & DICR_FORCE) || ((dicr & DICR_MASTER) && ((dicr >> 16) & (dicr >> 24) & 0x7Fu));
}
// MADR follows a block or list transfer; a manual (sync mode 0) transfer
// leaves it at its start address unless the channel chops.
inline bool madr_follows(uint32_t n) { return sync_mode(n) != 0 || (dma_ctl.ch[n].chcr & CHCR_CHOPPING); }
inline uint32_t ram_addr(uint32_t a) { return a & ram_mask & 0x7FFFFC; }
inline uint32_t step_addr(uint32_t n, uint32_t a) {
    return (dma_ctl.ch[n].chcr & CHCR_STEP_BACK) ? ram_addr(a + 0x7FFFFC) : ram_addr(a + 4);
}

void log_trace(char kind, int32_t channel, uint32_t words, uint32_t dicr_before) {
    DmaTraceRecord& r = trace[trace_count % kDmaTraceRing];
    r.sequence = trace_count++;
    r.frame = static_cast<uint32_t>(host_frame_counter());
    r.kind = kind;
    r.channel = channel;
    r.words = words;
    if (channel >= 0) {
        r.madr = dma_ctl.ch[channel].madr;
        r.bcr = dma_ctl.ch[channel].bcr;
        r.chcr = dma_ctl.ch[channel].chcr;
    } else {
        r.madr = r.bcr = r.chcr = 0;
    }
    r.dpcr = dma_ctl.dpcr;
    r.dicr_before = dicr_before;
    r.dicr_after = dma_ctl.dicr;
    r.i_stat = irq_ctl.i_stat;
}

DmaCdromHistoryRecord& cd_history_current() { return cd_history[cd_history_count % kDmaCdromHistory]; }

void cd_history_begin(uint32_t words) {
    if (cd_history_open) ++cd_history_count;
    DmaCdromHistoryRecord& h = cd_history_current();
    h = {};
    h.frame_start = static_cast<uint32_t>(host_frame_counter());
    h.start_address = dma_ctl.ch[3].madr;
    h.requested_words = words;
    h.madr = dma_ctl.ch[3].madr;
    h.bcr = dma_ctl.ch[3].bcr;
    h.chcr = dma_ctl.ch[3].chcr;
    cd_history_open = true;
}

void cd_history_word(uint32_t word) {
    if (!cd_history_open) return;
    DmaCdromHistoryRecord& h = cd_history_current();
    if (h.moved_words < 16) h.first[h.moved_words] = word;
    h.last[h.moved_words % 16] = word;
    ++h.moved_words;
}

void cd_history_end() {
    if (!cd_history_open) return;
    DmaCdromHistoryRecord& h = cd_history_current();
    h.frame_end = static_cast<uint32_t>(host_frame_counter());
    h.final_address = dma_ctl.ch[3].madr;
    ++cd_history_count;
    cd_history_open = false;
}

uint64_t word_count(uint32_t n) {
    uint32_t bcr = dma_ctl.ch[n].bcr;
    uint32_t lo = bcr & 0xFFFF, hi = bcr >> 16;
    uint32_t sync = sync_mode(n);
    if (n == 2 && sync == 1) return static_cast<uint64_t>(hi) * lo;
    uint64_t count = lo ? lo : 0x10000;
    if (n == 3 && lo == 0) count = cdrom_dma_words();
    if (sync == 1) count *= hi ? hi : 1;
    return count;
}

struct DepthScope {
    uint32_t saved_kind;
    explicit DepthScope(uint32_t n) : saved_kind(dma_channel_kind) {
        if (dma_active_depth == 0) dma_start_store_pc = last_store_pc;
        ++dma_active_depth;
        bus_watch_set(kBusWatchDma, true);
        dma_channel_kind = n;
    }
    ~DepthScope() {
        --dma_active_depth;
        bus_watch_set(kBusWatchDma, dma_active_depth != 0);
        dma_channel_kind = saved_kind;
        if (dma_active_depth == 0) dma_start_store_pc = 0;
    }
};

// Bus cycles a block transfer takes per 0x100 words, by channel (the
// console's documented rates: one word a cycle plus a cycle every 16 words
// for the GPU and the ordering-table clear, four cycles a word plus one
// every eight for the SPU, 20 cycles a word for the parallel port).
constexpr uint32_t kClocksPer256Words[7] = {0x110, 0x110, 0x110, 0x1800, 0x420, 0x1400, 0x110};

uint64_t block_cycles(uint32_t n, uint32_t words) {
    return (static_cast<uint64_t>(words) * kClocksPer256Words[n] + 0xFF) >> 8;
}

// Channel 2 outside a linked list, as a console measures it (2048 words to
// the GPU, the CPU's cycles from the CHCR write until bit 24 clears): a
// start, the words at the channel's rate (reading VRAM back at 0x195 bus
// cycles per 0x100 words: 320 x 240 pixels in blocks of 16 words take 15770
// horizontal blanks 400 times over), and 10 cycles a block in sync mode 1.
// Chopped
// (sync mode 0 with CHCR bit 8), each piece of 2^n words costs 7 cycles
// of arbitration when it is one word and 8 when longer, plus the CPU's
// window of 2^m cycles counted at about a quarter (62/256 of each cycle
// past the first): 16693 cycles for 1-word pieces and 1-cycle windows,
// 80007 for 128-cycle windows, 10520 for 2-word pieces.
constexpr uint32_t kGpuDmaStart = 110;
constexpr uint32_t kGpuDmaPerBlock = 10;
constexpr uint32_t kGpuReadClocksPer256Words = 0x195;
constexpr uint32_t kChopWindowPer256 = 62;

uint64_t gpu_transfer_cycles(uint32_t words) {
    const DmaChannelRegs& r = dma_ctl.ch[2];
    const uint64_t moving = from_ram(2) ? block_cycles(2, words)
                                        : (static_cast<uint64_t>(words) * kGpuReadClocksPer256Words + 0xFF) >> 8;
    if (sync_mode(2) == 0 && (r.chcr & CHCR_CHOPPING)) {
        const uint32_t piece = 1u << ((r.chcr >> 16) & 7), window = 1u << ((r.chcr >> 20) & 7);
        const uint64_t pieces = (static_cast<uint64_t>(words) + piece - 1) / piece;
        const uint64_t per_piece = (piece == 1 ? 7u : 8u) * 256u + (window - 1) * kChopWindowPer256;
        return moving + ((pieces * per_piece + 0xFF) >> 8);
    }
    const uint32_t block = r.bcr & 0xFFFF;
    const uint64_t blocks = sync_mode(2) == 1 && block ? words / block : 0;
    return kGpuDmaStart + moving + blocks * kGpuDmaPerBlock;
}

// SPU blocks hold the bus from the store that starts them, as long as the
// channel's rate and 3 cycles more a block: 69 cycles a block of 16 words
// on a console.
constexpr uint32_t kSpuPerBlock = 3;

// The completion timers' active bytes ORed together: 0 while none runs,
// the common case the event runner meets on every step, told by one test
// instead of a walk over the channels.
inline uint8_t timers_armed() {
    const DmaCompletionTimer* t = dma_ctl.timer;
    return static_cast<uint8_t>(t[0].active | t[1].active | t[2].active | t[3].active | t[4].active | t[5].active |
                                t[6].active);
}

void arm_timer(uint32_t n, uint32_t words, uint64_t cycles) {
    if (words == 0 || sched_timing_saved) {
        dma_channel_done(n);
        return;
    }
    DmaCompletionTimer& t = dma_ctl.timer[n];
    t.active = 1;
    starts(kQuietDmaTimers);
    t.words = words;
    t.remaining = cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
    machine_event_record(EV_DMA_SCHED, n, t.remaining);
    deadline_within(t.remaining);
}

// True when a transfer of channel n may hold the CPU from the store that
// started it: the channel does not chop its transfer, and the clock can be
// run from here.
bool cpu_can_be_held(uint32_t n, uint64_t cycles) {
    const bool chopping = (dma_ctl.ch[n].chcr & CHCR_CHOPPING) != 0;
    return !chopping && !sched_timing_saved && !guest_clock.in_run && !guest_clock.budget_active &&
           journal_mode != JOURNAL_REPLAYING && cycles <= 0xFFFFFFFFu;
}

// A block transfer holds the bus and the CPU waits for it, unless the
// channel chops its transfer into pieces: its time passes before the write
// that started it completes, and the CPU sees the channel done. Where the
// clock cannot be run from here, the completion timer stands in.
void hold_bus(uint32_t n, uint32_t words, uint64_t cycles) {
    if (words == 0 || !cpu_can_be_held(n, cycles)) {
        arm_timer(n, words, cycles);
        return;
    }
    sched_commit(static_cast<uint32_t>(cycles));
    sched_run_due_events();
    if (busy(n)) dma_channel_done(n);
}

// ---- the channel-2 linked-list callbacks ----
uint32_t ll_translate(void*, uint32_t a) { return bus_dma_word_address(a); }
uint32_t ll_read(void*, uint32_t a) {
    for (const DmaHoldWindow& w : dma_hold_windows) {
        if (w.ptr && a >= w.offset && a - w.offset < w.length && w.length - (a - w.offset) >= 4) {
            uint32_t v;
            std::memcpy(&v, w.ptr + (a - w.offset), 4);
            ++dma_host_draw_words;
            return v;
        }
    }
    return bus_read32(a);
}
void ll_header(void*, uint32_t node, uint32_t header) {
    ++counters.list_headers;
    ws_note_list_header(node, header);
}
bool ll_packet(void*, uint32_t node, uint32_t count) {
    // A node without words carries no packet: it does not move the index.
    ws_dma_packet_index_advance(node, count == 0);
    ws_note_list_packet(node, count);
    return true;
}
void ll_word(void*, uint32_t a, uint32_t word) {
    ++counters.list_words;
    gpu_set_next_source_addr(a);
    gpu_gp0_write(word, 0, 0);
}
void ll_end(void*, bool overflow) {
    DmaListWalker& w = dma_ctl.walker;
    machine_gpu_timeline_record(5, w.headers, w.total);
    dma_ctl.ch[2].madr = overflow ? w.node : w.next;   // the end marker as the list holds it
    ws_dma_packet_index_clear();
    dma_channel_done(2);
}
// The GPU asks for the next packet while its command FIFO has room: as soon
// as the command before has started to be drawn, so one packet waits in the
// FIFO behind the drawing. The list waits for that.
uint32_t ll_gpu_wait(void*) {
    const uint64_t until = gpu_fifo_free_cycle();
    const uint64_t now = sched_cycle_counter;
    if (until <= now) return 0;
    return until - now > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(until - now);
}
const DmaListOps kGpuListOps = {ll_translate, ll_read, ll_header, ll_packet, ll_word, ll_end, ll_gpu_wait};

// The walk of dma_list_step, inline where the callbacks are known so that
// they are called directly.
[[gnu::always_inline]] inline void list_step(DmaListWalker* w, uint32_t b, const DmaListOps* ops, void* ctx,
                                             uint64_t* clock, uint64_t start) {
    // Cycles a step's handler charged to the clock stay charged.
    struct Clock {
        uint64_t* clock;
        uint64_t saved, set, moved;
        void at(uint64_t t) {
            moved += *clock - set;
            set = *clock = t + moved;
        }
        ~Clock() {
            if (clock) *clock = saved + moved + (*clock - set);
        }
    } timed{clock, clock ? *clock : 0, clock ? *clock : 0, 0};
    forget_walk();
    const uint32_t b0 = b;
    auto end = [&](bool overflow) {
        w->overflow = overflow ? 1 : 0;
        w->active = 0;
        ops->on_end(ctx, overflow);
    };
    while (w->active) {
        if (b < w->owed) {
            w->owed -= b;
            return;
        }
        b -= w->owed;
        w->owed = 1;
        if (clock) timed.at(start + (b0 - b));
        switch (w->state) {
            case 1: {
                uint32_t node = ops->translate(ctx, w->node);
                uint32_t header = ops->read_word(ctx, node);
                ops->on_header(ctx, node, header);
                w->node = node;
                w->packet_count = header >> 24;
                w->next = header & 0xFFFFFF;
                w->moved = 0;
                ++w->headers;
                ++w->total;
                if (w->packet_count == 0) {
                    ++w->zero_length_nodes;
                    ops->on_packet(ctx, node, 0);
                    if (w->next & LIST_END) {
                        end(false);
                        return;
                    }
                    w->node = w->next;
                } else {
                    // A packet follows its header at no cost once the
                    // destination can take it.
                    w->state = 2;
                    w->owed = ops->packet_wait ? ops->packet_wait(ctx) : 0;
                }
                break;
            }
            case 2:
                w->accept = ops->on_packet(ctx, w->node, w->packet_count) ? 1 : 0;
                w->state = 3;
                break;
            case 3: {
                uint32_t a = ops->translate(ctx, w->node + 4 * (w->moved + 1));
                if (w->accept) ops->on_word(ctx, a, ops->read_word(ctx, a));
                ++w->moved;
                ++w->total;
                if (w->moved >= w->packet_count) {
                    if (w->next & LIST_END) {
                        end(false);
                        return;
                    }
                    w->state = 1;
                    w->node = w->next;
                }
                break;
            }
            default:
                end(false);
                return;
        }
    }
}

void run_walker(uint32_t budget) {
    DepthScope depth(2);
    list_step(&dma_ctl.walker, budget, &kGpuListOps, nullptr, nullptr, 0);
}

// From the event runner: the clock has already moved over `budget`; each
// step sees the cycle it falls on, as the GPU's drawing time depends on it.
// The walk takes the bus for a cycle at each header and word it moves, a
// share of the CPU's time (hold_share); waiting for the GPU it takes none.
// Out of line: the event runner's step of a walk that only waits out its
// owed cycles stays a few instructions without its registers to save.
[[gnu::noinline]] void run_walker_timed(uint32_t budget) {
    DepthScope depth(2);
    const uint32_t moved_before = dma_ctl.walker.total;
    list_step(&dma_ctl.walker, budget, &kGpuListOps, nullptr, &sched_cycle_counter, sched_cycle_counter - budget);
    const uint32_t moved_after = dma_ctl.walker.total;
    if (moved_after > moved_before) hold_share(moved_after - moved_before);
}

// The walk runs alongside the CPU, stepped by the event runner with the
// clock: a header or a word a cycle, a packet once the GPU has drawn what
// it was given, the bus shared with the CPU while it moves (run_walker_timed).
// A list that points back into itself keeps running until the program
// stops the channel, as on the console.
void kick_linked_list() {
    if (!from_ram(2)) {
        dma_channel_done(2);
        return;
    }
    DmaListWalker& w = dma_ctl.walker;
    if (!w.active) {
        uint32_t start = bus_dma_word_address(dma_ctl.ch[2].madr);
        ws_dma_packet_index_reset();
        ws_walk_display_list(start);
        w = {};
        w.active = 1;
        starts(kQuietDmaWalk);
        w.state = 1;
        w.owed = 1;
        w.header_limit = kDmaHeaderLimit;
        w.zero_length_nodes = -1;
        w.list_start = start;
        w.node = start;
        machine_gpu_timeline_record(4, start, 0);
        machine_event_record(EV_DMA_SCHED, 2, start);
    }
    if (sched_timing_saved) {
        while (dma_ctl.walker.active && dma_ctl.walker.headers < dma_ctl.walker.header_limit) run_walker(0x10000u);
        return;
    }
    deadline_within(dma_list_budget(&w));
    // The channel has the bus from the store that starts it: the CPU goes
    // on once the GPU can take no more at once (its first packet being
    // drawn, the next waiting in the command FIFO), or after a batch of
    // steps. A status read right after the start sees both packets given.
    constexpr uint32_t kStartSteps = 64;
    cpu_waits_whole = true;
    for (uint32_t n = 0; n < kStartSteps && w.active && w.owed <= 1 && cpu_can_be_held(2, 1); ++n) {
        sched_commit(1);
        sched_run_due_events();
    }
    cpu_waits_whole = false;
}

void finish_stream(uint32_t n) {
    DmaStream* s = stream_of(n);
    if (n == 0 && s->total) mdec_dma_count_add(s->start, s->total);
    if (!madr_follows(n)) dma_ctl.ch[n].madr = s->start;
    *s = {};
    dma_channel_done(n);
}

[[gnu::noinline]] void advance_mdec(uint32_t n, uint32_t c) {
    DmaStream* s = stream_of(n);
    if (!s->active || !busy(n) || !enabled(n)) return;
    bool wrong = (n == 0 && !from_ram(0)) || (n == 1 && from_ram(1));
    if (wrong) {
        finish_stream(n);
        return;
    }
    auto ready = [n] { return n == 0 ? mdec_dma_in_request() != 0 : mdec_dma_out_request() != 0; };
    if (!ready()) return;
    // Words go in as soon as the decoder asks, a block of 32 at a time:
    // the time the block holds the bus is the CPU's wait (see
    // dma_take_cpu_hold). Words come out at the decoder's pace.
    uint32_t cost = n == 0 ? 0 : 14;
    if (cost) s->cycles = s->cycles > 0xFFFFFFFFu - c ? 0xFFFFFFFFu : s->cycles + c;
    uint32_t need = s->remaining < 32 ? s->remaining : 32;
    uint32_t avail = cost ? s->cycles / cost : need;
    if (avail < need) return;
    DepthScope depth(n);
    uint32_t moved = 0;
    uint32_t& madr = dma_ctl.ch[n].madr;
    while (s->remaining > 0 && moved < avail && ready()) {
        uint32_t a = ram_addr(madr);
        if (n == 0 && !(dma_ctl.ch[0].chcr & CHCR_STEP_BACK)) {
            uint32_t run = avail - moved;
            if (run > s->remaining) run = s->remaining;
            uint32_t to_end = (ram_size - a) / 4;
            if (run > to_end) run = to_end;
            uint32_t used = mdec_dma_write_block(reinterpret_cast<const uint32_t*>(bus_ram_base() + a), run);
            if (used == 0) break;
            if (used > run) used = run;
            moved += used;
            s->remaining -= used;
            madr = ram_addr(a + 4 * used);
            continue;
        }
        dma_current_address = a;
        if (n == 0)
            mdec_dma_write_word(bus_read32(a));
        else
            bus_write32(a, mdec_dma_read_word());
        ++moved;
        --s->remaining;
        madr = step_addr(n, a);
    }
    counters.words += moved;
    cpu_hold_owed += block_cycles(n, moved);
    s->cycles -= moved * cost > s->cycles ? s->cycles : moved * cost;
    if (s->remaining == 0) finish_stream(n);
}

bool cdrom_overlay_area(uint32_t start) { return start >= 0x1C0000 && start <= 0x1FFFFF; }

// Moves at most `limit` words of the open CD-ROM stream while the drive has
// data; the words moved.
uint32_t cdrom_burst(uint32_t limit) {
    DmaStream* s = &dma_ctl.stream[2];
    const uint32_t start = ram_addr(s->start);
    if (s->remaining == s->total && !cdrom_overlay_area(start)) native_overlay_capture_preserve(start, s->total * 4);
    DepthScope depth(3);
    uint32_t& madr = dma_ctl.ch[3].madr;
    uint32_t moved = 0;
    while (s->remaining > 0 && moved < limit && cdrom_dma_ready()) {
        uint32_t a = ram_addr(madr);
        dma_current_address = a;
        dma_words_left = s->remaining;
        uint32_t word = cdrom_dma_read_word();
        bus_write32(a, word);
        cd_history_word(word);
        bus_invalidate_code_range(a, 4);
        madr = step_addr(3, a);
        --s->remaining;
        ++moved;
        ++counters.words;
    }
    return moved;
}

// The CD-ROM stream's last word has moved: its records, and completion.
void finish_cdrom() {
    DmaStream* s = &dma_ctl.stream[2];
    const uint32_t start = ram_addr(s->start);
    uint32_t& madr = dma_ctl.ch[3].madr;
    cd_history_end();
    if (!madr_follows(3)) madr = s->start;
    if (!(dma_ctl.ch[3].chcr & CHCR_STEP_BACK) && !cdrom_overlay_area(start)) {
        load_records[load_record_total % kLoadRecords] = {cdrom_current_read_lba(), start, s->total * 4};
        ++load_record_total;
        if (start + s->total * 4 <= ram_size) native_overlay_capture_load(start, s->total * 4, bus_ram_base() + start);
    }
    *s = {};
    dma_channel_done(3);
}

[[gnu::noinline]] void advance_cdrom(uint32_t c) {
    DmaStream* s = &dma_ctl.stream[2];
    if (!s->active || !busy(3) || from_ram(3) || !enabled(3) || !cdrom_dma_ready()) return;
    s->cycles = s->cycles > 0xFFFFFFFFu - c ? 0xFFFFFFFFu : s->cycles + c;
    const uint32_t moved = cdrom_burst(s->cycles);
    s->cycles -= moved;
    cpu_hold_owed += block_cycles(3, moved);
    if (s->remaining == 0) finish_cdrom();
}

uint32_t mdec_estimate(uint32_t n, bool irq_form) {
    const DmaStream* s = stream_of(n);
    if (!s->active || !busy(n) || !enabled(n)) return kNoEvent;
    bool wrong = (n == 0 && !from_ram(0)) || (n == 1 && from_ram(1));
    if (wrong) return 1;
    if (irq_form) {
        int64_t left = static_cast<int64_t>(s->remaining) - s->cycles;
        return left < 1 ? 1 : static_cast<uint32_t>(left);
    }
    if (n == 0 ? !mdec_dma_in_request() : !mdec_dma_out_request()) return kNoEvent;
    uint32_t need = s->remaining < 32 ? s->remaining : 32;
    int64_t left = static_cast<int64_t>(need) * (n == 0 ? 0 : 14) - s->cycles;
    return left < 1 ? 1 : static_cast<uint32_t>(left);
}

// The walk's steps, each at its own cycle, change nothing the CPU sees
// without a device access, which brings the devices up to the present
// first: the deadline need only come at the packet's end, and with the
// channel's interrupt off (its end then raises nothing either) after a
// batch of steps at the least (a chain of empty nodes is a step a cycle).
// The end of the list is the exception: it clears CHCR's busy bit, which a
// CPU polling CHCR reads without stepping the devices while the clock's
// deadline lies ahead, so a packet that ends the list has its end for the
// deadline, batch or not.
constexpr uint32_t kWalkBatch = 64;
[[gnu::always_inline]] inline uint32_t list_run_budget(const DmaListWalker* w) {
    const uint32_t owed = dma_list_budget(w);
    if (!w->active || (w->state != 2 && w->state != 3)) return owed;
    // Each word of the packet takes a cycle after the wait (the packet's
    // start costs none); the next header one more, unless the packet ends
    // the list.
    uint64_t run = static_cast<uint64_t>(owed) + (w->packet_count - w->moved) - (w->state == 3 ? 1 : 0);
    if (!(w->next & LIST_END)) ++run;
    return run > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(run);
}

[[gnu::always_inline]] inline uint32_t walk_deadline() {
    const DmaListWalker& w = dma_ctl.walker;
    const uint32_t run = list_run_budget(&w);
    const bool irq = (dma_ctl.dicr & (1u << 18)) && (dma_ctl.dicr & DICR_MASTER);
    const bool last = (w.state == 2 || w.state == 3) && (w.next & LIST_END);
    return irq || last || run >= kWalkBatch ? run : kWalkBatch;
}

// The nearest cycle at which a channel has work to do: the query of every
// device step. Kinds marked quiet are passed over, and a kind found with
// nothing running is marked so.
[[gnu::always_inline]] inline uint32_t next_event() {
    uint32_t best = kNoEvent;
    if (may_run(kQuietDmaStreams)) {
        // An idle stream has no event (mdec_estimate's own first test).
        if (dma_ctl.stream[0].active) best = std::min(best, mdec_estimate(0, false));
        if (dma_ctl.stream[1].active) best = std::min(best, mdec_estimate(1, false));
        const DmaStream* s3 = &dma_ctl.stream[2];
        if (s3->active && busy(3) && enabled(3) && (from_ram(3) || cdrom_dma_ready())) best = std::min(best, 1u);
        if (!streams_active()) none_runs(kQuietDmaStreams);
    }
    if (may_run(kQuietDmaWalk)) {
        DmaWalkMemo& memo = dma_ctl.walk_memo;
        if (!memo.valid) {
            memo.deadline = dma_ctl.walker.active && busy(2) && enabled(2) ? walk_deadline() : kNoEvent;
            memo.valid = 1;
            if (!dma_ctl.walker.active) none_runs(kQuietDmaWalk);
        }
        best = std::min(best, memo.deadline);
    }
    if (may_run(kQuietDmaTimers)) {
        if (timers_armed()) {
            for (const DmaCompletionTimer& t : dma_ctl.timer)
                if (t.active) best = std::min(best, t.remaining);
        } else {
            none_runs(kQuietDmaTimers);
        }
    }
    return best;
}

// The nearest cycle at which a channel whose interrupt is enabled in DICR
// may complete.
uint32_t next_irq_event() {
    uint32_t best = kNoEvent;
    auto take = [&](uint32_t n, uint32_t v) {
        if (!((dma_ctl.dicr & (1u << (16 + n))) && (dma_ctl.dicr & DICR_MASTER))) return;
        if (v < best) best = v;
    };
    if (dma_ctl.stream[0].active) take(0, mdec_estimate(0, true));
    if (dma_ctl.stream[1].active) take(1, mdec_estimate(1, true));
    const DmaStream* s3 = &dma_ctl.stream[2];
    if (s3->active && busy(3) && enabled(3)) {
        int64_t left = static_cast<int64_t>(s3->remaining) - s3->cycles;
        take(3, left < 1 ? 1 : static_cast<uint32_t>(left));
    }
    if (dma_ctl.walker.active && busy(2) && enabled(2)) take(2, dma_list_budget(&dma_ctl.walker));
    for (uint32_t n = 0; n < 7; ++n)
        if (dma_ctl.timer[n].active) take(n, dma_ctl.timer[n].remaining);
    return best;
}

void put32(uint8_t*& p, uint32_t v) {
    std::memcpy(p, &v, 4);
    p += 4;
}
uint32_t get32(const uint8_t*& p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
}
}  // namespace

uint32_t dma_read_register(uint32_t address) {
    if (address >= 0x1F801080 && address < 0x1F8010F0) {
        uint32_t n = (address - 0x1F801080) >> 4;
        switch (address & 0xF) {
            case 0x0:
                return dma_ctl.ch[n].madr;
            case 0x4:
                return dma_ctl.ch[n].bcr;
            case 0x8:
                if (n == 2 && dma_ctl.walker.active) ++counters.chcr2_reads_in_walk;
                return dma_ctl.ch[n].chcr;
            default:
                return 0;
        }
    }
    if (address == 0x1F8010F0) return dma_ctl.dpcr;
    if (address == 0x1F8010F4) return dma_dicr_view();
    ++counters.bad_reads;
    return 0;
}

void dma_count_repeated_reads(uint32_t address, uint64_t n) {
    if (address >= 0x1F801080 && address < 0x1F8010F0) {
        if ((address & 0xF) == 0x8 && (address - 0x1F801080) >> 4 == 2 && dma_ctl.walker.active)
            counters.chcr2_reads_in_walk += n;
    } else if (address != 0x1F8010F0 && address != 0x1F8010F4) {
        counters.bad_reads += n;
    }
}

void dma_write_register(uint32_t address, uint32_t value, uint32_t mask) {
    forget_walk();
    auto merged = [&](uint32_t old) { return (value & mask) | (old & ~mask); };
    if (address == 0x1F8010F4) {
        uint32_t before = dma_ctl.dicr;
        uint32_t v = merged(before);
        uint32_t next = (before & ~DICR_WRITABLE) | (v & DICR_WRITABLE);
        next &= ~(value & mask & DICR_FLAGS);
        dma_ctl.dicr = next;
        if (!irq_signalled(before) && irq_signalled(next)) irq_raise(IRQ_DMA, (next >> 24) & 0x7F);
        log_trace('W', -1, 0, before);
        return;
    }
    if (address == 0x1F8010F0) {
        const uint32_t before = dma_ctl.dpcr;
        dma_ctl.dpcr = merged(before);
        // A channel started while disabled runs once it is enabled.
        for (uint32_t n = 0; n < 7; ++n) {
            const uint32_t bit = 1u << (4 * n + 3);
            if ((before & bit) || !enabled(n) || !startable(n) || dma_ctl.timer[n].active) continue;
            dma_run_channel(n);
        }
        return;
    }
    if (address < 0x1F801080 || address >= 0x1F8010F0) {
        ++counters.bad_writes;
        return;
    }
    uint32_t n = (address - 0x1F801080) >> 4;
    DmaChannelRegs& r = dma_ctl.ch[n];
    switch (address & 0xF) {
        case 0x0:
            r.madr = merged(r.madr) & MADR_WRITABLE;
            break;
        case 0x4:
            r.bcr = merged(r.bcr);
            break;
        case 0x8:
            r.chcr = merged(r.chcr) & (n == 6 ? CHCR_OTC_WRITABLE : CHCR_WRITABLE);
            if (n == 6) r.chcr |= CHCR_STEP_BACK;
            if ((mask & CHCR_BUSY) && !(value & CHCR_BUSY)) {
                dma_channel_abort(n);
            } else if ((mask & (CHCR_BUSY | CHCR_TRIGGER)) && startable(n)) {
                dma_run_channel(n);
            }
            break;
        default:
            break;
    }
}

void dma_write_io(uint32_t address, uint32_t value) { dma_write_register(address, value, 0xFFFFFFFFu); }

void dma_run_channel(uint32_t n) {
    forget_walk();
    if (n > 6 || !busy(n) || !enabled(n)) return;
    DmaChannelRegs& r = dma_ctl.ch[n];
    r.chcr &= ~CHCR_TRIGGER;
    uint64_t count = word_count(n);
    ++counters.kicks;
    log_trace('S', static_cast<int32_t>(n), static_cast<uint32_t>(count), dma_ctl.dicr);
    machine_event_record(EV_DMA_KICK, n, r.chcr);
    machine_event_record(EV_ENQ, n + 1, static_cast<uint32_t>(count));
    uint32_t sync = sync_mode(n);
    if (n == 2 && sync == 2) {
        kick_linked_list();
        return;
    }
    if ((sync == 1 || (n == 3 && (r.bcr & 0xFFFF) == 0)) && count > 0x80000) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                      static_cast<int>(n), static_cast<unsigned>(count), r.madr, r.bcr, r.chcr);
        machine_fatal_halt(msg);
    }
    uint32_t words = static_cast<uint32_t>(count);
    switch (n) {
        case 0:
        case 1: {
            DmaStream* s = stream_of(n);
            if (!s->active) *s = {1, 1, words, words, 0, r.madr};
            starts(kQuietDmaStreams);
            dma_mdec_request_changed();   // with its request up, it moves from now on
            break;
        }
        case 2: {
            uint32_t moved = 0;
            // Words to the GPU wait until its command FIFO has room (ll_gpu_wait).
            const uint32_t gpu_wait = from_ram(2) ? ll_gpu_wait(nullptr) : 0;
            {
                DepthScope depth(2);
                uint32_t a = ram_addr(r.madr);
                if (from_ram(2)) {
                    for (; moved < words; ++moved) {
                        dma_current_address = a;
                        uint32_t w = bus_read32(a);
                        gpu_set_next_source_addr(a);
                        gpu_gp0_write(w, 0, 0);
                        a = step_addr(2, a);
                    }
                } else {
                    // GPUREAD to RAM, in blocks or as one manual run.
                    for (; moved < words; ++moved) {
                        dma_current_address = a;
                        bus_write32(a, gpu_read_data());
                        a = step_addr(2, a);
                    }
                }
                if (madr_follows(2)) r.madr = a;
            }
            counters.words += moved;
            hold_bus(2, moved, gpu_wait + gpu_transfer_cycles(moved));
            break;
        }
        case 3:
            if (from_ram(3)) {
                r.chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
                break;
            }
            if (!dma_ctl.stream[2].active) {
                if (words == 0) {
                    dma_channel_done(3);
                    break;
                }
                dma_ctl.stream[2] = {1, 1, words, words, 0, r.madr};
                starts(kQuietDmaStreams);
                cd_history_begin(words);
            }
            // With the drive's data at hand the transfer runs at once and
            // the CPU waits for it, at the channel's rate; what the drive
            // does not have yet follows as it comes, the CPU running on.
            if (cdrom_dma_ready() && cpu_can_be_held(3, block_cycles(3, dma_ctl.stream[2].remaining))) {
                const uint32_t moved = cdrom_burst(dma_ctl.stream[2].remaining);
                sched_commit(static_cast<uint32_t>(block_cycles(3, moved)));
                sched_run_due_events();
                if (dma_ctl.stream[2].active && dma_ctl.stream[2].remaining == 0) finish_cdrom();
            }
            break;
        case 4: {
            uint32_t start = r.madr;
            {
                DepthScope depth(4);
                uint32_t a = ram_addr(r.madr);
                for (uint32_t i = 0; i < words; ++i) {
                    dma_current_address = a;
                    if (from_ram(4))
                        spu_dma_write(bus_read32(a));
                    else
                        bus_write32(a, spu_dma_read());
                    a = step_addr(4, a);
                }
                if (madr_follows(4)) r.madr = a;
            }
            audio_host_event(from_ram(4) ? 8 : 11, words, start);
            counters.words += words;
            // Blocks and a manual burst alike hold the CPU until they are
            // done (the words themselves are moved at once); a chopped
            // transfer lets it run in its windows.
            const uint32_t block = r.bcr & 0xFFFF;
            const bool whole_blocks = sync_mode(4) == 1 && block && !(r.chcr & CHCR_CHOPPING);
            const uint64_t blocks = whole_blocks ? words / block : 0;
            hold_bus(4, words, block_cycles(4, words) + blocks * kSpuPerBlock);
            break;
        }
        case 5: {
            {
                DepthScope depth(5);
                uint32_t a = ram_addr(r.madr);
                for (uint32_t i = 0; i < words; ++i) {
                    if (from_ram(5))
                        (void)bus_read32(a);
                    else
                        bus_write32(a, 0);
                    a = step_addr(5, a);
                }
            }
            hold_bus(5, words, block_cycles(5, words));
            break;
        }
        case 6: {
            uint32_t c = r.bcr & 0xFFFF;
            if (c == 0) c = 0x10000;
            {
                DepthScope depth(6);
                uint32_t a = ram_addr(r.madr);
                for (uint32_t i = 0; i < c; ++i) {
                    uint32_t below = ram_addr(a + 0x7FFFFC);
                    dma_current_address = a;
                    bus_write32(a, i + 1 == c ? 0xFFFFFFu : ((a - 4) & 0xFFFFFC));
                    a = below;
                }
            }
            counters.words += c;
            hold_bus(6, c, block_cycles(6, c));
            break;
        }
        default:
            break;
    }
}

void dma_channel_done(uint32_t n) {
    if (n > 6) return;
    forget_walk();
    DmaChannelRegs& r = dma_ctl.ch[n];
    r.chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
    // Block mode counts its blocks down to 0; the block size stays.
    if (sync_mode(n) == 1) r.bcr &= 0xFFFFu;
    uint32_t before = dma_ctl.dicr;
    // A channel's flag is set whenever its enable is, master enable or not.
    if (before & (1u << (16 + n))) {
        dma_ctl.dicr |= 1u << (24 + n);
        if (!irq_signalled(before) && irq_signalled(dma_ctl.dicr)) irq_raise(IRQ_DMA, (dma_ctl.dicr >> 24) & 0x7F);
    }
    ++counters.completions;
    log_trace('C', static_cast<int32_t>(n), 0, before);
    machine_event_record(EV_DMA_DONE, n, r.chcr);
    machine_event_record(EV_DEQ, n + 1, 0);
}

void dma_channel_abort(uint32_t n) {
    if (n > 6) return;
    forget_walk();
    if (n == 3) cd_history_end();
    if (DmaStream* s = stream_of(n)) *s = {};
    if (n == 2 && dma_ctl.walker.active) {
        machine_gpu_timeline_record(5, dma_ctl.walker.headers, dma_ctl.walker.total);
        ws_dma_packet_index_clear();
        dma_ctl.walker = {};
    }
    dma_ctl.timer[n] = {};
    ++counters.aborts;
}

namespace {
[[gnu::noinline]] void advance_timers(uint32_t c) {
    for (uint32_t n = 0; n < 7; ++n) {
        DmaCompletionTimer& t = dma_ctl.timer[n];
        if (!t.active) continue;
        if (c >= t.remaining) {
            t = {};
            dma_channel_done(n);
        } else {
            t.remaining -= c;
        }
    }
}
}  // namespace

void dma_advance(uint32_t c) {
    if (c == 0) return;
    // An idle stream is passed over here, before the call (advance_mdec's own first test).
    if (may_run(kQuietDmaStreams) && dma_ctl.stream[0].active) advance_mdec(0, c);
    if (may_run(kQuietDmaStreams) && dma_ctl.stream[1].active) advance_mdec(1, c);
    if (may_run(kQuietDmaWalk) && dma_ctl.walker.active && busy(2) && enabled(2)) {
        // A walk waiting out its owed cycles does nothing else in them:
        // the first test of its step, without the step's setting up.
        DmaListWalker& w = dma_ctl.walker;
        forget_walk();
        if (c < w.owed)
            w.owed -= c;
        else
            run_walker_timed(c);
    }
    if (may_run(kQuietDmaStreams)) advance_cdrom(c);
    if (!may_run(kQuietDmaTimers) || !timers_armed()) return;
    advance_timers(c);
}

uint32_t dma_next_event() { return next_event(); }

uint32_t dma_next_irq_event(uint32_t irq_mask) {
    if (!(irq_mask & (1u << IRQ_DMA))) return kNoEvent;
    return next_irq_event();
}

uint32_t dma_cycles_to_event_any(uint32_t) { return next_event(); }

void dma_mdec_request_changed() {
    GuestClock& c = guest_clock;
    // An event run sets the deadline itself when it ends; a budgeted
    // re-simulation steps devices on its own schedule.
    if (c.in_run || c.budget_active) return;
    uint32_t d = mdec_estimate(0, false);
    const uint32_t d1 = mdec_estimate(1, false);
    if (d1 < d) d = d1;
    if (d == kNoEvent) return;
    // The estimate counts from where the devices stand, the sync point.
    const uint64_t at = c.sync_point + dma_cpu_cycles_within(d);
    if (at < c.deadline) c.deadline = at;
}

uint64_t dma_cpu_cycles_within(uint64_t cycles) {
    const DmaListWalker& w = dma_ctl.walker;
    if (!(w.active && busy(2) && enabled(2))) return cycles;
    // The walk takes its share only of the cycles in which it moves a
    // header or a word: one a cycle at most, none before its next step is
    // due (the wait for the GPU to take a packet, whose step passes the
    // packet on and moves nothing). Bounding the hold by those cycles, not
    // by all of them, puts the deadline where the CPU's time reaches the
    // event while the walk waits, instead of stepping towards it in ever
    // shorter runs.
    const uint64_t quiet = w.state == 2 ? w.owed : w.owed > 0 ? w.owed - 1 : 0;
    const uint64_t moving = cycles > quiet ? cycles - quiet : 0;
    const uint64_t held = (moving * kSharedBusEighths + shared_hold_eighths) >> 3;
    const uint64_t own = cycles - held;
    return own != 0 ? own : 1;
}

int dma_cdrom_pending() {
    const DmaStream& s = dma_ctl.stream[2];
    return s.active && busy(3) && !from_ram(3) && enabled(3) ? 1 : 0;
}

void dma_list_step(DmaListWalker* w, uint32_t b, const DmaListOps* ops, void* ctx, uint64_t* clock, uint64_t start) {
    list_step(w, b, ops, ctx, clock, start);
}

uint32_t dma_list_budget(const DmaListWalker* w) {
    if (!w->active) return kNoEvent;
    return w->owed < 1 ? 1 : w->owed;
}

uint32_t dma_list_run_budget(const DmaListWalker* w) { return list_run_budget(w); }

uint32_t dma_take_cpu_hold() {
    // A re-simulation's clock is not the CPU's: nothing is held there.
    const uint64_t h = sched_timing_saved ? 0 : cpu_hold_owed;
    cpu_hold_owed = 0;
    return h > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(h);
}

void dma_reset() {
    dma_ctl = {};
    starts(kQuietDma);  // anything may be running: each kind is looked at again
    cpu_hold_owed = 0;
    shared_hold_eighths = 0;
    dma_ctl.dpcr = kDpcrReset;
    dma_trace_clear();
    dma_cdrom_history_clear();
    counters = {};
    load_record_total = 0;
}

uint32_t dma_state_size() { return kDmaStateSize; }

void dma_state_save(uint8_t* buffer) {
    if (!buffer) return;
    uint8_t* p = buffer;
    for (const DmaChannelRegs& r : dma_ctl.ch) {
        put32(p, r.madr);
        put32(p, r.bcr);
        put32(p, r.chcr);
    }
    put32(p, dma_ctl.dpcr);
    put32(p, dma_ctl.dicr);
    for (const DmaStream& s : dma_ctl.stream) {
        *p++ = s.active;
        *p++ = s.started;
        put32(p, s.total);
        put32(p, s.remaining);
        put32(p, s.cycles);
        put32(p, s.start);
    }
    const DmaListWalker& w = dma_ctl.walker;
    *p++ = w.active;
    *p++ = w.state;
    *p++ = w.accept;
    *p++ = w.overflow;
    for (uint32_t v : {w.list_start, w.node, w.next, w.packet_count, w.moved, w.owed, w.headers,
                       w.header_limit, w.total, static_cast<uint32_t>(w.zero_length_nodes)})
        put32(p, v);
    for (const DmaCompletionTimer& t : dma_ctl.timer) {
        *p++ = t.active;
        put32(p, t.words);
        put32(p, t.remaining);
    }
}

// The whole blob is parsed and checked before anything is applied: a
// corrupt blob leaves the controller as it was.
int dma_state_load(const uint8_t* buffer, size_t size) {
    if (!buffer || size != kDmaStateSize) return 0;
    DmaController next{};
    const uint8_t* p = buffer;
    for (DmaChannelRegs& r : next.ch) {
        r.madr = get32(p);
        r.bcr = get32(p);
        r.chcr = get32(p);
    }
    next.dpcr = get32(p);
    next.dicr = get32(p);
    for (DmaStream& s : next.stream) {
        s.active = *p++;
        s.started = *p++;
        s.total = get32(p);
        s.remaining = get32(p);
        s.cycles = get32(p);
        s.start = get32(p);
        if (s.active > 1 || s.started > 1 || s.remaining > s.total || s.total > 0x80000) return 0;
    }
    DmaListWalker& w = next.walker;
    w.active = *p++;
    w.state = *p++;
    w.accept = *p++;
    w.overflow = *p++;
    w.list_start = get32(p);
    w.node = get32(p);
    w.next = get32(p);
    w.packet_count = get32(p);
    w.moved = get32(p);
    w.owed = get32(p);
    w.headers = get32(p);
    w.header_limit = get32(p);
    w.total = get32(p);
    w.zero_length_nodes = static_cast<int32_t>(get32(p));
    if (w.active > 1 || w.accept > 1 || w.overflow > 1 || w.state >= 4) return 0;
    if (w.moved > w.packet_count || w.packet_count > 0xFF) return 0;
    if (w.header_limit > kDmaHeaderLimit) return 0;
    if (w.zero_length_nodes < -1 || (w.zero_length_nodes >= 0 && static_cast<uint32_t>(w.zero_length_nodes) > w.headers))
        return 0;
    if (w.active && (w.state == 0 || (w.owed > 1 && w.state != 2))) return 0;
    for (DmaCompletionTimer& t : next.timer) {
        t.active = *p++;
        t.words = get32(p);
        t.remaining = get32(p);
        if (t.active > 1) return 0;
    }
    bool walk_was_active = dma_ctl.walker.active;
    dma_ctl = next;
    starts(kQuietDma);  // anything may be running: each kind is looked at again
    if (walk_was_active) ws_dma_packet_index_clear();
    if (dma_ctl.walker.active) {
        ws_walk_display_list(dma_ctl.walker.list_start);
        ws_dma_packet_index_set(uint16_t(dma_ctl.walker.zero_length_nodes));
    }
    return 1;
}

uint32_t dma_dicr_view() {
    uint32_t d = dma_ctl.dicr & 0x7FFFFFFFu;
    return irq_signalled(d) ? d | 0x80000000u : d;
}
uint32_t dma_dpcr_view() { return dma_ctl.dpcr; }
bool dma_list_walk_active() { return dma_ctl.walker.active != 0; }

DmaCounters dma_counters_snapshot() { return counters; }

DmaRegisterSnapshot dma_register_snapshot() {
    DmaRegisterSnapshot snap{};
    snap.dpcr = dma_ctl.dpcr;
    snap.dicr = dma_dicr_view();
    for (uint32_t n = 0; n < 7; ++n) {
        snap.ch[n].madr = dma_ctl.ch[n].madr;
        snap.ch[n].bcr = dma_ctl.ch[n].bcr;
        snap.ch[n].chcr = dma_ctl.ch[n].chcr;
        const DmaStream* st = stream_of(n);
        if (st && st->active) {
            snap.ch[n].active = 1;
            snap.ch[n].remaining = st->remaining;
        } else if (n == 2 && dma_ctl.walker.active) {
            snap.ch[n].active = 1;
            snap.ch[n].owed = dma_ctl.walker.owed;
        } else if (dma_ctl.timer[n].active) {
            snap.ch[n].active = 1;
            snap.ch[n].owed = dma_ctl.timer[n].remaining;
        }
    }
    return snap;
}

const DmaTraceRecord* dma_trace_ring(uint64_t* count) {
    if (count) *count = trace_count;
    return trace;
}

// The clears zero only the records written since the last one: the rest
// are still zero, and left alone their pages are not made resident (the
// first reset of a run would otherwise fault in every page of both rings).
void dma_trace_clear() {
    std::memset(trace, 0, std::min<uint64_t>(trace_count, kDmaTraceRing) * sizeof trace[0]);
    trace_count = 0;
}

const DmaCdromHistoryRecord* dma_cdrom_history_ring(uint64_t* count) {
    if (count) *count = cd_history_count;
    return cd_history;
}

void dma_cdrom_history_clear() {
    // (An open record is written at the count.)
    const uint64_t written = cd_history_count + (cd_history_open ? 1 : 0);
    std::memset(cd_history, 0, std::min<uint64_t>(written, kDmaCdromHistory) * sizeof cd_history[0]);
    cd_history_count = 0;
    cd_history_open = false;
}

uint64_t dma_load_record_count() { return load_record_total; }
DmaLoadRecord dma_load_record(uint64_t index) {
    if (index >= load_record_total || load_record_total - index > kLoadRecords) return {-1, 0, 0};
    return load_records[index % kLoadRecords];
}
