// Save and load requests: queued by hotkeys, menus and the debug server,
// carried out at the next guest safe point, where the machine can be
// resumed exactly.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

struct SavestateStatus {
    uint32_t generation;
    int32_t pending;
    int32_t last_ok;
    uint8_t last_op_is_load;
    int32_t last_slot;
};

bool savestate_request_save(int slot);
bool savestate_request_load(int slot);
bool savestate_request_save_local(int slot);
bool savestate_request_load_local(int slot);
// Called at block boundaries with the resume PC the core proposes (0: none).
void savestate_safe_point(CpuState* cpu, uint32_t hint);
bool savestate_blocked();
void savestate_set_blocked(bool on);
bool savestate_request_pending();
// Hands the machine the safe-point turns (core/hooks/savestate_hooks.h); asking
// for safe points does it too.
void savestate_register_safe_point_hooks();
void savestate_drop_requests();
void savestate_status_snapshot(SavestateStatus* out);
int savestate_status_json(char* buffer, size_t capacity);
bool savestate_take_loaded_flag();
bool savestate_take_load_failed_flag();
bool savestate_take_save_failed_flag();
uint32_t savestate_last_saved_pc();
uint32_t savestate_pick_resume_pc(CpuState* cpu, uint32_t hint);
bool savestate_resume_pc_valid(uint32_t pc);
// The on-screen line of the last result or refusal and how long it shows;
// the generation rises with every new line.
const char* savestate_toast(uint32_t* duration_ms);
uint32_t savestate_toast_generation();
// The quick-slot keys (slot 12) and the menu's confirm: queue a save or a
// load after the menu's refusals (blocked, netplay, an empty slot).
bool savestate_hotkey(int slot, bool is_save);
// Title code's save and load: the same gates and queue as the local requests.
bool savestate_queue_save(int slot);
bool savestate_queue_load(int slot);
// Queues an in-memory image (1 byte to 64 MiB, copied) as a load of slot 0.
bool load_blob(const uint8_t* image, size_t size);

// PSX_LOAD_SLOT, read once at start-up once the slots are configured: stages
// a load of numbered slot 0..11 and records the outcome for the host's
// readiness report.
void savestate_stage_env_load_slot();
struct LoadSlotReport {
    uint32_t sequence;     // rises with every record, never 0 once written
    uint64_t frame;        // host frame at the time
    uint32_t generation;   // request generation at the time
    int32_t slot;          // -1: the variable was not a slot
    const char* reason;    // null: staged
};
void record_load_slot_request(int slot, const char* reason);
const LoadSlotReport& savestate_load_slot_report();
