// The drive's one state record and the helpers its files share (ports and
// commands in drive.cpp, sectors in drive_sector.cpp, speed in
// drive_speed.cpp, Test, GetQ and Reset in drive_service.cpp, state record,
// shell and disc list in drive_state.cpp).
// Internal to the drive.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "cdrom/drive/drive.h"
#include "core/time/clock.h"
#include "sound/cd/cd_xa.h"

struct DiscImage;

inline constexpr int kCdSectorData = 2340;
inline constexpr int kCdBufferBytes = 2348;  // data, then two 32-bit words
inline constexpr int kCdBuffers = 8;
inline constexpr uint32_t kCdIrqDelay = 5000;
inline constexpr uint8_t kCdHoldSeek = 1, kCdHoldInit = 2;
// The second responses of GetID and Init come about 0x4A00 and 476000
// cycles after the first on the console; a second response is armed with
// its delivery delay after this much.
inline constexpr uint32_t kCdGetIdDelay = 0x4A00 - kCdIrqDelay;
inline constexpr uint32_t kCdInitDoneDelay = 476000 - kCdIrqDelay;
// Data sectors come every 446100 cycles at single speed and every 222200 at
// double speed, as a console measures them against its CPU clock: a little
// faster than 75 (150) a second of that clock. CD-DA, and reading with
// XA-ADPCM on, keep the audio rate, 75 sectors a second of the CPU clock
// exactly (0x6E400 cycles, half at double speed), the rate the SPU takes
// their samples at.
inline constexpr uint32_t kCdPeriod1x = 446100;
inline constexpr uint32_t kCdPeriod2x = 222200;
inline constexpr uint32_t kCdAudioPeriod1x = 0x6E400;
inline constexpr uint32_t kCdAudioPeriod2x = 0x37200;
inline constexpr uint32_t kCdFrameCycles = 564480;
inline constexpr uint32_t kCdShellCloseDelay = 0x4099800;
// ReadTOC's second response comes after this long; once the shell has
// closed the drive spins the disc up and reads its TOC for as long before
// the motor bit shows.
inline constexpr uint32_t kCdReadTocDelay = 30000000;

// A sector buffer: 2340 data bytes, then `size` and `taken` (the data FIFO
// keeps the same layout with its size and a spare word).
struct CdBuffer {
    uint8_t data[kCdSectorData];
    int32_t size;
    int32_t taken;
};
static_assert(sizeof(CdBuffer) == kCdBufferBytes, "buffer layout");

struct CdWarmRoute {
    int32_t arm_lba;
    int32_t lbas[64];
    int32_t count;
    int32_t rate;
};

