// Slot files: twelve numbered slots (0..11) and the quick slot (12), each an
// image ("pst") with a preview ("thumb"), in a per-BIOS folder of the state
// root, and the one-time move of older files into those folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr int kQuickSlot = 12;
inline constexpr int kThumbWidth = 128;
inline constexpr int kThumbHeight = 96;
inline constexpr uint32_t kThumbMagic = 0x48545350u;   // "PSTH"

void savestate_bios_isolate_migrate(const char* root_dir, uint32_t bios, uint32_t entry, const char* bios_folder,
                                    uint32_t openbios_id);
void savestate_disc_suffix(int disc);
bool savestate_set_content_scope(const char* digest);
bool savestate_scope_valid();
bool savestate_configured();
// Back to no slot folder: save states answer that they are not available.
void savestate_slots_reset();
void savestate_make_dirs(const char* path);
bool savestate_slot_path(int slot, const char* extension, char* buffer, size_t capacity);
bool savestate_pst_path(int slot, char* buffer, size_t capacity);
bool savestate_slot_exists(int slot);
bool savestate_slot_mtime(int slot, time_t* out);
bool savestate_write_thumb(int slot);
bool savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
bool savestate_write_hdres(int slot);
bool savestate_read_hdres(int slot);
bool read_slot(int slot, uint8_t** data, size_t* size);
bool write_slot(int slot, const uint8_t* data, size_t size);
// Reads the slot's image and checks its header against this machine; the
// reasons of a refusal ("not_configured", "missing" or the header's own).
bool savestate_probe_slot(int slot, char* reason, size_t capacity);
const char* savestate_state_dir();
const char* savestate_root_dir();
const char* savestate_bios_folder();
uint32_t savestate_openbios_id();
void savestate_identity(uint32_t* bios, uint32_t* entry);
// Moves `from` to `to` only when nothing exists at `to`; never replaces.
bool state_rename_noreplace(const char* from, const char* to);
