// The console's first serial port (SIO0) as the rest of the system sees it:
// the register window the bus dispatches to, the scheduler's entry points and
// the read-only views the host and the debug layer use.
#pragma once

#include <cstdint>

// Registers at 0x1F801040-0x1F80104E (16-bit values).
uint32_t sio_reg_read(uint32_t address);
void sio_reg_write(uint32_t address, uint32_t value);

// Scheduler side: run the byte and ACK timers by `cycles` guest cycles.
// sio_tick(0) on a read of I_STAT counts a pending interrupt down; it has
// nothing to do while sio_istat_countdown is clear.
void sio_tick(uint32_t cycles);
extern bool sio_istat_countdown;
void sio_event(uint32_t cycles);
// The next event in guest cycles, or 0xFFFFFFFF. While sio_in_flight is
// clear nothing is in flight and the answer is 0xFFFFFFFF.
uint32_t sio_cycles_to_event(uint32_t irq_mask);
extern bool sio_in_flight;
void sio_step_64();

// Read-only views.
uint16_t sio_stat_reg();
uint16_t sio_ctrl_reg();
uint8_t sio_rx_reg();
int32_t sio_ack_reads_left();
void sio_status_snapshot(uint32_t* legacy_pending, int32_t* legacy_ticks, uint16_t* stat, uint16_t* ctrl,
                         int* card_busy);
int sio_transfer_busy();
bool sio_exchange_pending();

// No multitap is attached to this port; the settings are only kept.
int sio_multitap_active();
int sio_set_multitap_analog(int on);
int sio_multitap_analog();
void sio_set_legacy_pad_config(int on);
int sio_legacy_pad_config();

// Interrupt controller note: I_MASK changed (the watch log follows bit 7).
void sio_imask_trace_note(uint32_t old_mask, uint32_t new_mask);
void sio_watch_mask_change(uint32_t old_mask, uint32_t new_mask);
