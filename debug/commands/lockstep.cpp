// Lockstep checker switches: the frame window and record-only switch of the
// block checker and of the function checker, answered with the checker's
// findings.
#include <cstdint>
#include <vector>

#include "core/run/lockstep.h"
#include "debug/commands/commands.h"
#include "debug/server.h"

namespace {

using SetWindow = void (*)(uint32_t, uint32_t);
using SetCountOnly = void (*)(bool);
using StatusJson = size_t (*)(char*, size_t);

// `lo`/`hi` set the window only when both are given and not negative; a
// window past the 32-bit frame counter or ending before it starts is refused
// and changes nothing.
void lockstep_command(int id, const char* request, const char* name, size_t buffer_size, SetWindow set_window,
                      SetCountOnly set_count_only, StatusJson status) {
    const long lo = dbg_json_int(request, "lo", -1);
    const long hi = dbg_json_int(request, "hi", -1);
    const long record_only = dbg_json_int(request, "record_only", -1);
    const bool window = lo >= 0 && hi >= 0;
    if (window && (lo > long(UINT32_MAX) || hi > long(UINT32_MAX) || (hi != 0 && lo > hi))) {
        dbg_reply_error(id, "bad frame window");
        return;
    }
    if (record_only >= 0) set_count_only(record_only != 0);
    if (window) set_window(uint32_t(lo), uint32_t(hi));
    std::vector<char> text(buffer_size, '\0');
    status(text.data(), text.size());
    dbg_reply("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, name, text.data());
}

}  // namespace

void cmd_lockstep(int id, const char* request) {
    lockstep_command(id, request, "lockstep", 4096, lockstep_block_set_window, lockstep_block_set_count_only,
                     lockstep_block_json);
}

void cmd_lockstep_func(int id, const char* request) {
    lockstep_command(id, request, "lockstep_func", 8192, lockstep_func_set_window, lockstep_func_set_count_only,
                     lockstep_func_json);
}
