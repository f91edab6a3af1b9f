// The post-load probe (PSX_POST_LOAD_PROBE=1): after a slot or rewind load,
// one status line per host frame for 300 VBlanks, with the VBlanks in which
// the GPU took no command word reported as a stall.
#pragma once

void post_load_probe_arm();             // last step of the fix-ups after a load
void post_load_probe();                 // once per host frame; nothing unless armed
bool post_load_probe_active();
void post_load_probe_histogram(const char* label);
void post_load_probe_live_histogram(const char* label);
void post_load_probe_reread_env();      // tests: decide PSX_POST_LOAD_PROBE again
