// The DMA controller (channels 0-6 at 0x1F801080-0x1F8010FF) and the GPU
// linked-list walker.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kDpcrReset = 0x07654321u;
// Headers a linked-list walk reads at once during a re-simulation (which
// runs a kicked list to its end); a longer list (one that loops) is cut
// there.
inline constexpr uint32_t kDmaHeaderLimit = 0x40000;
inline constexpr uint32_t kDmaStateSize = 253;

struct DmaChannelRegs {
    uint32_t madr, bcr, chcr;
};

struct DmaStream {
    uint8_t active, started;
    uint32_t total, remaining, cycles, start;
};

struct DmaListWalker {
    uint8_t active, state, accept, overflow;
    uint32_t list_start, node, next, packet_count, moved, owed, headers, header_limit, total;
    int32_t zero_length_nodes;
};

struct DmaListOps {
    uint32_t (*translate)(void* ctx, uint32_t address);
    uint32_t (*read_word)(void* ctx, uint32_t address);
    void (*on_header)(void* ctx, uint32_t node, uint32_t header);
    bool (*on_packet)(void* ctx, uint32_t node, uint32_t count);
    void (*on_word)(void* ctx, uint32_t address, uint32_t word);
    void (*on_end)(void* ctx, bool overflow);
    // Cycles the destination needs before it takes the next packet (the GPU
    // still drawing); null: none.
    uint32_t (*packet_wait)(void* ctx);
};

struct DmaCompletionTimer {
    uint8_t active;
    uint32_t words, remaining;
};

// The walk sits beside DPCR and DICR, in the cache line the event runner's
// query of a running walk reads.
struct DmaController {
    DmaChannelRegs ch[7];
    uint32_t dpcr, dicr;
    DmaListWalker walker;
    DmaStream stream[3];          // channels 0, 1, 3
    DmaCompletionTimer timer[7];
};
extern DmaController dma_ctl;

// The scheduler passes over the controller while the kQuietDma bits are all
// set in guest_clock.quiet (core/time/clock.h): no stream, walk or completion
// timer runs. A kind's bit is cleared whenever one of it starts (or a state
// is loaded) and set when a step or a query finds none of it running.

// Diagnostics words read by the bus and the RAM fast path.
extern uint32_t dma_active_depth;
extern uint32_t dma_channel_kind;
extern uint32_t dma_current_address;
extern uint32_t dma_words_left;
extern uint32_t dma_start_store_pc;   // last_store_pc when the running DMA started; 0 = none

uint32_t dma_read_register(uint32_t address);
// The counters of n more reads of `address` like the last one, made while
// nothing changed (a wait loop's rounds skipped over: core/cpu/poll_skip.h).
void dma_count_repeated_reads(uint32_t address, uint64_t n);
void dma_write_register(uint32_t address, uint32_t value, uint32_t lane_mask);
void dma_write_io(uint32_t address, uint32_t value);
void dma_advance(uint32_t cycles);
// Cycles the channels moving words from the device steps (MDEC and CD-ROM
// bursts, and the share of the bus that GPU lists take from the CPU while
// they run) held the bus since the last call: the CPU waits them out.
uint32_t dma_take_cpu_hold();
// The CPU's own cycles within the next `cycles` of the clock: all of them,
// or while transfers share the bus with it the part they leave it (the
// hold of the rest comes when the devices are stepped). What the clock's
// deadline and the skips of waiting code count in.
uint64_t dma_cpu_cycles_within(uint64_t cycles);
uint32_t dma_next_event();
uint32_t dma_next_irq_event(uint32_t irq_mask);
uint32_t dma_cycles_to_event_any(uint32_t irq_mask);
int dma_cdrom_pending();
// The MDEC's request lines changed outside a device event (a port access):
// when that lets a channel 0 or 1 transfer move sooner than the clock's
// deadline, the deadline comes in to that cycle.
void dma_mdec_request_changed();
void dma_reset();
uint32_t dma_state_size();
void dma_state_save(uint8_t* buffer);
int dma_state_load(const uint8_t* buffer, size_t size);
void dma_run_channel(uint32_t channel);
void dma_channel_done(uint32_t channel);
void dma_channel_abort(uint32_t channel);
// Steps the walk through `budget` cycles. With `clock` set, each step runs
// with *clock at the cycle it falls on (start + the cycles used so far), so a
// destination that reads the clock sees the same time as when the walk is
// stepped a cycle at a time; *clock is left as it was found.
void dma_list_step(DmaListWalker* walker, uint32_t budget, const DmaListOps* ops, void* ctx,
                   uint64_t* clock = nullptr, uint64_t start = 0);
uint32_t dma_list_budget(const DmaListWalker* walker);
// Cycles from now through which the walk does nothing but its own steps at
// known times: the packet under way (or the wait before it) and the next
// header. Never more than the walk takes to end.
uint32_t dma_list_run_budget(const DmaListWalker* walker);

// Read-only views for the debug server and the render-pass layer.
uint32_t dma_dicr_view();
uint32_t dma_dpcr_view();
bool dma_list_walk_active();

struct DmaRegisterSnapshot {
    uint32_t dpcr, dicr;
    struct {
        uint32_t madr, bcr, chcr;
        uint8_t active;
        uint32_t remaining, owed;
    } ch[7];
};
DmaRegisterSnapshot dma_register_snapshot();

struct DmaTraceRecord {
    uint64_t sequence;
    uint32_t frame;
    char kind;   // 'S' start, 'C' completion, 'W' DICR write
    int32_t channel;   // -1 for DICR writes
    uint32_t words, madr, bcr, chcr, dpcr, dicr_before, dicr_after, i_stat;
};
inline constexpr uint32_t kDmaTraceRing = 16384;
const DmaTraceRecord* dma_trace_ring(uint64_t* count);
void dma_trace_clear();

// One record per CD-ROM transfer.
struct DmaCdromHistoryRecord {
    uint32_t frame_start, frame_end;
    uint32_t start_address, final_address;
    uint32_t requested_words, moved_words;
    uint32_t madr, bcr, chcr;
    uint32_t first[16];
    uint32_t last[16];
};
inline constexpr uint32_t kDmaCdromHistory = 8192;
const DmaCdromHistoryRecord* dma_cdrom_history_ring(uint64_t* count);
void dma_cdrom_history_clear();

struct DmaCounters {
    uint64_t kicks, completions, aborts, words, list_headers, list_words, chcr2_reads_in_walk,
        bad_reads, bad_writes;
};
DmaCounters dma_counters_snapshot();

struct DmaLoadRecord {
    int32_t lba;
    uint32_t address;
    uint32_t bytes;
};
uint64_t dma_load_record_count();
DmaLoadRecord dma_load_record(uint64_t index);
