// What the guest machine core calls in other subsystems. One declaration per
// operation, with what its owner provides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/time/host_frames.h"
#include "core/run/code_backend.h"
#include "core/run/dispatch/call_gate.h"

struct CpuState;

// ---- GPU and MDEC (gpu/) ----
uint32_t gpu_read_status();                       // GPUSTAT
uint64_t gpu_fifo_free_cycle();                   // guest cycle at which the GPU's command FIFO takes a DMA block again
uint32_t gpu_read_data();                         // next GPUREAD word
void gpu_set_next_source_addr(uint32_t address);  // guest address the next GP0 word came from
void gpu_gp0_write(uint32_t word, uint32_t unused_a, uint32_t unused_b);  // one GP0 word (word, 0, 0)
void gpu_gp1_write(uint32_t word);                // one GP1 command
void gpu_vblank();                                // per-VBlank GPU work (interlace field, frame hooks)
void gpu_vblank_deferred_run();                   // the VBlank host hook held back during netplay, if due
int gpu_interlace_field();                        // -1 while interlace is off, else the field (GPUSTAT bit 31 in 480-line mode)
void gpu_display_ranges(int* h_x1, int* h_x2, int* v_y1, int* v_y2, int* hres1, int* hres2);  // display area and mode (null: skip)
uint32_t mdec_read(uint32_t selector);            // 0x20 data, 0x24 status
void mdec_write(uint32_t selector, uint32_t value);
int mdec_dma_in_request();                        // channel 0's request: input enabled and accepted
int mdec_dma_out_request();                       // channel 1's request: output enabled and waiting
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t count);  // words consumed
uint32_t mdec_dma_read_word();
void mdec_dma_count_add(uint32_t address, uint32_t words);

// ---- GTE, PGXP and widescreen (gte/) ----
void pgxp_forget_word(uint32_t address);          // drop PGXP data of a word written by DMA/host
void ws_walk_display_list(uint32_t list_start);   // widescreen scan of a GPU linked list
void ws_dma_packet_index_reset();
void ws_dma_packet_index_clear();
void ws_dma_packet_index_advance(uint32_t packet, int skipped);
void ws_dma_packet_index_set(uint16_t value);
void ws_note_list_header(uint32_t node, uint32_t header);
void ws_note_list_packet(uint32_t node, uint32_t count);

// ---- CD-ROM and disc images (cdrom/) ----
uint32_t cdrom_reg_read(uint32_t address);
void cdrom_reg_write(uint32_t address, uint32_t value);
uint32_t cdrom_cycles_to_event(uint32_t irq_mask);  // 0xFFFFFFFF when none
// With kQuietDrive set in guest_clock.quiet (core/time/clock.h) the drive
// has nothing under way: cdrom_event does nothing and cdrom_cycles_to_event
// names no event (0x7FFFFFFF), and neither need be called.
bool cdrom_is_loading();                          // reading, or a load burst ended lately
void cdrom_event(uint32_t elapsed);
uint32_t cdrom_dma_words();                       // words of the pending sector
int cdrom_dma_ready();
uint32_t cdrom_dma_read_word();
int32_t cdrom_current_read_lba();
extern bool datashard_capture_active;        // warm-route capture is recording (read on the RAM fast path)
void datashard_note_read(uint32_t address, uint32_t width);
void datashard_note_write(uint32_t address, uint32_t width);
void datashard_poison_dma();
void datashard_poison_thread();                 // the guest switched threads (ChangeThread)

// ---- Sound (sound/) ----
uint32_t spu_reg_read(uint32_t address);
void spu_reg_write(uint32_t address, uint32_t value);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
void audio_host_event(uint32_t kind, uint32_t words, uint32_t start_address);
uint16_t spu_control_reg();

// ---- Controllers and memory cards (input/) ----
uint32_t sio_reg_read(uint32_t address);
void sio_reg_write(uint32_t address, uint32_t value);
void sio_tick(uint32_t zero);
extern bool sio_istat_countdown;   // sio_tick(0) has an interrupt to count down
// A byte, an ACK or an interrupt countdown is in flight; while it is clear
// sio_cycles_to_event has no event to name and need not be asked.
extern bool sio_in_flight;
uint32_t sio_cycles_to_event(uint32_t irq_mask);
inline uint32_t sio_next_event(uint32_t irq_mask) { return sio_in_flight ? sio_cycles_to_event(irq_mask) : 0xFFFFFFFFu; }
void sio_event(uint32_t elapsed);
void sio_imask_trace_note(uint32_t old_mask, uint32_t new_mask);
uint32_t sio_last_access_value();
int sio_transfer_busy();

// ---- The layers above the machine ----
// The machine calls nothing above it: each reaches it through a hook table
// of core/hooks/ that it registers (save states: savestate_hooks.h and
// session_flags.h; render passes: render_pass_hooks.h; mod services:
// mod_hooks.h, mod_memory.h, event_count.h; debug: debug_hooks.h; native
// overlay code: native_overlay.h). The VRAM mirror's words:
// core/mem/track/vram_mirror.h. The words the translated code publishes:
// core/cpu/runtime.cpp (last_store_pc, current_func) and
// core/run/dispatch/call_gate.h (dispatch_depth); the active BIOS backend:
// core/run/code_backend.h.
extern uint32_t last_store_pc;   // guest PC of the store in progress, published by translated code
extern uint32_t current_func;    // key of the function last entered through a dispatch table
