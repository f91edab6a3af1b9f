// What the host session calls in other subsystems. Plain declarations; each
// owner provides the definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CpuState;

// ---- Guest machine core (core/) ----
void bios_load_file(const char* path);                // core: loads the 512 KiB image; exits 1 on a bad file
uint32_t bios_loaded_wordsum();                       // core: 32-bit word sum of the loaded image
void sched_reset();                                   // core: zeroes the cycle counter and scheduler state
void dma_reset();                                     // core: DMA controller reset
void timers_reset();                                  // core: root counters reset
void exc_reset();                                     // core: interrupt and exception state reset
void bus_apply_ram_size();                            // core: applies the requested RAM size
void bus_reset_memory();                              // core: clears RAM, scratchpad and cache control
uint8_t* bus_bios_base();                             // core: the BIOS window's image
void icache_reset();                                  // core: instruction-cache model reset
void irq_set_sr_pointer(uint32_t* sr);                // core: the interrupt controller reads status here
void irq_set_cause_pointer(uint32_t* cause);          // core: and mirrors IP2 into cause here
uint32_t bus_read32(uint32_t address);                // core: the six guest memory callbacks
uint16_t bus_read16(uint32_t address);
uint8_t bus_read8(uint32_t address);
void bus_write32(uint32_t address, uint32_t value);
void bus_write16(uint32_t address, uint32_t value);
void bus_write8(uint32_t address, uint32_t value);
extern uint8_t* guest_ram_ptr;                        // core: guest RAM (null before the bus exists)
extern uint32_t ram_size;                             // core: guest RAM size in bytes
void sched_set_cycle_divisor(uint32_t divisor);      // core: guest cycle scale 1/n
void sched_set_batch_profile(bool on);                // core: cycle-scale batch profile
int sched_add_scale_condition(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);  // core: gate
void sched_set_scale_read_callback(uint32_t (*reader)(uint32_t address, uint32_t size));  // core: gate reader
void sched_read_conservative_env();                   // core: PSX_EVENT_STEP_CONSERVATIVE
void cpu_run_loop(CpuState* cpu);                     // core: the guest run loop; returns when the run ends
bool cpu_exit_requested();                            // core: the run loop was asked to stop
void cpu_clear_restore_pending();                     // core: clears the state-restore-pending flag
void exc_set_exit_origin(const char* name);           // core: names the code path that ends the run
void cpu_request_exit();                              // core: asks the run loop to return
const char* exc_exit_origin();                        // core: that name, null when none
void dispatch_set_game_entry(uint32_t pc);            // core: the game's entry address
// core: the pristine text of the boot executable (the bus keeps the heap buffer)
void bus_set_text_image(uint32_t phys_address, uint8_t* bytes, uint32_t length);
// core: the game text's start and end (code above the end is loaded at run time)
void bus_set_text_region(uint32_t lo, uint32_t floor);
// core: run_loop_slice_stats, the run loop's slice counters; interp_read_precise_env
#include "core/run/precise_slice.h"

// ---- GPU (gpu/) ----
void gpu_init();                                      // gpu: GPU reset and renderer set-up
void gpu_set_vblank_hook(void (*hook)());             // gpu: the host hook its VBlank handler calls
void gpu_backend_select(int kind);                     // gpu: 0 software, 1 opengl, 2 vulkan
void gpu_set_screen_filter(int mode);                 // gpu: the screen filter of the display readout
void mdec_self_test();                                // gpu: the MDEC's start-up self-test

// ---- Recompiled code modules (modules/) ----
void stop_autocompile();                              // modules: stops a running compile child
void autocapture_cancel_write();                      // modules: joins the automatic capture's writer
void autocapture_flush_pending();                     // modules: hands a pending snapshot over, joins the writers
void capture_flush_shutdown();                        // modules: persists the capture store

struct BiosBackend;
// modules: the registered translated backend of an image (size, CRC-32), or null
const BiosBackend* bios_backend_find_image(uint32_t size, uint32_t crc32);
int activate_bios_backend(const BiosBackend* backend);  // modules: makes it the active backend

