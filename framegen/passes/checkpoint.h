// The render-pass checkpoint: a copy of the whole guest machine and of the
// host's execution state taken before a pass and put back after it, the
// guest-store filter and the device-read abort that isolate the pass, its
// watchdog, and the state hash that proves a restore exact.
#pragma once

#include <cstdint>

struct CpuState;

int render_pass_checkpoint(CpuState* cpu, int reuse_baseline);
const char* render_pass_checkpoint_error();  // reason of the last failed checkpoint
uint32_t render_pass_checkpoint_ram_bytes();  // RAM bytes the last full checkpoint copied
void render_pass_restore(CpuState* cpu);
uint64_t pass_state_hash(CpuState* cpu);
int pass_nesting_balanced();
// Items that differ from the checkpoint; their list goes to `text` (at most
// 191 characters).
int pass_nesting_repairs(int32_t saved_deferral, char* text, unsigned size);

uint64_t pass_watchdog_limit();
void pass_watchdog_fire();
// Called by the bus's I/O read paths while a pass runs: 1 when the read may
// proceed. An aborting read leaves through the runner's abort point when it
// is armed.
int pass_abort_on_device_read_at(uint32_t address, uint32_t width);
// -1 when the store was done, else its write-filter category (dropped).
struct RenderPassSandbox;
int32_t pass_filter_write(const RenderPassSandbox* ctx, uint32_t address, uint32_t value, uint32_t width);
int32_t pass_write_category(uint32_t address, uint32_t value, uint32_t width);
