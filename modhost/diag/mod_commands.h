// Named mod commands (the debug server's "mod_cmd") and named event counters
// (its "mod_counters"). Both live for the whole process. Either may be used
// from any thread: each table takes its own lock.
#pragma once

#include <cstdint>

using ModCommandFunction = int (*)(const char* argument, char* reply, uint32_t reply_size);

// 1 registered or replaced, 0 refused (bad name, null function, 16 in use).
int register_mod_command(const char* name, ModCommandFunction function);
// The command's result, or -1 when nothing was called.
int invoke_mod_command(const char* name, const char* argument, char* reply, int reply_size);

// Names are kept by pointer: pass texts that live as long as the process.
void count_named_event(const char* name, uint64_t amount);
// Copies up to `capacity` entries in order of first use; returns the entry count.
int list_named_events(const char** names, uint64_t* counts, uint64_t* frames, int capacity, uint64_t* overflow);

// The VBlank count the counters stamp their last frame with.
uint64_t mod_frame_counter();
void advance_mod_frame_counter();
