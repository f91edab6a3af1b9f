// Mod commands: the named event counters mods and the runtime bump, a mod's
// own text commands called by name, and the netplay session's status.
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "modhost/diag/mod_commands.h"
#include "mods/startup/launch_timing.h"
#include "state/netplay/netplay_library.h"

namespace {

// Counter names without control characters, quotes or backslashes, at most
// 94 characters.
std::string clean_name(const char* name) {
    std::string out;
    // A null name gives an empty string. The limit is tested before each character is added, so
    // the result never grows past 94.
    for (const char* p = name; p && *p && out.size() < 94; ++p) {
        // Compared as unsigned, so bytes of 0x80 and above, as in UTF-8 text, are kept. As signed
        // char they would be negative and fall to the 0x20 test.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\') continue;
        out += static_cast<char>(c);
    }
    return out;
}

// The mod's reply text: \ and " escaped, line feeds as \n, other control
// characters dropped; stops once the text reaches 2045 characters.
std::string escape_reply(const char* text) {
    std::string out;
    // The size is tested between characters, never inside an escape, so a pair begun at 2044 ends
    // at 2046. The 1023 characters that fit the result buffer of cmd_mod_cmd double to 2046 at
    // worst, so even a reply made only of quotes goes out whole.
    for (const char* p = text; *p && out.size() < 2045; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A package or feature label: control characters as \u00XX, quotes and
// backslashes escaped, at most 384 characters (an escape that would pass
// them ends the label).
std::string escape_label(const char* text, size_t size) {
    std::string out;
    // Callers pass fixed-size arrays, so the walk ends at the array size as well as at a null
    // character.
    for (size_t i = 0; i < size && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The longest piece is an escaped control character: six characters and the terminator,
        // seven of the eight bytes.
        char piece[8];
        if (c < 0x20)
            std::snprintf(piece, sizeof piece, "\\u%04X", c);
        else if (c == '"' || c == '\\')
            std::snprintf(piece, sizeof piece, "\\%c", c);
        else
            std::snprintf(piece, sizeof piece, "%c", c);
        // An escape goes in whole or not at all. At 380 characters a six-character one would make
        // 386, so the label ends there; half an escape would spoil the JSON.
        if (out.size() + std::strlen(piece) > 384) break;
        out += piece;
    }
    return out;
}

}  // namespace

// Takes the event counters into fixed arrays first, then formats them one at a time. The current
// mod frame counter goes into the header so that a client can tell how long ago each last_frame
// was.
void cmd_mod_counters(int id, const char*) {
    const char* names[128];
    uint64_t counts[128], frames[128], overflow = 0;
    const int total = list_named_events(names, counts, frames, 128, &overflow);
    // The total may be larger than the arrays, so only the first 128 entries are read back.
    const int copied = total < 128 ? total : 128;
    const size_t capacity = static_cast<size_t>(copied) * 160 + 256;
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id,
                  static_cast<unsigned long long>(mod_frame_counter()));
    out += item;
    bool complete = true;
    for (int i = 0; i < copied; ++i) {
        // clean_name drops the characters that JSON would need escaped, so no escaping follows,
        // and a reported name can differ from the registered one. Its temporary string lives until
        // snprintf has returned.
        std::snprintf(item, sizeof item, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "",
                      clean_name(names[i]).c_str(), static_cast<unsigned long long>(counts[i]),
                      static_cast<unsigned long long>(frames[i]));
        if (out.size() + std::string(item).size() >= capacity) {
            complete = false;
            break;
        }
        out += item;
    }
    if (complete) {
        std::snprintf(item, sizeof item, "],\"overflow\":%llu}", static_cast<unsigned long long>(overflow));
        out += item;
    }
    dbg_reply_line(out.c_str());
}

// Hands the name and argument text to invoke_mod_command and sends back both the number it returns
// and the text it leaves in result.
void cmd_mod_cmd(int id, const char* request) {
    char name[64], args[1024] = "";
    if (!dbg_json_arg(request, "name", name, sizeof name)) {
        dbg_reply_error(id, "name required");
        return;
    }
    // Arguments are optional, so the return value is ignored and the buffer starts out as an empty
    // string.
    dbg_json_arg(request, "args", args, sizeof args);
    char result[1024];
    const int r = invoke_mod_command(name, args, result, sizeof result);
    // Only -1 means that no such command exists. Any other number, negative ones included, is the
    // command's own result and goes out with ok true.
    if (r == -1) {
        dbg_reply_error(id, "unknown mod command");
        return;
    }
    // Built as a string because the escaped text can be twice as long as the result buffer.
    const std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":" + std::to_string(r) +
                              ",\"reply\":\"" + escape_reply(result) + "\"}\n";
    dbg_reply_line(reply.c_str());
}

// The newest launch timing records, oldest first.
void cmd_host_launch_timings(int id, const char* request) {
    using namespace KestrelixV4;
    long count = dbg_json_int(request, "count", kLaunchTimingCapacity);
    // Clamped before the cast to size_t below, where a negative count would become a huge vector
    // size. A count of 0 gives one record, and one above the capacity gives the capacity.
    if (count < 1) count = 1;
    if (count > long(kLaunchTimingCapacity)) count = kLaunchTimingCapacity;
    std::vector<LaunchTimingEntry> entries(static_cast<size_t>(count));
    uint64_t total = 0, overwritten = 0;
    // Fewer records than asked for may exist, so the loop below runs to copied and not to the
    // vector's size.
    const size_t copied = read_launch_timings(entries.data(), entries.size(), &total, &overwritten);
    char item[256];
    // The header warns that nested durations overlap: adding a parent's duration to those of its
    // children counts the same time twice.
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                  "\"capacity\":%u,\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                  id, kLaunchTimingCapacity, static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(overwritten));
    std::string out = item;
    for (size_t i = 0; i < copied; ++i) {
        const LaunchTimingEntry& e = entries[i];
        const LaunchTimingRecord& r = e.record;
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                      "\"duration_us\":%llu,\"ok\":%u,\"package\":\"",
                      i ? "," : "", static_cast<unsigned long long>(e.seq),
                      static_cast<unsigned long long>(r.scope_id), static_cast<unsigned long long>(r.parent_id),
                      launch_stage_name(r.stage), static_cast<unsigned long long>(r.start_us),
                      static_cast<unsigned long long>(r.duration_us), static_cast<unsigned>(r.ok));
        // This piece ends inside the open quote of package. The labels are appended straight to
        // the string because an escaped one can reach 384 characters, more than item holds.
        out += item;
        out += escape_label(r.package, sizeof r.package);
        out += "\",\"feature\":\"";
        out += escape_label(r.feature, sizeof r.feature);
        std::snprintf(item, sizeof item, "\",\"labels_truncated\":%u}", static_cast<unsigned>(r.labels_truncated));
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// The netplay session as the netplay library reports it.
void cmd_netplay_status(int id, const char*) {
    // These starting values are what the reply shows for anything the library calls below leave
    // unset.
    char architecture[32] = "", stall[64] = "";
    uint32_t max_players = 0, players = 0, tick = 0, desync_tick = 0, local_hash = 0, remote_hash = 0;
    int32_t lead = 0;
    netplay_architecture_info(architecture, sizeof architecture, &max_players, &players);
    netplay_stall_info(stall, sizeof stall, &tick, &lead);
    // Clients should look at desync first, since zero in desync_tick and the two hashes is also
    // their starting value.
    const bool desync = netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
              "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
              "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
              id, netplay_active() ? 1 : 0, netplay_is_host() ? 1 : 0, netplay_rollback_enabled() ? 1 : 0,
              dbg_json_escape(architecture).c_str(), static_cast<int>(max_players), static_cast<int>(players), tick,
              netplay_resolved_through(), dbg_json_escape(stall).c_str(), lead, desync ? 1 : 0, desync_tick,
              local_hash, remote_hash);
}
