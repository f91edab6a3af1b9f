/*
 * Answers every query with a constant zero and keeps no state; run_end_resume_hook ignores both
 * arguments, so a caller's resume address stays as it was.
 */
#include "host/glue/fixed_hooks.h"

void netplay_idle_service() {}
int netplay_rollback_pending() { return 0; }
int netplay_catchup_required() { return 0; }
int netplay_resync_requested() { return 0; }
int netplay_behind_frontier() { return 0; }
int netplay_catchup_suppressed() { return 0; }
int netplay_boot_mismatch_flag() { return 0; }
unsigned netplay_catchup_target() { return 0; }
unsigned netplay_frontier_remaining() { return 0; }
uint64_t netplay_replayed_frames() { return 0; }
int run_end_resume_hook(CpuState*, uint32_t*) { return 0; }
int host_sticky_resume_flag() { return 0; }
