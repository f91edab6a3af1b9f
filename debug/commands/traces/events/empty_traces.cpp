// Thread context ring and the fine-grained traces this build does not
// record (SIO byte-to-PC, SIO control register, restore, thread, status
// register, probe and chain traces). They accept their arguments and answer an
// empty trace; the window commands still check their required byte_seq.
// Replies the trace formats would split over two lines are written as one, so
// each line is a whole JSON object.
#include "debug/commands/commands.h"
#include "debug/server/server.h"

namespace {

// The byte_seq of a window command, or -1 after the refusal.
long byte_seq_of(int id, const char* request) {
    const long seq = dbg_json_int(request, "byte_seq", -1);
    if (seq < 0) dbg_reply_error(id, "missing byte_seq");
    return seq;
}

}  // namespace

void cmd_thread_ctx_ring(int id, const char*) {
    // The core does not publish its thread context records in this build.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n", id);
}

void cmd_chain_trace(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void cmd_sio_pc_trace(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n", id);
}

void cmd_sio_pc_window(int id, const char* request) {
    const long seq = byte_seq_of(id, request);
    if (seq < 0) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%ld,\"entries\":[],\"emitted\":0}\n", id,
              seq);
}

void cmd_restore_trace(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void cmd_restore_trace_window(int id, const char* request) {
    const long seq = byte_seq_of(id, request);
    if (seq < 0) return;
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%ld,\"entries\":[],\"emitted\":0}", id,
              seq);
}

void cmd_thread_trace(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}", id);
}

void cmd_sreg_trace_dump(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_sreg_trace_find(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void cmd_sreg_trace_stats(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}", id);
}

void cmd_trace_acknowledge(int id, const char*) { dbg_reply_ok(id); }