struct CdromDrive {
    // Host interface.
    uint8_t index, status, request, irq_enable, irq_flag;
    int32_t irq_delivered, response_seq, delivered_seq;
    uint64_t irq_due_cycle;
    uint8_t params[16];
    int32_t param_count;
    uint8_t response[16];
    int32_t response_pos, response_len;
    CdBuffer fifo;  // the data FIFO: `size` is its size, `taken` the spare word
    int32_t data_pos;
    CdBuffer buffers[kCdBuffers];
    int32_t read_buffer, write_buffer;
    // Queued command.
    uint8_t queued_cmd, queued_params[16];
    int32_t queued_count, queued;
    // CD audio volumes: pending and applied (LL, LR, RL, RR).
    uint8_t volume_pending[4], volume_applied[4];
    // Bit 0 of the volume-apply register (1F801803h, index 3): XA-ADPCM
    // output muted; CD-DA plays on.
    uint8_t adpcm_mute;
    // Commands.
    uint8_t mode;
    uint8_t seek_msf[3];
    int32_t seek_lba;
    uint8_t setloc_pending;
    int32_t long_seek;
    uint64_t seek_count;
    int32_t read_msf[3];
    int32_t reading;
    uint8_t read_command, seek_phase;
    uint8_t filter_file, filter_channel, muted;
    int32_t play, play_track, play_lba, play_countdown, play_end_pending;
    uint8_t scan;  // fast search while playing: 0 none, 1 Forward, 2 Backward
    uint64_t cdda_sectors;
    XaDecoder xa;  // history, stream identity; `active`: an XA-ADPCM stream is being decoded
    uint8_t pending_cmd;
    int32_t pending;
    uint64_t pending_due;
    int32_t second_scheduled;
    char region[4];
    // Sector timing and delivery.
    int32_t sector_countdown;
    uint64_t sector_due;
    uint8_t held, held_status;
    int32_t held_buffer;
    int64_t held_record;     // timing record of the held sector, -1 none
    int64_t delivered_record;  // timing record of the last INT1, -1 none
    uint64_t deferred_due;
    int32_t stall_cycles;
    int32_t data_end_pending;
    uint8_t seek_error_pending;  // a read ran off the end of the disc: INT5 seek error owed
    // Last sector.
    int32_t last_lba, last_size, last_frame;
    uint8_t last_mode, have_raw, last_header_mode, last_subheader[4];
    uint8_t last_copy[kCdSectorData];
    // Speed.
    int32_t stored_divisor, active_divisor, instant_budget;
    CdWarmRoute routes[16];
    int32_t route_count;
    uint8_t routes_configured, routes_enabled, route_armed, route_active;
    int32_t armed_lba, active_route, next_entry, last_target;
    uint64_t route_matches, route_mismatches, route_sectors, consumer_waits, consumer_wait_cycles;
    // Test mode: SCEx string counting (19h,04h .. 19h,05h) and the
    // controller's own reset (1Ch), during which it takes no command.
    uint8_t scex_counting;
    uint64_t scex_start;
    uint64_t reset_until;
    uint8_t getq_adr, getq_point;  // the entry GetQ looks for
    // The sector size in force: 0 follows mode bit 5 (records written before
    // it was kept), 1 0x800 bytes, 2 0x924 bytes. SetMode with the ignore
    // bit (4) leaves it as the last SetMode without that bit set it.
    uint8_t sector_size;
    // After a SeekL the drive holds its pickup short of the target: GetlocP
    // reads the subchannel five sectors before it until the head moves
    // (kCdHoldSeek); after Init, eight sectors before 00:02:00, in the
    // pregap (kCdHoldInit). 0: no hold.
    uint8_t seek_hold;
    // Shell and boost. The spindle takes time to brake when the shell opens
    // and to spin up (and read the TOC) once it has closed: the motor bit
    // changes at `motor_due` (0: no change under way).
    uint8_t shell_open, shell_report, shell_event;
    uint64_t shell_close_cycle;
    uint64_t motor_due;
    int32_t boost_frames;
    // Counters.
    CdromCounters counters;
};

extern CdromDrive cd;

// Every change that can give the drive work (an interrupt armed, a command,
// a read, play, an owed INT4/INT5, a shell or motor change, a new record)
// calls this after it: the scheduler steps the drive again.
inline void cd_wake() { guest_clock.quiet &= uint8_t(~kQuietDrive); }
inline bool cd_quiet() { return (guest_clock.quiet & kQuietDrive) != 0; }
extern DiscImage* cd_disc;