// ---- CD-ROM (cdrom/) ----
void cdrom_reset(const char* disc_path);              // cdrom: drive reset, opens the disc (null: none)
bool cdrom_disc_present();                            // cdrom: a disc is mounted and the shell closed
bool check_selected_content(const std::string& disc_path, std::string& error, int mode);  // cdrom: selection launchable

// Disc images (cdrom/image): open a cue/bin, flat or CHD image and read files
// of its ISO9660 file system (the root and one folder below it).
struct DiscImage;
DiscImage* disc_open(const char* path);               // cdrom: null when the image cannot be opened
void disc_close(DiscImage* image);
uint32_t disc_file_size(DiscImage* image, const std::string& path);  // cdrom: 0 when absent
size_t disc_read_file(DiscImage* image, const std::string& path, uint8_t* dest, size_t max_bytes);  // cdrom: bytes read

// ---- Controllers and memory cards (input/) ----
// Pads, memory cards, host controllers and the per-frame input pieces.
#include "host/input/host_input.h"
#include "input/memcard.h"
#include "input/pad.h"

// ---- OpenGL renderer (render_gl/) ----
// provided by its headers: gl_create_context (render_gl/gl_context.h), the
// window and present path (render_gl/present.h)
double fast_forward_speed();                          // render_gl: the fast-forward speed (-1 = max)
bool gl_interp_eligible();                            // render_gl: frame interpolation may run

// ---- Save states, rewind and netplay (state/) ----
#include "state/netplay/netplay_config.h"    // NetplayConfig, its layers and the start-failure texts
#include "state/netplay/netplay_library.h"   // the netplay library's operations (no library: no session)
#include "state/netplay/netplay_session.h"   // the netplay frame tick and session end
#include "state/netplay/selfcheck.h"         // the rollback self-check (PSX_RB_SELFCHECK)
void rewind_shutdown();                               // state: stops the rewind ring
bool savestate_hotkey(int slot, bool is_save);        // state: quick save/load request (slot 12 = quick slot)
int rewind_clear();                                   // state: drops the rewind snapshots, returns how many
void savestate_disc_suffix(int disc);                 // state: slot names carry this disc (0: none)
void savestate_menu_mark_stale();                     // state: the save-state menu picture is redrawn
// The netplay content checks of the session plan (disc image path, error
// text out): the title profile's plan against the host's offer, the host's
// mod plan, the verified fingerprint of LAN mods; and the offline plan.
bool netplay_content_plan_requested();                // state: mods take part in this netplay session
bool check_title_netplay_plan(const std::string& disc_path, std::string& error);  // state
bool check_netplay_mod_plan(const std::string& disc_path, std::string& error);    // state
bool lan_mods_fingerprint(const std::string& disc_path, std::string& error);      // state
bool session_plan_apply(const std::string& disc_path, std::string& error);        // state

// ---- Mod packages (mods/) and mod services (modhost/) ----
struct ModScanResult {
    size_t manifests = 0;
    std::vector<std::string> declared_ids;
    std::vector<std::string> manifest_errors;
};
void scan_mod_packages(ModScanResult& result, const std::vector<std::string>& folders);  // mods: read manifests
void builtin_feature_ids(std::vector<std::string>& ids);  // modhost: ids of the registered features
bool apply_startup_mod_selection(const std::string& mods_dir, const std::string& game_id, uint32_t game_entry,
                                 const std::string& boot_exe, std::string& error);  // mods: start-up selection

// ---- Launcher (launcher/) ----
void launcher_boot_mark(const char* label);           // launcher: boot timing line when switched on
// launcher model: BIOS image accepted and its backend activated
bool check_bios_acceptance(const std::string& path);
// launcher model: the disc to use (select_disc_image) and its acceptance
// lists (check_disc_layout); the setup self-check, forwarding to a product
// build (setup_selfcheck_or_forward) and the relaunch after a rebuild
// (relaunch_product)
#include "launcher/model/disc_selection.h"
#include "launcher/model/setup_forward.h"
// launcher shell: the launcher window; 0 play, 1 closed, 2 could not open, 3 relaunch, 4 quit. The
// launcher opens at the choices given and hands the player's back on 0 and 1.
struct LauncherRunChoices;
int run_window(const char* window_title, const char* executable_dir, const char* current_disc, char* disc_buffer,
               size_t buffer_size, LauncherRunChoices* choices);

