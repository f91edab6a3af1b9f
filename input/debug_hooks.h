// What the serial port lets the debug layer see: a hook table the debug
// layer fills at start-up (dbg_sio_hooks_install, debug/diag.h). Each entry
// left null does nothing, which is how the port runs without the debug layer.
#pragma once

#include <cstdint>

struct SioDebugHooks {
    // Every 1024th port access: serve a pending debug request (a guest that
    // only polls the pad still answers the debug server).
    void (*poll)();
    // A completed memory-card sector read, for the card read log.
    void (*card_sector_read)(uint32_t slot, uint8_t command, uint16_t sector, uint8_t checksum, uint8_t data_index,
                             const uint8_t* data);
    // The byte the card just delivered, for the data-write watch.
    void (*card_byte_delivered)(uint8_t data, uint16_t state, uint8_t index, uint8_t slot);
};
extern SioDebugHooks sio_debug_hooks;
