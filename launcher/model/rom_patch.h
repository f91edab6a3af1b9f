// ROM patches (IPS, IPS32, BPS) and the patched-ROM cache: a patched copy
// of the player's verified ROM is written under a name made of both
// digests, and the MSU-1 patch writes a patched copy beside the ROM. The
// player's file is never written. Cartridge consoles only: the PlayStation
// host offers neither.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;

// Largest output a patch may ask for (IPS32 offsets, BPS target sizes).
inline constexpr size_t kMaxPatchedRomBytes = size_t(256) << 20;

// Empties the patch outputs (new content is being loaded).
void clear_patch_outputs(LauncherModel* m);
// The MSU-1 offer after content was identified.
void update_msu1_offer(LauncherModel* m);
bool apply_rom_patch(LauncherModel* m);
void write_patched_rom(LauncherModel* m);
// Play preparation after apply_rom_patch: true when play may go on (this
// program links no mod catalog, so only the companion check remains).
bool mod_operation_run(LauncherModel* m);

// On success *out is a new buffer from std::malloc (freed by the caller).
bool rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                     uint8_t** out, size_t* out_size);
bool ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size);
bool bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
               size_t* out_size);
bool bps_read_number(const uint8_t* patch, size_t limit, size_t* pos, uint64_t* value);
// The whole file in a new std::malloc buffer (at least 1 byte allocated).
bool read_whole_file(const char* path, uint8_t** out, size_t* out_size);
// ".sfc" of "roms/game.sfc"; ".rom" without a dot or for a suffix over 12.
void rom_extension_of(const char* path, char out[16]);
// roms/Game.v1.sfc -> roms/Game.v1.msu1.sfc; false when over 599 characters.
bool msu1_output_path(const char* path, char out[600]);
