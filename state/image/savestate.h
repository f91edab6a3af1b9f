// Save-state images: one format for slot files, in-memory images, the boot
// state and rewind snapshots. A 36-byte header, then numbered sections, each
// filled by its device's own serializer. Writing, reading and applying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState;

inline constexpr uint32_t kStateMagic = 0x50535842u;   // "BXSP" in file order
inline constexpr uint32_t kStateVersion = 11;
inline constexpr uint32_t kStateVersionPlugins = 12;
inline constexpr uint32_t kStateAbiTag = 35;
inline constexpr uint32_t kStateCodegenVer = 18;
inline constexpr uint32_t kStateHeaderSize = 36;
inline constexpr uint32_t kStateSectionHeader = 16;
inline constexpr uint64_t kStateMaxImage = 64ull << 20;
inline constexpr uint32_t kStateCpuBytes = 524;
inline constexpr uint32_t kStateVramBytes = 1024 * 512 * 2;

enum StateSectionId : uint32_t {
    SEC_CPU = 1, SEC_RAM, SEC_SCRATCH, SEC_IRQ, SEC_TIMERS, SEC_CYCLES, SEC_GPU, SEC_VRAM, SEC_SPU,
    SEC_SPU_RAM, SEC_CDROM, SEC_DMA, SEC_SIO, SEC_CODE_PAGES, SEC_MDEC, SEC_ICACHE, SEC_EXTRA,
    SEC_ENTRY_REACHED, SEC_CLOCK_SCALE, SEC_CPU_TIMING, SEC_CD_AUDIO, SEC_PLUGINS,
    // The memory controller's registers and the cache-control word (23 is
    // not used). Images written before it existed load with the running
    // machine's values.
    SEC_MEM_CONTROL = 24,
};

// The sink of one write: a file, a growable buffer, or an uncompressed
// snapshot buffer.
struct StateWriter {
    FILE* file;
    uint8_t* data;
    uint64_t size;
    uint64_t capacity;
    int32_t snapshot;
};

// This build's identity words.
uint32_t savestate_codegen_hash();
uint32_t savestate_profile_word();

bool savestate_write(StateWriter* writer, CpuState* cpu, uint32_t bios, uint32_t entry);
// Writes the image to a temporary file beside `path`, syncs it and renames
// it over `path`; the previous file at `path` survives any failure, and
// `error` (may be null) receives why it failed ("write failed: No space left
// on device").
bool savestate_write_file(CpuState* cpu, uint32_t bios, uint32_t entry, const char* path, char* error = nullptr,
                          size_t capacity = 0);
bool savestate_write_buffer(CpuState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* size);
bool savestate_write_snapshot(CpuState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* size);
bool savestate_write_snapshot_reuse(CpuState* cpu, uint32_t bios, uint32_t entry, uint8_t** data,
                                    uint64_t* capacity, size_t* size);
bool state_writer_append(StateWriter* writer, const void* bytes, uint64_t n);
bool state_writer_put_section(StateWriter* writer, uint32_t id, const void* payload, uint64_t n);
uint8_t* state_writer_reserve(StateWriter* writer, uint32_t id, uint64_t n);
bool state_writer_put_timers(StateWriter* writer);
bool state_writer_put_vram(StateWriter* writer);
void vram_dirty_verify();

// Writes a file through a temporary in the same folder (flush, fsync, close
// checked, rename). On failure only the temporary is removed; `error` (may be
// null) receives the reason.
using StateFileFill = bool (*)(FILE* file, void* user);
bool state_file_replace(const char* path, StateFileFill fill, void* user, char* error, size_t capacity);

// Loading.
using ResumeCheck = bool (*)(uint32_t pc);
bool savestate_check_header(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry, char* reason,
                            size_t capacity);
bool savestate_load(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry, CpuState* cpu,
                    ResumeCheck resume_check, bool run_plugin_hooks);
bool savestate_load_image(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry, CpuState* cpu);
bool savestate_load_image_checked(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry,
                                  CpuState* cpu, ResumeCheck resume_check);
bool savestate_restore_snapshot(const uint8_t* image, size_t size, uint32_t bios, uint32_t entry,
                                CpuState* cpu);
// The text of the last refusal (parse, section or apply), "" after a success.
const char* savestate_last_error();

bool boot_state_load_file(const char* path, uint32_t bios, uint32_t entry, CpuState* cpu,
                          ResumeCheck resume_check);
bool boot_state_load(const char* path, uint32_t bios, uint32_t entry, CpuState* cpu);
void boot_state_arm(const char* path, uint32_t bios, uint32_t entry);
void boot_state_save(CpuState* cpu);
// Hands the machine the boot state's writer (core/hooks/savestate_hooks.h);
// arming the boot state does it too.
void boot_state_register_hook();

// Renderer hand-over for backends that keep VRAM on the host GPU: `sync`
// brings the core's VRAM up to date before a save, `restage` hands loaded
// VRAM back after a load. Unset hooks do nothing.
struct StateRendererHooks {
    void (*sync)();
    int (*restage)();
};
void savestate_set_renderer_hooks(const StateRendererHooks* hooks);
void state_renderer_sync();
// After a slot or rewind load: the load generation rises, geometry captures
// and the GTE hook go, the mouse is released, the mod plan is applied again,
// the host frame forgets the picture before the load (and dynamic
// resolution settles), queued sound is dropped, VRAM goes back to the
// renderer and the post-load probe is armed.
void state_load_fixups();
// The light form for in-memory restores: generation, sound, VRAM, and the
// movie detection while a movie may be playing.
void restage_after_state_load();
uint32_t state_load_generation();
