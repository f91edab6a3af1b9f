// Run-control commands. The debug server never stops or steps the guest:
// the withdrawn pause/continue/step/run_to_frame answer with what to use
// instead; quit ends the process.
#include <cstdlib>

#include "core/exc/exceptions.h"
#include "core/run/run_loop.h"
#include "debug/commands/commands.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"
#include "debug/server/server_internal.h"

namespace {
int32_t turbo_flag = 0;
uint32_t capture_freeze_frame = 0;  // 0: none

// A numeric argument of 0 or more, else -1.
long non_negative(const char* request, const char* key) {
    const long v = dbg_json_int(request, key, -1);
    return v < 0 ? -1 : v;
}
}  // namespace

bool dbg_turbo_active() { return turbo_flag != 0; }

void cmd_snapshot_status(int id, const char*) {
    const uint32_t pc = exc_pending_resume_pc();
    // No mod callbacks, overrides or hooks run in this build.
    dbg_reply("{\"id\":%d,\"ok\":true,\"callback_active\":false,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
              "\"safe\":%s}",
              id, exc_host_call_depth(), static_cast<int>(exc_resume_site()), pc,
              exc_safe_resume_check(pc) ? "true" : "false");
}

void cmd_turbo(int id, const char* request) {
    long v = non_negative(request, "enabled");
    if (v < 0) v = non_negative(request, "on");
    if (v < 0) {
        dbg_reply_error(id, "missing enabled");
        return;
    }
    turbo_flag = v != 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, turbo_flag);
}

void cmd_turbo_state(int id, const char*) { dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, turbo_flag); }

// Records the frame at which a capture should freeze; frozen once reached.
void cmd_capture_freeze(int id, const char* request) {
    const long frame = dbg_json_int(request, "frame", -1);
    if (frame >= 0) capture_freeze_frame = static_cast<uint32_t>(frame);
    const uint32_t now = static_cast<uint32_t>(host_frame_counter());
    dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
              capture_freeze_frame, now, capture_freeze_frame - 1u < now ? 1 : 0);
}

void cmd_pause(int id, const char*) {
    dbg_reply_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                        "instead of synthesizing a snapshot");
}

void cmd_continue(int id, const char*) {
    dbg_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void cmd_step(int id, const char*) {
    dbg_reply_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                        "frames synchronously");
}

void cmd_run_to_frame(int id, const char*) {
    dbg_reply_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                        "buffer instead");
}

void cmd_quit(int id, const char*) {
    dbg_reply_ok(id);
    exc_set_exit_origin("tcp_quit");
    // The reply is handed over before the server stops, and the stop sends
    // what it holds before it closes: the client hears that the program quits.
    dbg_server_complete_current();
    dbg_server_stop();
    std::exit(0);
}
