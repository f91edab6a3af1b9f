// BIOS modules built at run time: a player's BIOS image that the program
// carries no translation for is translated and compiled once, on the
// player's machine, by the toolchain staged beside the executable
// (overlay_toolchain/: a Python interpreter, bios_module_build.py, the BIOS
// translator kestrelix-bios, tcc or a gcc named in compiler.txt); the shared
// object is cached under the executable's folder, loaded with dlopen, checked
// and registered as a BIOS backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/dispatch.h"

inline constexpr uint32_t kBiosModuleAbi = 3;

// The host's callbacks handed to psx_bios_module_init: a size word (192),
// then 23 pointers in this order. Predicates answer 0 or 1 as int, so code
// compiled as C reads them whole. The table lives in the loader's frame and
// is valid only during the call.
struct BiosHostCallbacks {
    uint64_t size;
    void (*exc_overflow)(CpuState*);
    void (*exc_break)(CpuState*, uint32_t code, uint32_t pc);
    void (*exc_address_error_load)(CpuState*, uint32_t address, uint32_t pc);
    void (*exc_return_from_handler)(CpuState*);
    int (*dispatch_miss)(CpuState*, uint32_t pc, uint32_t stop_pc);
    int (*bus_must_interpret)(uint32_t address);
    int (*text_range_native_ok)(uint32_t phys, uint32_t length);
    int (*bus_kernel_bless_lookup)(uint32_t phys);
    int (*trace_hook)(CpuState*, uint32_t pc);
    int (*dispatch_game_entry_reached)();
    void (*dispatch_call_hook)(CpuState*, uint32_t target);
    void (*dbg_dispatch_tap)(uint32_t key);
    void (*exception_hook)(CpuState*);
    void (*dispatch_trace)(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint64_t frame, uint32_t kind);
    int (**hle_call_hook)(CpuState*, uint32_t phys);
    int32_t* dispatch_depth;
    uint64_t* static_dispatch_hits;
    uint32_t* current_func;
    uint64_t* return_pending_resumed;
    uint32_t* ram_mask;
    uint64_t* host_frame_counter;
    uint32_t* mod_override_armed;
    int (*mod_override_at_entry)(CpuState*, uint32_t address);
    const uint32_t* mod_call_target_count;
    int (*dispatch_call_target)(CpuState*, uint32_t address);
};
static_assert(sizeof(BiosHostCallbacks) == 208);
static_assert(offsetof(BiosHostCallbacks, mod_override_at_entry) == 184);
static_assert(offsetof(BiosHostCallbacks, dispatch_call_target) == 200);

// The overlay toolchain beside the executable.
struct BiosToolchain {
    char dir[1024];
    char python[1100];
    char script[1100];
    char translator[1100];
    char tcc[1100];
    char compiler[1100];  // the gcc-compatible compiler named in compiler.txt, or empty
    int tcc_usable;
    int use_gcc;
};

// 1 when the program has a compiled-in backend and the toolchain is usable.
int bios_module_builder_available(const char* exe_dir);
// Fills the record; 1 when the toolchain is usable.
int locate_overlay_toolchain(const char* exe_dir, BiosToolchain* out);

// BIOS profiles: the images a module can be built for (stem, model, size and
// CRC-32 of the image). The shipped rows are the retail models; more rows can
// be added (tests, builds that carry profiles of their own). False when the
// table is full, the stem is not [A-Za-z0-9_-]+ or the model is empty.
bool bios_profile_add(const char* stem, const char* model, uint32_t crc32, uint32_t size);
// The model name of the row matching the image, or null.
const char* bios_model_for_crc(uint32_t crc32, uint32_t size);

// The cache path of the module for a profile stem and image CRC-32 under the
// executable's folder; the length written, or 0 when it does not fit.
int bios_module_cache_path(const char* exe_dir, const char* stem, uint32_t crc32, char* buf, size_t size);
// 1 when the cached module for the image exists as a regular file.
int bios_module_cached_path(const char* image_path, const char* exe_dir);

// The backend for a BIOS image: a registered one, the cached module, or (when
// building is allowed) a module built now. Null with a message otherwise.
const BiosBackend* ensure_bios_backend(const char* image_path, const char* exe_dir, int build_allowed, char* msg,
                                       size_t msg_size);
// Loads, checks and registers a module file; null with a message otherwise.
const BiosBackend* load_bios_module(const char* path, char* msg, size_t msg_size);
// Runs the build script for an image; 1 on success, 0 with a message.
int build_bios_module(const BiosToolchain* tc, const char* image_path, const char* stem, const char* module_path,
                      char* msg, size_t msg_size);
// The build script's argument vector (the program first).
std::vector<std::string> bios_build_arguments(const BiosToolchain* tc, const char* image_path, const char* stem,
                                              const char* module_path);
// Runs the program of argv (no shell), echoing its output and reporting its
// progress lines; its exit status, or -1 when it could not run or did not
// exit normally.
int run_bios_build_process(const std::vector<std::string>& argv);

using BiosModuleProgressFn = void (*)(void* context, const char* text, float progress);
void bios_module_set_progress_callback(BiosModuleProgressFn fn, void* context);
// What a line of the build script's output reports: false for a line that is
// not reported; else the text to show and the progress (-1: no fraction).
bool bios_build_progress_for_line(const char* line, std::string* text, float* progress);

void bios_module_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* bios_module_last_log();

// The generator hash modules must carry to be loaded.
uint32_t bios_module_codegen_hash();
