// Least behaviour of the CD-ROM drive as the core sees it, until the drive's
// own code lands: an empty, idle drive with no pending events and no data.
#include <cstdint>

bool datashard_capture_active = false;

uint32_t cdrom_reg_read(uint32_t address) {
    return address == 0x1F801800 ? 0x18 : 0;  // status: parameter FIFO empty and not full
}
void cdrom_reg_write(uint32_t, uint32_t) {}
uint32_t cdrom_cycles_to_event(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_event(uint32_t) {}
uint32_t cdrom_dma_words() { return (2048 + 3) / 4; }
int cdrom_dma_ready() { return 0; }
uint32_t cdrom_dma_read_word() { return 0; }
int32_t cdrom_current_read_lba() { return -1; }
void datashard_note_read(uint32_t, uint32_t) {}
void datashard_note_write(uint32_t, uint32_t) {}
void datashard_poison_dma() {}
