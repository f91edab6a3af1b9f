// The code generator's process as the build jobs run it: one child started
// from an argument vector, its lines read as progress records (one compact
// JSON object per line, or plain text), the toolchain it reports remembered,
// and one line of error composed when it fails.
#pragma once

#include <cstddef>

// Progress of a job: a message (or none) and the share done, 0..1, or -1
// when the share is not known.
using ProgressFn = void (*)(void* user, const char* text, float fraction);

// Runs argv (argv[0] looked up on PATH, the list ending in a null entry)
// with its standard output and error read line by line. Returns 1 when the
// child exited with status 0; otherwise 0 with one line in `error`.
int spawn_tool_with_progress(char* const argv[], ProgressFn progress, void* user, char* error, size_t error_size,
                             const char* tool_label);

// The toolchain bin folder the code generator last reported (an existing
// folder), or "" when none was. The children of later runs get its parent
// folder as KESTRELIX_TOOLCHAIN_DIR in their environment.
const char* codegen_reported_toolchain_bin();
void codegen_forget_reported_toolchain();

// The protocol's member readers (plain substring search, as the generator
// writes its records): a string member "name":"value" (a backslash makes
// the next character literal), cut to size - 1 characters; false when the
// member is not there. And "pct": a decimal after optional spaces, -1 when
// absent or unreadable.
bool progress_string_member(const char* line, const char* name, char* out, size_t size);
float progress_pct(const char* line);
