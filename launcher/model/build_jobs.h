// The build pipeline's jobs, as the launcher's first-run setup starts them on
// its job thread: Generate (the code generator's `generate` translates the
// player's disc into C sources under the project root), Rebuild (its
// `rebuild` builds the product) and the FMV optimisation rebuild. They also
// keep the player's BIOS and disc choices in bios.cfg and disc.cfg where the
// rebuilt product finds them (the project root, the working directory, beside
// the product and in the build folder), choose the BIOS handed to the
// generator and keep the project's marker files.
//
// Children are started from argument vectors, never through a shell; the
// paths from game.toml, the environment and the player's picks only ever
// name files.
#pragma once

#include <cstddef>

#include "launcher/model/codegen_process.h"

int job_generate_sources(const char* disc, char* result, size_t result_size, char* error, size_t error_size,
                         ProgressFn progress, void* user);
int rebuild_callback(const char* disc, char* result, size_t result_size, char* error, size_t error_size,
                     ProgressFn progress, void* user);
int fmv_optimize_callback(const char* disc, char* result, size_t result_size, char* error, size_t error_size,
                          ProgressFn progress, void* user);
int job_rebuild(const char* disc, bool fmv, char* result, size_t result_size, char* error, size_t error_size,
                ProgressFn progress, void* user);

// The launcher's picks: a null argument was not given; an empty BIOS is the
// choice of OpenBIOS. Always 0.
int generate_persist_picks(void* context, const char* disc, const char* bios);
int disc_set_callback(void* context, const char* const* discs, int count, const char* bios);

// The BIOS image for the next Generate (out of 1100 bytes); false: none.
bool find_bios_for_generate(char* out, size_t size);
// The first of path, {root}/path and {product folder}/path (the last two for
// a relative path) that is a regular file, resolved; out of 1100 bytes.
bool resolve_existing_file(char* out, size_t size, const char* path);
// Writes value and a line feed into `name` in the folder of `path`, or
// removes that file when the value is empty or null.
void write_cfg_beside(const char* path, const char* name, const char* value);
void write_cfg_file(const char* path, const char* value);
void write_generate_marker();
