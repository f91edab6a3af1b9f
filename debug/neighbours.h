// What the debug layer calls in other subsystems beyond their public headers.
// Plain declarations; each owner provides the definition.
#pragma once

#include <cstdint>

// ---- host session (host/) ----
uint64_t host_frame_counter();               // the 64-bit count of host frames

// ---- guest machine core and modules (core/, modules/) ----
extern uint32_t last_store_pc;               // guest PC of the last guest store
extern uint32_t current_func;                // the guest function currently running
extern int32_t dispatch_depth;               // nesting of dispatcher calls
void exc_set_exit_origin(const char* name);  // names the code path that ends the run
const char* exc_exit_origin();

// ---- mod services (modhost/) ----
// Checks a write_bulk request and writes its bytes; null on success, else the message.
const char* dbg_write_bulk_apply(const char* request);