uint64_t cd_now();
void cd_respond(uint8_t type, std::initializer_list<uint8_t> bytes);
bool cd_refuse_without_disc();             // no disc or shell open: INT5 0x80, true
void cd_schedule_second(uint8_t cmd, uint32_t delay);
void cd_stop_all();                        // stop reading and playing, reset XA and CD audio
int32_t cd_read_msf_lba();
bool cd_whole_sectors();                   // sectors are delivered 0x924 bytes long
int32_t cd_hold_lag();                     // sectors the held pickup sits short of the read position
int32_t cd_head_lba();                     // where the pickup is: the playing position, or the read position less the hold
uint32_t cd_seek_cycles(int32_t from, int32_t to);  // real-speed seek time for that distance
void cd_arm(uint8_t type);                 // arm a response of this type (5000 cycles; a command's first: longer)
void cd_deliver_irq();
void cd_after_arm();                       // the masked check, then delivery
bool cd_response_in_flight();              // armed, not yet arrived at the ports
void cd_response_begin();
void cd_response_push(uint8_t b);
void cd_issue_command(uint8_t cmd);
void cd_command_done();
void cd_fifo_load(int n, bool only_untaken);
void cd_stop_reading_fields();
void cd_stop_playing();
void cd_drop_sectors();                    // empty the data FIFO and the sector buffers
void cd_reset_xa();
void cd_reset_cd_audio();
void cd_shell_open_event();
void cd_shell_close_check();
void cd_motor_settle();                    // the motor bit once a brake or spin-up has run its time
uint32_t cd_brake_cycles();                // the spindle's braking time from its present speed
// A seek that cannot find its target (past the lead-out, or SeekL on audio
// sectors) or a read that runs off the disc: the seek error, whose INT5
// (code 04h) cd_seek_error_step answers once the interrupt flag is clear;
// the header the drive knew is gone.
void cd_seek_error();
bool cd_has_disc();                        // mounted and shell closed
// Sectors.
bool cdrom_sector_read(int minute, int second, int frame, const uint8_t* raw);
// The check before every read at `read_msf`: past the lead-out, or on a
// CD-DA sector without SetMode's CD-DA bit, reading ends with the seek
// error (answered at once when the interrupt flag is clear); true then.
bool cd_read_position_fails();
void cd_sector_step(uint32_t elapsed);
// The data step with the acknowledge in: the sector at `read_msf` (or the
// given raw sector) read and, as data, announced with INT1 under `record`.
void cd_data_step(int64_t record, const uint8_t* raw);
void cd_play_step(uint32_t elapsed);
void cd_deferred_step();
void cd_seek_error_step();                 // the owed seek error once the flag is clear
uint32_t cd_real_period();                 // the sector period at real speed for the mode
uint32_t cd_sector_period();
bool cd_host_has_not_consumed();
// Test mode, GetQ and Reset (drive_service.cpp).
void cd_cmd_test(const uint8_t* params);
void cd_cmd_getq(const uint8_t* params);
void cd_getq_done();
void cd_cmd_reset();
bool cd_resetting();                       // the controller is still restarting after Reset
// Speed.
uint32_t cd_scaled_delay(uint32_t base);   // motor, seek and Init delays
uint32_t cd_data_delay(uint32_t base);     // first sector and sector period
void cd_warm_route_target(int32_t lba);
void cd_warm_route_reset_matcher();
// Diagnostics (drive_diag.cpp).
void cd_trace(char kind, uint32_t a = 0, uint32_t b = 0, uint8_t c = 0);
void cd_log_command(char kind, uint8_t cmd, const uint8_t* params, int count);
// The netplay rollback trace line of a command just issued ("ISSUE"), queued
// ("QUEUE") or answered by its second response ("DONE"); written only while
// the netplay library asks for it.
void cdrom_rb_log(const char* word, uint8_t cmd, const uint8_t* params, int count);
void cd_log_sector(int32_t lba, int32_t size, bool delivered, const uint8_t* preview);
int64_t cd_timing_open(uint64_t due, int32_t lba);
void cd_timing_mark(int64_t seq, uint32_t flags);
void cd_note_delay(char kind, uint32_t cycles);  // 'R' read start, 'P' pause, 'S' seek, 'M' motor, 'T' stop
void cd_note_load();
void cd_note_irq_overwrite(uint8_t previous, uint8_t next);  // armed over an unacknowledged interrupt
// LBA and BCD helpers.
inline int32_t cd_msf_to_lba(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }
inline uint8_t cd_bcd_value(uint8_t b) { return uint8_t(b - (b >> 4) * 6); }
inline uint8_t cd_to_bcd(int v) { return uint8_t(v + (v / 10) * 6); }
void cd_lba_to_bcd_msf(int32_t lba, uint8_t out[3]);
