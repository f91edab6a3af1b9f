// Least behaviour of the BIOS/text-image windows that the interpreter and
// the dispatch miss call, until those blocks land: the game's text image
// counts as translated, kernel code written at run time and every other RAM
// address as untranslated.
#include <cstdio>
#include <cstring>

#include "core/mem/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp_neighbours.h"
#include "core/run/run_loop.h"

namespace {
uint32_t text_lo = 0, text_hi = 0;   // the game's translated text, physical [lo, hi)
uint8_t* text_bytes = nullptr;       // its pristine bytes; the bus owns them
}

void bus_set_text_image(uint32_t phys_start, uint8_t* bytes, uint32_t size) {
    delete[] text_bytes;
    text_bytes = bytes;
    text_lo = phys_start & 0x1FFFFFFFu;
    text_hi = text_lo + size;
}

bool bus_must_interpret(uint32_t address) {
    uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) phys &= ram_mask;
    if (phys >= ram_size) return false;
    if (phys < 0x10000u) return bus_code_page_written(phys);
    return !(phys >= text_lo && phys < text_hi);
}

bool bus_is_patch_range_end(uint32_t) { return false; }
bool bus_kernel_bless_lookup(uint32_t) { return false; }
void bus_clear_text_image_pages() {}
void bus_clear_low_ram() {
    if (uint8_t* ram = bus_ram_base()) std::memset(ram, 0, 0x10);
}
