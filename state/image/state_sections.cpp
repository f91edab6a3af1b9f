// Every section of a save-state image: the fixed layouts written here and
// the device records, which their own serializers fill, check and apply.
#include "state/image/state_internal.h"

#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/cpu/timing/icache.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/mem/io.h"
#include "core/mem/regions.h"
#include "core/mem/write_buffer.h"
#include "core/run/game_entry.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "core/dma/dma.h"
#include "cdrom/drive/drive.h"
#include "gpu/record/gpu_state.h"
#include "gpu/mdec/mdec.h"
#include "gte/gte.h"
#include "input/sio_state.h"
#include "sound/spu/spu.h"
#include "state/image/savestate.h"

namespace {

// Goes through memcpy because record fields need not be aligned: the timer modes, for instance,
// start at byte 6. Bytes keep the host's order, so the layout is little-endian only on a
// little-endian host.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// Leading bits equal to the sign bit of LZCS: what LZCR reads back.
uint32_t leading_sign_bits(uint32_t v) {
    // Complementing a negative value turns its run of leading ones into zeros, so one count serves
    // both signs: 0xFFFF0000 becomes 0x0000FFFF and gives 16.
    if (v & 0x80000000u) v = ~v;
    // __builtin_clz is undefined for 0, and both 0 and 0xFFFFFFFF arrive here as 0. All 32 bits
    // match the sign in either case.
    if (v == 0) return 32;
    return static_cast<uint32_t>(__builtin_clz(v));
}

// Compares in 64 bits, so an oversized length cannot wrap round to the wanted one.
bool exact(uint64_t n, uint32_t want) { return n == want; }

// ---- CPU record ----
uint32_t cpu_size() { return kStateCpuBytes; }
// Copies the leading bytes of CpuState as they lie in memory, which makes the order and size of
// the fields in that range part of the image format. Moving one changes what existing records
// mean.
void cpu_save(uint8_t* out, CpuState* cpu) {
    std::memcpy(out, cpu, kStateCpuBytes);
    // LZCR is derived from LZCS, so register 31 is worked out from register 30 here instead of
    // trusting the copied value. Only the record is patched; the live cpu keeps what it had.
    put32(out + offsetof(CpuState, gte_data) + 31 * 4, leading_sign_bits(cpu->gte_data[30]));
}
bool cpu_check(const uint8_t*, uint64_t n) { return exact(n, kStateCpuBytes); }
// The length goes unused because cpu_check admits just one. The GTE hook has to follow the copy,
// since it works on the registers that were just loaded.
bool cpu_apply(const uint8_t* d, uint64_t, CpuState* cpu) {
    std::memcpy(cpu, d, kStateCpuBytes);
    gte_after_state_load(cpu);
    return true;
}

// ---- RAM and scratchpad ----
uint32_t ram_size() { return bus_ram_size(); }
void ram_save(uint8_t* out, CpuState*) { std::memcpy(out, bus_ram_base(), bus_ram_size()); }
bool ram_check(const uint8_t*, uint64_t n) { return n == bus_ram_size(); }
// Copies n bytes with no bound of its own and relies on ram_check having matched n to the RAM
// size.
bool ram_apply(const uint8_t* d, uint64_t n, CpuState*) {
    std::memcpy(bus_ram_base(), d, n);
    // Any byte of RAM may have changed, so the whole range is invalidated, and only after the new
    // contents are in place.
    bus_code_window_invalidate(0, bus_ram_size());
    return true;
}
uint32_t scratch_size() { return 1024; }
void scratch_save(uint8_t* out, CpuState*) { std::memcpy(out, bus_scratchpad_base(), 1024); }
bool scratch_check(const uint8_t*, uint64_t n) { return exact(n, 1024); }
bool scratch_apply(const uint8_t* d, uint64_t, CpuState*) {
    std::memcpy(bus_scratchpad_base(), d, 1024);
    return true;
}

// ---- Extra regions ----
uint32_t extra_size() { return bus_extra_state_size(); }
void extra_save(uint8_t* out, CpuState*) { bus_extra_state_save(out); }
// Hands over the data as well as the length, so the bus code can judge the contents before
// extra_apply changes anything.
bool extra_check(const uint8_t* d, uint64_t n) { return bus_extra_state_check(d, n); }
bool extra_apply(const uint8_t* d, uint64_t n, CpuState*) { return bus_extra_state_load(d, n); }

// ---- Interrupt controller and VBlank phase ----
uint32_t irq_size() { return 12; }
void irq_save(uint8_t* out, CpuState*) {
    put32(out, irq_ctl.i_stat);
    put32(out + 4, irq_ctl.i_mask);
    put32(out + 8, static_cast<uint32_t>(vblank_get_phase()));
}
// The 8-byte form holds just the two registers, without the VBlank phase word.
bool irq_check(const uint8_t*, uint64_t n) { return n == 12 || n == 8; }
bool irq_apply(const uint8_t* d, uint64_t n, CpuState*) {
    irq_ctl.i_stat = get32(d);
    irq_ctl.i_mask = get32(d + 4);
    // Takes no arguments, so it has to come after both registers are stored; run earlier, it would
    // work from the replaced machine's status or mask.
    irq_update_ip2();
    // An 8-byte record ends where the phase would begin, so d + 8 is read only for the 12-byte
    // form and the phase otherwise starts at 0.
    vblank_set_phase(n == 12 ? static_cast<int32_t>(get32(d + 8)) : 0);
    return true;
}

// ---- Root counters: u16 count[3], u32 mode[3], u16 target[3], u32 toggle[3], u32 rest[3] ----
uint32_t timers_size() { return 48; }
// Fields are copied one by one to keep the record packed, whatever padding TimersSnapshot has: 6 +
// 12 + 6 + 12 + 12 = 48 bytes, with offsets 0, 6, 18, 24 and 36. timers_apply must use the same
// offsets.
void timers_save(uint8_t* out, CpuState*) {
    TimersSnapshot s{};
    timers_state_save(&s);
    std::memcpy(out, s.counts, 6);
    std::memcpy(out + 6, s.modes, 12);
    std::memcpy(out + 18, s.targets, 6);
    std::memcpy(out + 24, s.toggles, 12);
    std::memcpy(out + 36, s.rests, 12);
}
bool timers_check(const uint8_t*, uint64_t n) { return exact(n, 48); }
bool timers_apply(const uint8_t* d, uint64_t, CpuState*) {
    TimersSnapshot s{};
    std::memcpy(s.counts, d, 6);
    std::memcpy(s.modes, d + 6, 12);
    std::memcpy(s.targets, d + 18, 6);
    std::memcpy(s.toggles, d + 24, 12);
    std::memcpy(s.rests, d + 36, 12);
    // timers_check looks at the length alone, so a refusal based on the values can only come from
    // this result.
    return timers_state_restore(&s);
}

// ---- Cycle counter ----
uint32_t cycles_size() { return 8; }
void cycles_save(uint8_t* out, CpuState*) {
    // Cycles still pending are not yet in the counter; without the flush the saved time would lag
    // behind by that amount.
    sched_flush_pending_cycles();
    std::memcpy(out, &sched_cycle_counter, 8);
}
bool cycles_check(const uint8_t*, uint64_t n) { return exact(n, 8); }
bool cycles_apply(const uint8_t* d, uint64_t, CpuState*) {
    std::memcpy(&sched_cycle_counter, d, 8);
    // Pending cycles and the fraction belong to the run being replaced. Left in place, they would
    // later be added to the loaded counter.
    guest_clock.pending = 0;
    guest_clock.fraction = 0;
    return true;
}

// ---- GPU registers ----
uint32_t gpu_size() { return gpu_state_size(); }
void gpu_save(uint8_t* out, CpuState*) { gpu_state_save(out); }
bool gpu_check(const uint8_t*, uint64_t n) { return n == gpu_state_size(); }
bool gpu_apply(const uint8_t* d, uint64_t n, CpuState*) { return gpu_state_load(d, n) != 0; }

// ---- SPU ----
uint32_t spu_size() { return spu_state_size(); }
void spu_save(uint8_t* out, CpuState*) { spu_state_save(out); }
// The range test comes before the narrowing cast. Without it a length of 2^32 + k would be cut to
// k and could pass as a valid size; mdec_check guards the same way.
bool spu_check(const uint8_t*, uint64_t n) { return n <= UINT32_MAX && spu_state_size_valid(uint32_t(n)); }
bool spu_apply(const uint8_t* d, uint64_t n, CpuState*) { return spu_state_load(d, uint32_t(n)); }
uint32_t spuram_size() { return spu_ram_size(); }
void spuram_save(uint8_t* out, CpuState*) { std::memcpy(out, spu_ram(), spu_ram_size()); }
bool spuram_check(const uint8_t*, uint64_t n) { return n == spu_ram_size(); }
bool spuram_apply(const uint8_t* d, uint64_t n, CpuState*) {
    std::memcpy(spu_ram(), d, n);
    return true;
}

// ---- CD-ROM drive ----
uint32_t cdrom_size() { return static_cast<uint32_t>(cdrom_state_size()); }
void cdrom_save(uint8_t* out, CpuState*) { cdrom_state_save(out); }
// Records of earlier versions are shorter; the drive checks every form whole.
bool cdrom_check(const uint8_t* d, uint64_t n) { return cdrom_state_load_legacy(d, size_t(n)); }
bool cdrom_apply(const uint8_t* d, uint64_t n, CpuState*) { return cdrom_state_load(d, n); }

// ---- DMA, SIO, MDEC ----
uint32_t dma_size() { return dma_state_size(); }
void dma_save(uint8_t* out, CpuState*) { dma_state_save(out); }
bool dma_check(const uint8_t*, uint64_t n) { return n == dma_state_size(); }
bool dma_apply(const uint8_t* d, uint64_t n, CpuState*) { return dma_state_load(d, n) != 0; }
uint32_t sio_size() { return static_cast<uint32_t>(sio_state_size()); }
void sio_save(uint8_t* out, CpuState*) { sio_state_save(out); }
bool sio_check(const uint8_t* d, uint64_t n) { return sio_state_accepts(d, n) != 0; }
bool sio_apply(const uint8_t* d, uint64_t n, CpuState*) { return sio_state_load(d, n) != 0; }
uint32_t mdec_size() { return mdec_state_size(); }
void mdec_save(uint8_t* out, CpuState*) { mdec_state_save(out); }
bool mdec_check(const uint8_t* d, uint64_t n) { return n <= UINT32_MAX && mdec_state_check(d, uint32_t(n)); }
bool mdec_apply(const uint8_t* d, uint64_t n, CpuState*) { return mdec_state_load(d, uint32_t(n)); }

// ---- Instruction-cache tags and code pages ----
uint32_t icache_size() { return kIcacheSlots * 4; }
void icache_save(uint8_t* out, CpuState*) {
    // One word per slot, in slot order, so slot i sits at byte 4 * i and icache_apply can rebuild
    // the tags by index.
    for (uint32_t i = 0; i < kIcacheSlots; ++i) put32(out + 4 * i, icache_slot(i));
}
bool icache_check(const uint8_t*, uint64_t n) { return exact(n, kIcacheSlots * 4); }
bool icache_apply(const uint8_t* d, uint64_t, CpuState*) {
    for (uint32_t i = 0; i < kIcacheSlots; ++i) icache_set_slot(i, get32(d + 4 * i));
    return true;
}
// ---- Memory control: the register file at 0x1F801000-0x1F80103F, RAM_SIZE
// and the cache-control word at 0xFFFE0130 ----
// The delay/size registers set the access times of the expansion regions,
// the BIOS ROM and the ports behind them, and with them what an uncached ROM
// fetch costs; the cache-control word decides what isolated stores do to the
// instruction-cache tags. A load that kept the running machine's values
// would go on with other timings than the run it was saved from.
constexpr uint32_t kMemControlWords = sizeof io_regs.words / 4;
// Then the serial port's two register words and the last word on the data
// bus and on the expansion bus, which reads of the lanes nothing drives
// give back. A record from before them loads with all four 0.
constexpr uint32_t kMemControlOldBytes = 4 * (kMemControlWords + 1);
// The 16 added bytes are the four tail words: two serial, data bus and expansion bus.
uint32_t memctl_size() { return kMemControlOldBytes + 16; }
void memctl_save(uint8_t* out, CpuState*) {
    for (uint32_t i = 0; i < kMemControlWords; ++i) put32(out + 4 * i, io_regs.words[i]);
    put32(out + 4 * kMemControlWords, cache_control);
    uint8_t* tail = out + kMemControlOldBytes;
    put32(tail, io_regs.serial[0]);
    put32(tail + 4, io_regs.serial[1]);
    put32(tail + 8, io_regs.data_bus);
    put32(tail + 12, io_regs.exp_bus);
}
bool memctl_check(const uint8_t*, uint64_t n) { return n == memctl_size() || n == kMemControlOldBytes; }
bool memctl_apply(const uint8_t* d, uint64_t n, CpuState*) {
    for (uint32_t i = 0; i < kMemControlWords; ++i) io_regs.words[i] = get32(d + 4 * i);
    cache_control = get32(d + 4 * kMemControlWords);
    // The length alone tells the two forms apart. The pointer t is formed for both, but it is read
    // only when the tail exists, as the short record ends exactly there.
    const bool tail = n == memctl_size();
    const uint8_t* t = d + kMemControlOldBytes;
    io_regs.serial[0] = tail ? get32(t) : 0;
    io_regs.serial[1] = tail ? get32(t + 4) : 0;
    io_regs.data_bus = tail ? get32(t + 8) : 0;
    // Just the low 16 bits are kept, since memctl_check does not look at values: a stored
    // 0x12345678 loads as 0x5678.
    io_regs.exp_bus = tail ? get32(t + 12) & 0xFFFFu : 0;
    return true;
}

uint32_t pages_size() { return 4 * bus_page_bitmap_words(); }
void pages_save(uint8_t* out, CpuState*) {
    for (uint32_t i = 0; i < bus_page_bitmap_words(); ++i) put32(out + 4 * i, bus_code_page_bitmap_word(i));
}
// Takes any whole number of words up to the current bitmap size, including none, so a shorter
// bitmap still loads.
bool pages_check(const uint8_t*, uint64_t n) { return n % 4 == 0 && n <= 4ull * bus_page_bitmap_words(); }
bool pages_apply(const uint8_t* d, uint64_t n, CpuState*) {
    // The array must hold the longest record pages_check accepts, so bus_page_bitmap_words() may
    // not exceed 256. A 64-byte record fills 16 words and passes 16 as the count; the rest stay
    // zero.
    uint32_t words[256] = {};
    std::memcpy(words, d, n);
    bus_code_bitmap_restore(words, static_cast<uint32_t>(n / 4));
    return true;
}

// ---- Game-entry latch, clock scale, CPU timing extras ----
uint32_t entry_size() { return 4; }
void entry_save(uint8_t* out, CpuState*) { put32(out, dispatch_game_entry_reached() ? 1 : 0); }
// Accepts exactly the words 0 and 1 in little-endian form. That is why entry_apply can take the
// flag from the first byte alone.
bool entry_check(const uint8_t* d, uint64_t n) { return n == 4 && d[0] <= 1 && !d[1] && !d[2] && !d[3]; }
bool entry_apply(const uint8_t* d, uint64_t, CpuState*) {
    dispatch_set_game_entry_reached(d[0]);
    return true;
}
// The size follows the running divisor and is 0 when that is 1, whereas scale_check wants 12
// bytes, so an empty record does not pass.
uint32_t scale_size() { return sched_get_cycle_divisor() != 1 ? 12 : 0; }
void scale_save(uint8_t* out, CpuState*) {
    ScaleRecord r{};
    sched_scale_snapshot(&r);
    std::memcpy(out, &r, 12);
}
bool scale_check(const uint8_t*, uint64_t n) { return exact(n, 12); }
bool scale_apply(const uint8_t* d, uint64_t, CpuState*) {
    ScaleRecord r{};
    std::memcpy(&r, d, 12);
    sched_scale_restore(&r);
    return true;
}
// The tail runs from load_countdown to the end of pending_load_latency and is copied as raw
// memory. The assertion stops the build if a field added or resized in between changes its 40
// bytes.
constexpr size_t kTimingTail = offsetof(CpuState, load_countdown);
constexpr uint32_t kTimingTailBytes = 40;
static_assert(offsetof(CpuState, pending_load_latency) + 4 - kTimingTail == kTimingTailBytes);
// The record grew by the write buffer's queue at its end; a 48-byte record
// from before it loads with the queue empty.
constexpr uint32_t kTimingOldBytes = 48;
// The first 48 bytes are two 4-byte distances and the 40-byte tail; the write buffer's queue
// follows.
constexpr uint32_t kTimingBytes = kTimingOldBytes + kWriteBufferRecordBytes;
uint32_t timing_size() { return kTimingBytes; }
void timing_save(uint8_t* out, CpuState* cpu) {
    // One reading of the clock serves both distances and the write buffer, so all of them are
    // relative to the same cycle.
    const uint64_t now = sched_current_cycle();
    // Stores the cycles left, not the absolute time: ready at 1050 with the clock at 1000 gives
    // 50. A time already past gives 0, which also keeps the unsigned subtraction from wrapping.
    put32(out, cpu->gte_ready_cycle > now ? uint32_t(cpu->gte_ready_cycle - now) : 0);
    put32(out + 4, cpu->hilo_ready_cycle > now ? uint32_t(cpu->hilo_ready_cycle - now) : 0);
    std::memcpy(out + 8, reinterpret_cast<const uint8_t*>(cpu) + kTimingTail, kTimingTailBytes);
    write_buffer_save(out + kTimingOldBytes, now);
}
// The queue is examined only in the long form; for 48 bytes the first test settles it and nothing
// beyond the record is read.
bool timing_check(const uint8_t* d, uint64_t n) {
    return n == kTimingOldBytes || (n == kTimingBytes && write_buffer_record_valid(d + kTimingOldBytes));
}
bool timing_apply(const uint8_t* d, uint64_t n, CpuState* cpu) {
    // Turns the distance back into an absolute cycle: 50 on a counter of 1000 gives 1050. The
    // cycle section must therefore be applied first, or the ready times would be based on the
    // replaced run's counter.
    cpu->gte_ready_cycle = sched_cycle_counter + get32(d);
    cpu->hilo_ready_cycle = sched_cycle_counter + get32(d + 4);
    std::memcpy(reinterpret_cast<uint8_t*>(cpu) + kTimingTail, d + 8, kTimingTailBytes);
    if (n == kTimingBytes)
        write_buffer_restore(d + kTimingOldBytes, sched_cycle_counter);
    else
        write_buffer_reset();
    sched_keep_cpu_timing_once();
    return true;
}

// ---- CD audio ring ----
uint32_t cdaudio_size() { return spu_cd_audio_state_size(); }
void cdaudio_save(uint8_t* out, CpuState*) { spu_cd_audio_state_save(out); }
// Needs at least one word and whole words only, up to the current full size, so a shorter ring is
// accepted too.
bool cdaudio_check(const uint8_t*, uint64_t n) { return n >= 4 && n % 4 == 0 && n <= spu_cd_audio_state_size(); }
bool cdaudio_apply(const uint8_t* d, uint64_t n, CpuState*) { return spu_cd_audio_state_load(d, uint32_t(n)); }

// VRAM (section 8) is written and applied by the writer and the loader
// themselves: it goes through the renderer backend. Its row here only
// carries the size and check.
uint32_t vram_size() { return kStateVramBytes; }
bool vram_check(const uint8_t*, uint64_t n) { return exact(n, kStateVramBytes); }

// Apply functions largely trust the length they are given, so a row's check has to succeed before
// its apply runs. SEC_VRAM has null save and apply, which code walking the table must test for.
// SEC_CYCLES stands ahead of SEC_CPU_TIMING, whose apply reads the restored counter.
const SectionOps kSections[] = {
    {SEC_CPU, cpu_size, cpu_save, cpu_check, cpu_apply, true},
    {SEC_RAM, ram_size, ram_save, ram_check, ram_apply, true},
    {SEC_SCRATCH, scratch_size, scratch_save, scratch_check, scratch_apply, true},
    {SEC_EXTRA, extra_size, extra_save, extra_check, extra_apply, false},
    {SEC_IRQ, irq_size, irq_save, irq_check, irq_apply, true},
    {SEC_TIMERS, timers_size, timers_save, timers_check, timers_apply, true},
    {SEC_CYCLES, cycles_size, cycles_save, cycles_check, cycles_apply, true},
    {SEC_GPU, gpu_size, gpu_save, gpu_check, gpu_apply, true},
    {SEC_VRAM, vram_size, nullptr, vram_check, nullptr, true},
    {SEC_SPU, spu_size, spu_save, spu_check, spu_apply, true},
    {SEC_SPU_RAM, spuram_size, spuram_save, spuram_check, spuram_apply, true},
    {SEC_CDROM, cdrom_size, cdrom_save, cdrom_check, cdrom_apply, true},
    {SEC_DMA, dma_size, dma_save, dma_check, dma_apply, true},
    {SEC_SIO, sio_size, sio_save, sio_check, sio_apply, true},
    {SEC_MDEC, mdec_size, mdec_save, mdec_check, mdec_apply, true},
    {SEC_ICACHE, icache_size, icache_save, icache_check, icache_apply, true},
    {SEC_CODE_PAGES, pages_size, pages_save, pages_check, pages_apply, true},
    {SEC_ENTRY_REACHED, entry_size, entry_save, entry_check, entry_apply, true},
    {SEC_CD_AUDIO, cdaudio_size, cdaudio_save, cdaudio_check, cdaudio_apply, true},
    {SEC_CPU_TIMING, timing_size, timing_save, timing_check, timing_apply, true},
    {SEC_CLOCK_SCALE, scale_size, scale_save, scale_check, scale_apply, false},
    {SEC_MEM_CONTROL, memctl_size, memctl_save, memctl_check, memctl_apply, true},
};

}  // namespace

