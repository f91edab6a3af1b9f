// Mod commands: the named event counters mods and the runtime bump, and a
// mod's own text commands called by name.
#include <cstdio>
#include <string>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "modhost/diag/mod_commands.h"

namespace {

// Counter names without control characters, quotes or backslashes, at most
// 94 characters.
std::string clean_name(const char* name) {
    std::string out;
    for (const char* p = name; p && *p && out.size() < 94; ++p) {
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

}  // namespace

void cmd_mod_counters(int id, const char*) {
    const char* names[128];
    uint64_t counts[128], frames[128], overflow = 0;
    const int total = list_named_events(names, counts, frames, 128, &overflow);
    const int copied = total < 128 ? total : 128;
    const size_t capacity = static_cast<size_t>(copied) * 160 + 256;
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id,
                  static_cast<unsigned long long>(mod_frame_counter()));
    out += item;
    bool complete = true;
    for (int i = 0; i < copied; ++i) {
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

void cmd_mod_cmd(int id, const char* request) {
    char name[64], args[1024] = "";
    if (!dbg_json_arg(request, "name", name, sizeof name)) {
        dbg_reply_error(id, "name required");
        return;
    }
    dbg_json_arg(request, "args", args, sizeof args);
    char result[1024];
    const int r = invoke_mod_command(name, args, result, sizeof result);
    if (r == -1) {
        dbg_reply_error(id, "unknown mod command");
        return;
    }
    const std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":" + std::to_string(r) +
                              ",\"reply\":\"" + escape_reply(result) + "\"}\n";
    dbg_reply_line(reply.c_str());
}
