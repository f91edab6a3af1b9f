// The CD-ROM drive: four byte ports at 0x1F801800-0x1F801803 (index, command,
// parameter/response FIFOs, data FIFO, interrupt enable and flag), the
// command set, sector delivery into eight buffers, DMA channel 3 as the data
// FIFO's reader, the disc speed settings, the shell (lid), the disc list and
// the drive's save-state record. All times are guest cycles; the drive keeps
// no clock of its own. Guest thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- ports, events and DMA (called by the core) ----
uint32_t cdrom_reg_read(uint32_t address);
void cdrom_reg_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_event(uint32_t irq_mask);  // 0xFFFFFFFF when none
void cdrom_event(uint32_t elapsed);
// The scheduler passes over the drive while kQuietDrive is set in
// guest_clock.quiet (core/time/clock.h): its step would do nothing and its
// query name no event (0x7FFFFFFF).
uint32_t cdrom_dma_words();
int cdrom_dma_ready();
uint32_t cdrom_dma_read_word();
int32_t cdrom_current_read_lba();
// The drive's event for one millisecond (33868 cycles) of guest time.
void cdrom_event_millisecond();

// ---- fast paths for translated code that copies data sectors itself ----
// Both answer false (and change nothing) unless the drive is reading plain
// Mode 2 Form 1 data with ReadN at double speed with nothing owed to the
// host, and the sector's user data on the disc equal `buffer` (2048 bytes).
// The run: sectors lba..lba+count-1, of which `buffer` holds the last; when
// `accept` agrees the drive stands as if all had been read and taken. The
// sector: lba is delivered at once (INT1) and the next period starts.
using CdFastpathAccept = bool (*)(void* user, const uint8_t* buffer, int32_t lba, int32_t count);
bool cdrom_fastpath_read_run(int32_t lba, int32_t count, const uint8_t* buffer, CdFastpathAccept accept,
                             void* user);
bool cdrom_fastpath_read_sector(int32_t lba, const uint8_t* buffer);

// ---- lifecycle ----
// Empties every FIFO and buffer, idles the drive and, with a path, mounts
// that image (null: no disc).
void cdrom_reset(const char* disc_path);
bool cdrom_disc_present();  // a disc is mounted and the shell closed

// ---- speed ----
void cdrom_set_region_string(const char* text);  // first four bytes: "SCEA", "SCEE", "SCEI"
void cdrom_set_speed_divisor(int divisor);       // 1, 2, 4 or 0 (instant); applied at the game's entry
void cdrom_apply_speed_divisor();
void cdrom_set_active_divisor(int divisor);
void cdrom_set_instant_budget(int sectors_per_frame);
int cdrom_instant_budget();

// ---- state queries ----
bool cdrom_is_reading();
bool cdrom_cdda_playing();
bool cdrom_streaming_active();
int32_t cdrom_setloc_lba();
int32_t cdrom_last_lba();
uint64_t cdrom_seek_count();

struct CdromCounters {
    uint64_t held, lost, data_underruns, overwrites, deliveries, stall_steps, stall_cycles;
};
CdromCounters cdrom_counters();

// ---- save state: the drive's record (23757 bytes) ----
size_t cdrom_state_size();
void cdrom_state_save(uint8_t* buffer);
// Validates the whole record first; a bad record changes nothing.
bool cdrom_state_load_legacy(const uint8_t* buffer, size_t size);
bool cdrom_state_load(const uint8_t* buffer, size_t size);

// ---- shell, disc list, swap ----
void cdrom_stop_reading();  // opens the shell
void cdrom_set_disc_list(const char* const* paths, int count, int current);
int cdrom_disc_list_count();
int cdrom_disc_list_current();
const char* cdrom_disc_list_path(int n);  // 1-based; null outside 1..count
uint32_t cdrom_disc_leadout();
int32_t cdrom_disc_track_count();
bool cdrom_swap_disc(int n);

// ---- post-load boost ----
void cdrom_post_load_boost();
void cdrom_boost_tick();
bool cdrom_boost_active();
int cdrom_boost_frames();

// ---- disc audio ----
// XA-ADPCM sectors met while reading and the sectors of an audio track that
// Play runs go to the SPU's CD input through the decoder and player of
// sound/cd/cd_xa.h; the decoder's history and stream identity live in the
// drive's record (and its save state).

// ---- warm CD routes ----
// A route: when the game sets the arm LBA and then the listed targets in
// order, data sectors stream at `rate` sectors per frame. At most 16 routes
// of 1..64 entries; a rejected route changes nothing.
bool cdrom_warm_route_add(int32_t arm_lba, const int32_t* lbas, int32_t count, int32_t rate);
void cdrom_warm_route_enable(int flag);
// The matcher's figures as JSON members without braces; the snprintf count.
int cdrom_warm_route_stats_json(char* buffer, int size);

