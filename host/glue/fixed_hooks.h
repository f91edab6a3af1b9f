// Hooks with fixed answers: the points where a netplay rollback engine or a
// resume-point tracker would plug in. Queries answer 0; services do nothing.
#pragma once

#include <cstdint>

struct CpuState;

void netplay_idle_service();
int netplay_rollback_pending();
int netplay_catchup_required();
int netplay_resync_requested();
int netplay_behind_frontier();
int netplay_catchup_suppressed();
int netplay_boot_mismatch_flag();
unsigned netplay_catchup_target();
unsigned netplay_frontier_remaining();
uint64_t netplay_replayed_frames();
// Non-zero with a non-zero address would resume the run there; never here.
int run_end_resume_hook(CpuState* cpu, uint32_t* resume_address);
int host_sticky_resume_flag();
