// Texture banks and tagged GPU packets.
#include "modhost/gpu/texture_banks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "modhost/gpu/gpu_link.h"
#include "modhost/hooks/guest_hooks.h"

namespace {

// 256 MiB of pixels in all; the largest bank, 1024 by 512 at two bytes a pixel, takes 1 MiB.
constexpr uint32_t kMaxTotal = 0x10000000u;
constexpr uint32_t kTrailerTag = 0x48545031u;
constexpr int kMaxRegions = 16;

// Trivially destructible, so the 65536 slots take no destructor pass at exit
// (which would make the megabyte of slots a run never used resident): the
// pixels (new[]) are freed by free_slot.
struct Bank {
    uint16_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
};
// Indexed by the low 16 bits of a bank id. Slot 0 stays empty because upload_texture_bank refuses
// it.
Bank banks[0x10000];
uint32_t total = 0;   // bytes of pixels held (0: no slot holds any)
TextureBankLoader loader = nullptr;
// True while the loader runs; it blocks a nested loader call and also any freeing or clearing of
// banks.
bool loading = false;
bool sampling = false;
void (*forget_hook)(uint32_t, uint32_t) = nullptr;

struct Region {
    uint32_t phys, size;
};
Region regions[kMaxRegions];
uint32_t region_count = 0;

// An empty slot is left alone. The byte count is lowered before the reset, which wipes the
// dimensions it is computed from.
void free_slot(uint32_t slot) {
    Bank& b = banks[slot];
    if (!b.pixels) return;
    total -= b.width * b.height * 2;
    delete[] b.pixels;
    b = Bank{};
}

bool render_pass_running() { return (bus_watch.owners & kBusWatchResim) != 0; }

float word_float(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

}  // namespace

extern "C" {

bool upload_texture_bank(uint32_t id, uint32_t width, uint32_t height, const uint16_t* pixels) {
    // These limits keep the byte count below at 1 MiB or less, so the 32-bit products cannot
    // overflow.
    if (height == 0 || height > 512 || width == 0 || width > 1024 || (id & 0xFFFF) == 0 || pixels == nullptr)
        return false;
    Bank& b = banks[id & 0xFFFF];
    const uint32_t n = width * height * 2;
    // A bank changes only by being freed first.
    if (b.pixels) return b.width == width && b.height == height && std::memcmp(b.pixels, pixels, n) == 0;
    // Compared with the remaining room rather than as a sum; the total never passes the limit, so
    // the subtraction cannot wrap.
    if (n > kMaxTotal - total) return false;
    std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[width * height]);
    if (!copy) return false;
    std::memcpy(copy.get(), pixels, n);
    b.pixels = copy.release();
    b.width = width;
    b.height = height;
    total += n;
    return true;
}

// Fills a missing bank on demand. The loader is expected to upload the bank; its success is judged
// by the slot alone, and the sizes it may have written are replaced by the slot's, or by 0.
const uint16_t* get_texture_bank_image(uint32_t id, uint32_t* width, uint32_t* height) {
    if (width == nullptr || height == nullptr || id == 0) return nullptr;
    const uint32_t slot = id & 0xFFFF;
    // A loader that asks for another missing bank gets it empty, not a
    // second call.
    if (!banks[slot].pixels && loader != nullptr && !loading) {
        loading = true;
        loader(static_cast<uint16_t>(slot), width, height);
        loading = false;
    }
    *width = banks[slot].pixels ? banks[slot].width : 0;
    *height = banks[slot].pixels ? banks[slot].height : 0;
    return banks[slot].pixels;
}

bool free_texture_banks(uint32_t first, uint32_t count) {
    // The range may not run past the last slot: from 0xFFF0 a count of 16 is accepted and 17
    // refused.
    if (first == 0 || count == 0 || 0x10000u - (first & 0xFFFF) < count || loading) return false;
    // Called before the pixels are deleted, so whoever kept a pointer to them can drop it while it
    // is still valid.
    if (forget_hook != nullptr) forget_hook(first & 0xFFFF, count);
    for (uint32_t i = 0; i < count; ++i) free_slot((first & 0xFFFF) + i);
    return true;
}

bool clear_texture_banks() {
    if (loading || render_pass_running()) return false;
    if (forget_hook != nullptr) forget_hook(1, 0xFFFF);
    // Stopping once no bytes are held avoids walking slots that were never used.
    for (uint32_t i = 1; i < 0x10000 && total != 0; ++i) free_slot(i);
    // Only the list is emptied here, so packets in old regions are no longer recognised; the guest
    // memory is not released.
    region_count = 0;
    loader = nullptr;
    sampling = false;
    return true;
}

bool reset_texture_banks(int flag) { return flag == 0 ? true : clear_texture_banks(); }

void set_texture_bank_loader(TextureBankLoader l) { loader = l; }
void set_texture_bank_sampling(bool on) { sampling = on; }

bool texture_bank_sampling_applies(bool bank_selected, uint32_t mask_flag, uint32_t blend_mode) {
    return bank_selected && mask_flag == 0 && sampling && (blend_mode == 0 || blend_mode == 1 || blend_mode == 3);
}

// The minimum of 40 bytes keeps the size - 36 in texture_bank_of_packet from wrapping below zero.
uint32_t alloc_texture_bank_region(uint32_t size, uint32_t alignment) {
    if (mod_sandbox_active() || size < 40 || region_count == kMaxRegions) return 0;
    const uint32_t address = bus_alloc_high(size, alignment);
    if (address == 0) return 0;
    regions[region_count++] = {address & 0x1FFFFFFFu, size};
    return address;
}

// Recognises a packet by its nine words, its command and its place in a registered region. The
// bank id sits in the top bytes of two later colour words: 0x01 in word 6 and 0x2C in word 3 give
// bank 300.
uint32_t texture_bank_of_packet(uint32_t address, const uint32_t* words, int count) {
    // The mask ignores the low two command bits, so 0x34 to 0x37 all pass.
    if (count != 9 || words == nullptr || (words[0] & 0xFC000000u) != 0x34000000u) return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < region_count; ++i)
        if (regions[i].phys <= phys && phys - regions[i].phys <= regions[i].size - 36)
            return (words[6] >> 24) * 256 + (words[3] >> 24);
    return 0;
}