// ---- Debug server and diagnostics (debug/) ----
void crash_install_handlers();                        // debug: signal handlers, exit hook
void run_report_write(const char* reason);            // debug: rewrites psx_last_run_report.json
void report_folder_set(const char* folder);           // debug: where the run's reports are written
bool report_file_path(const char* name, char* out, size_t size);  // debug: the name in that folder
[[noreturn]] void fatal_halt(const char* text);       // debug: records, reports, exits 1
void dbg_server_poll();                               // debug: runs a pending request
bool dbg_server_polls_wanted();                       // debug: the poll has anything to do (server up, stop asked)
bool bios_boot_phase_active();                        // debug: HLE boot hooks armed, game entry not reached
void dbg_server_stop();                               // debug: stops the server
void dbg_server_feature_apply(int port, bool enabled);  // debug: starts the server when asked (PSX_DEBUG_SERVER)
void dbg_frame_history_record();                      // debug: records the frame that just ended
void dbg_host_span_record(uint32_t frame, uint32_t b, uint32_t c);  // debug: the frame's host time span
void set_backend_label(const char* label);            // debug: freeze-dump label
void dbg_attach_cpu(CpuState* cpu);                   // debug: the CPU record the server inspects
CpuState* dbg_cpu();                                  // debug: the record attached, or null
uint64_t dbg_unknown_dispatch_total();                // debug: jumps to where no code could run
uint64_t func_trace_seq();                            // debug: function trace ring sequence counter
const uint32_t* func_trace_entry(uint64_t seq);       // debug: nine words of ring entry seq

// ---- Launcher shell (launcher/): the settings tree menus are drawn with ----
enum SettingsItemKind : int32_t { kSettingsItemValue = 0, kSettingsItemAction = 1 };
struct SettingsTreeItem {
    const char* id;
    const char* section;
    const char* label;
    const char* help;
    int32_t kind;
    int32_t min, max, step;  // value items
};
struct SettingsTreeDescription {
    const char* title;
    const char* identifier;
    const char* confirm_hint;
    const char* back_hint;
    char* status_text;
    size_t status_size;
    const SettingsTreeItem* items;
    size_t count;
    int (*get_value)(void* user, const char* id, int* out);
    int (*set_value)(void* user, const char* id, int value);
    void (*action)(void* user, const char* id);
    int (*enabled)(void* user, const char* id);
    void* user;
};
struct SettingsTree;
SettingsTree* settings_tree_create(const SettingsTreeDescription* description);  // launcher: null when refused
void settings_tree_destroy(SettingsTree* tree);
void settings_tree_open(SettingsTree* tree);
void settings_tree_close(SettingsTree* tree);
bool settings_tree_is_open(const SettingsTree* tree);   // launcher: false for null
void settings_tree_input(SettingsTree* tree, int button, int pressed, int repeat);
void settings_tree_set_toast(SettingsTree* tree, const char* text);
void settings_tree_draw_text(SettingsTree* tree, uint32_t* pixels, int width, int height, int stride_bytes);

// ---- Mod services (modhost/): feature options the in-game menu changes ----
bool mod_feature_netplay_allowed(const char* package, const char* feature);
bool mod_feature_applies_live(const char* package, const char* feature);
bool mod_feature_set(const char* package, const char* feature, const char* option, const char* value);
void mod_feature_apply_live(const char* package, const char* feature);
bool mod_feature_toggle(const char* package, const char* feature, bool enabled);
void save_mod_feature_state();
int mod_requested_disc(int* valid);                   // modhost: the disc a mod asks for this frame
int32_t title_internal_resolution();                  // modhost: the title's own resolution request, 0 none
void set_enhancement_apply_hook(void (*hook)());      // modhost: called after a picture feature changes
void set_resolution_apply_hook(bool (*hook)());       // modhost: called after the resolution feature changes