// ---- diagnostics (written as a side effect, never read by the drive) ----
// Trace kinds: 'R' read, 'W' write, 'C' command, 'I' interrupt armed, 'F'
// raised, 'f' masked, 'S' sector, 's' sector not delivered as data, 'X'
// second response dropped, 'D' DMA word (with PSX_CD_DMA_TRACE), 'O' data
// FIFO overwritten or shell opened, 'P' held sector lost, 'N' reset, 'Q'
// queued command, 'M' disc swapped, 'w' shell closed.
struct CdromTraceRecord {
    uint64_t seq;
    char kind;
    uint8_t value_c, index, status, request, irq_enable, irq_flag, mode;
    uint32_t value_a, value_b, frame, i_stat;
    uint8_t param_count, response_pos, response_len, fifo_has_data;
    uint16_t data_pos, fifo_size;
    uint8_t pending_cmd, pending, reading, read_command;
    uint32_t pending_left;
    int32_t sector_countdown;
};
struct CdromCommandRecord {
    uint64_t seq, cycle;
    uint32_t frame, i_stat;
    char kind;  // 'C' issued, 'Q' queued
    uint8_t command, param_count, params[16];
    uint8_t status, request, irq_enable, irq_flag, mode, seek_msf[3], read_msf[3];
    uint8_t read_command, reading, pending_cmd, pending, queued_cmd, queued, response_len, response[16];
};
struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba, size;
    uint32_t frame;
    uint8_t mode, have_raw, header_mode, subheader[4], delivered;
    uint32_t preview_len;
    uint8_t preview[128];
};
// Flags: 1 data, 2 DMA refill, 4 held, 8 lost, 0x10 interrupt armed, 0x20
// seen by the interrupt controller.
struct CdromTimingRecord {
    uint64_t seq, due, read, armed, seen;
    uint32_t frame;
    int32_t lba;
    uint32_t flags;
};
struct CdromLoadBurst {
    uint32_t start_frame, end_frame;
    uint64_t start_ms, end_ms;
    uint32_t sectors;
    int32_t rate, divisor;
};
struct CdromSnapshot {
    uint64_t trace_count;
    uint8_t index, status, request, irq_enable, irq_flag, mode, seek_msf[3], pending_cmd, queued_cmd;
    int32_t queued, queued_count;
    bool disc_present;
    int32_t param_count, response_pos, response_len, data_pos;
    bool fifo_has_data;
    int32_t fifo_size, reading, read_msf[3];
    uint8_t read_command, filter_file, filter_channel, muted;
    int32_t sector_countdown;
    uint32_t irq_due_in;
    int32_t pending;
    uint32_t pending_due_in;
    int32_t second_scheduled, active_divisor;
    uint32_t i_stat;
    int32_t last_lba, last_size, last_frame;
    uint8_t last_mode, have_raw, held;
    CdromCounters counters;
};
struct CdromSectorDumpInfo {
    bool fifo_has_data;
    int32_t data_pos, fifo_size, last_lba, last_size, last_frame;
    uint8_t last_mode, have_raw;
};
const CdromTraceRecord* cdrom_trace_ring(uint64_t* total);        // 65536 records, slot = seq % size
const CdromCommandRecord* cdrom_command_history(uint64_t* total);  // 8192
const CdromSectorRecord* cdrom_sector_history(uint64_t* total);    // 8192
void cdrom_trace_clear();
void cdrom_command_history_clear();
void cdrom_sector_history_clear();
// The timing record of that sequence number; false once it left the ring.
bool cdrom_timing_record(int64_t seq, CdromTimingRecord* out);
int cdrom_loads_ring_copy(CdromLoadBurst* out, int n);  // newest first
uint64_t cdrom_loads_total();
void cdrom_loads_clear();
// Interrupts armed while an earlier one was still unacknowledged: the count
// and the first and last such event.
struct CdromIrqOverwrite {
    uint32_t prev_int, new_int, frame;
};
struct CdromIrqOverwrites {
    uint32_t count;
    CdromIrqOverwrite first, last;
};
CdromIrqOverwrites cdrom_irq_overwrite_stats();
bool cdrom_is_loading();  // reading, or a load burst ended at most 30 frames ago
void cdrom_timing_reset_window();
int cdrom_audio_sink_stats_json(char* buffer, int size);  // JSON members without braces
CdromSnapshot cdrom_debug_snapshot();
int cdrom_sector_dump(int offset, int length, uint8_t* out, CdromSectorDumpInfo* info);