// The returned array is static and stays owned here; count must point to a writable word, as it is
// written without a test.
const SectionOps* state_sections(uint32_t* count) {
    *count = sizeof kSections / sizeof kSections[0];
    return kSections;
}

// Returns null for an id without a row, such as SEC_PLUGINS, so callers have to test the result.
const SectionOps* state_section_by_id(uint32_t id) {
    for (const SectionOps& s : kSections)
        if (s.id == id) return &s;
    return nullptr;
}

// Gives an upper limit for a section's raw length, not the exact length; the row's check still
// decides. An id that has neither a case nor a row gets 0.
uint64_t state_section_max_raw(uint32_t id) {
    switch (id) {
    case SEC_CODE_PAGES: return 4ull * bus_page_bitmap_words();
    case SEC_IRQ: return 12;
    // Takes the larger of the two, so the limit stays at 6460 or more even when the current SPU
    // record is shorter.
    case SEC_SPU: return 6460 > spu_state_size() ? 6460 : spu_state_size();
    case SEC_CD_AUDIO: return spu_cd_audio_state_size();
    // The first three have their contents and length judged by their own serializers and
    // SEC_PLUGINS has no row, so only the general image limit applies here.
    case SEC_EXTRA: case SEC_SIO: case SEC_MDEC: case SEC_PLUGINS: return kStateMaxImage;
    default: break;
    }
    // The current size is enough as a limit where other accepted forms are shorter, as with CPU
    // timing: 48 bytes against kTimingBytes.
    const SectionOps* s = state_section_by_id(id);
    return s ? s->size() : 0;
}