// Reads a trailer placed right after the 36 packet bytes: a tag, three factors and six
// coordinates, ending at byte 76. The outputs may be partly written when it returns false, so use
// them only on true.
bool read_tagged_gpu_packet(uint32_t address, float factors[3], float coordinates[6]) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    bool inside = false;
    // The whole 76 bytes must lie inside one region; the size test comes first so that the
    // subtraction cannot wrap.
    for (uint32_t i = 0; i < region_count && !inside; ++i)
        inside = regions[i].size >= 80 && regions[i].phys <= phys && phys - regions[i].phys <= regions[i].size - 76;
    if (!inside || mod_hooked_read32(address + 36) != kTrailerTag) return false;
    for (int i = 0; i < 3; ++i) {
        const float f = word_float(mod_hooked_read32(address + 40 + 4 * i));
        // Factors must be above 0 and at most 1; NaN and infinity are refused too.
        if (!std::isfinite(f) || !(f > 0.0f) || f > 1.0f) return false;
        factors[i] = f;
    }
    for (int i = 0; i < 6; ++i) {
        const float c = word_float(mod_hooked_read32(address + 52 + 4 * i));
        if (!std::isfinite(c) || std::fabs(c) > 2048.0f) return false;
        coordinates[i] = c;
    }
    return true;
}
}

uint32_t texture_bank_bytes() { return total; }
void set_texture_bank_forget_hook(void (*hook)(uint32_t, uint32_t)) { forget_hook = hook; }

// The GPU asks for every 9-word packet it decodes.
uint32_t mod_packet_bank_tag(uint32_t address, const uint32_t* packet, int length) {
    return texture_bank_of_packet(address, packet, length);
}
