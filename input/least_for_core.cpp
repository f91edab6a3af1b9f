// Least behaviour of the serial port as the core sees it, until the
// controllers and memory cards subsystem lands: nothing is plugged in.
#include <cstdint>

uint32_t sio_reg_read(uint32_t address) {
    if (address == 0x1F801040) return 0xFF;  // RX data with nothing attached
    if (address == 0x1F801044) return 0x5;   // TX ready, TX finished
    return 0;
}
void sio_reg_write(uint32_t, uint32_t) {}
void sio_tick(uint32_t) {}
uint32_t sio_cycles_to_event(uint32_t) { return 0xFFFFFFFFu; }
void sio_event(uint32_t) {}
void sio_imask_trace_note(uint32_t, uint32_t) {}
uint32_t sio_last_access_value() { return 0; }
int sio_transfer_busy() { return 0; }
