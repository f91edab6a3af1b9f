// Lockstep checker switches: the frame window and record-only switch of the
// block checker and of the function checker, answered with the checker's
// findings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/run/dispatch/dispatch_miss.h"
#include "core/run/lockstep.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/server/server.h"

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

// ---- cross-probe settings and watch list ----

void dbg_xprobe_configure(int trip_frame, int stack_kb, int warmup) {
    dispatch_xprobe_configure(trip_frame, stack_kb, warmup);
}

// Empties the list and switches it on; then numbers (base 0) separated by
// blanks, tabs, commas or semicolons, up to the first text that is not one,
// at most 32, each masked to 29 bits.
void dbg_xprobe_watch_parse(const char* text) {
    std::string list;
    const char* p = text;
    for (int n = 0; p && n < 32; ++n) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) break;
        char item[16];
        std::snprintf(item, sizeof item, "%s0x%X", list.empty() ? "" : ",", static_cast<uint32_t>(v) & 0x1FFFFFFFu);
        list += item;
        p = end;
    }
    dispatch_xprobe_set_watch(list.c_str());
}

int dbg_xprobe_watch_count() { return static_cast<int>(dispatch_xprobe_watch_list(nullptr)); }

bool dbg_xprobe_watch_get(int index, uint32_t* pc) {
    const uint32_t* targets = nullptr;
    const uint32_t n = dispatch_xprobe_watch_list(&targets);
    if (index < 0 || uint32_t(index) >= n) return false;
    if (pc) *pc = targets[index];
    return true;
}

void cmd_xprobe(int id, const char*) {
    std::unique_ptr<char[]> text(new (std::nothrow) char[56000]);
    if (!text) return dbg_reply_error(id, "oom");
    dispatch_xprobe_json(text.get(), 56000);
    dbg_reply("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, text.get());
}

void cmd_xprobe_arm(int id, const char* request) {
    const int trip = static_cast<int>(dbg_json_int(request, "frame_trip", 0));
    const int stk = static_cast<int>(dbg_json_int(request, "stk_kb", 0));
    const int warmup = static_cast<int>(dbg_json_int(request, "warmup", 0));
    dbg_xprobe_configure(trip, stk, warmup);
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, trip, stk, warmup);
}

void cmd_xprobe_watch(int id, const char* request) {
    char targets[512];
    if (dbg_json_arg(request, "targets", targets, sizeof targets)) dbg_xprobe_watch_parse(targets);
    const int count = dbg_xprobe_watch_count();
    std::string list;
    uint32_t pc = 0;
    for (int i = 0; i < count && list.size() < 744 && dbg_xprobe_watch_get(i, &pc); ++i) {
        char item[16];
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", list.empty() ? "" : ",", pc);
        list += item;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list.c_str(),
              count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what "
                           "the game calls; pass targets=0x... to watch\""
                         : "");
}
