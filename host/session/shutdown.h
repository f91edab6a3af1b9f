// How a run ends: the exit trace, the teardown of everything that runs beside
// the guest, and the small host utilities start-up uses everywhere (dialogs,
// the strict number parser, the unsigned environment reader).
#pragma once

#include <cstdint>
#include <cstdio>

// Title and message to standard error; an SDL message box as well unless the
// run is headless or uses a hidden window.
void host_warning_dialog(const char* title, const char* message);
void host_info_dialog(const char* title, const char* message);

// A real number in (0, 8], the whole text (white space around it allowed).
bool parse_strict_double(const char* text, double* out);

// The variable read as an unsigned number with base prefix (0x, leading 0),
// or the default when absent or empty.
uint32_t env_uint(const char* name, uint32_t fallback);

// The function trace ring as the exit trace reads it: entry seq holds nine
// words (frame, target, return address, a0, a1, ..., stack pointer at 8).
using TraceEntryReader = const uint32_t* (*)(uint64_t seq);
using GuestWordReader = uint32_t (*)(uint32_t address);

// Writes the exit trace JSON: final pc/ra/sp, the last min(seq, 128) ring
// entries oldest first, and 40 stack words around sp.
void write_exit_trace(std::FILE* f, uint32_t pc, uint32_t ra, uint32_t sp, uint64_t seq, TraceEntryReader entry,
                      GuestWordReader read32);

// Stops everything that runs beside the guest, in the fixed order.
void shutdown_host();

// Ends a netplay session without leaving the process, for the way back to
// the lobby: lockstep's vsync back, the session, rewind, cards, audio and
// pads, the in-game menu, GL and the window, then the lobby client; the run
// loop's stop request is cleared.
void end_session();
