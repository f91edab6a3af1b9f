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
uint32_t cdrom_dma_words();
int cdrom_dma_ready();
uint32_t cdrom_dma_read_word();
int32_t cdrom_current_read_lba();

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

// ---- save state: the drive's record (23745 bytes) ----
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

// ---- disc audio hand-off ----
// The sound side registers one sink. The drive offers it every mode-2
// sector it reads whose submode has the audio bit (2), with the raw 2352
// bytes and the drive's mode byte and filter, before deciding on data
// delivery; the sink answers true when it took the sector as XA-ADPCM audio
// (the drive then never delivers it as data and marks the XA stream active).
// The drive also hands it one raw sector of an audio track per sector period
// while Play runs (`cdda` true), and tells it to forget its decoder history
// and its CD audio ring (`reset`). With no sink, audio sectors follow the
// data rules alone and Play produces nothing audible.
struct CdromAudioSink {
    bool (*xa_sector)(const uint8_t* raw, uint8_t mode, uint8_t filter_file, uint8_t filter_channel);
    void (*cdda_sector)(const uint8_t* raw, const uint8_t volumes[4]);
    void (*reset)(bool xa_history, bool cd_audio_ring);
};
void cdrom_set_audio_sink(const CdromAudioSink* sink);

// ---- warm CD routes ----
// A route: when the game sets the arm LBA and then the listed targets in
// order, data sectors stream at `rate` sectors per frame. At most 16 routes
// of 1..64 entries; a rejected route changes nothing.
bool cdrom_warm_route_add(int32_t arm_lba, const int32_t* lbas, int32_t count, int32_t rate);
void cdrom_warm_route_enable(int flag);
// The matcher's figures as JSON members without braces; the snprintf count.
int cdrom_warm_route_stats_json(char* buffer, int size);
