// The host side driven as a user would: synthetic keys, gamepad buttons and
// mouse events pushed into the window's event queue (seen by the host frame
// at its next pass), the host pause stack, the window size, the scanline
// filter, the host's debug keys and the in-game menu provider's state.
#include <climits>
#include <cmath>
#include <cstdio>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "host/controls/menu_bridge.h"
#include "host/glue/host_control.h"
#include "host/glue/host_hooks.h"

namespace {

const char* yes(bool b) { return b ? "true" : "false"; }

// One event with `down` given (down when non-zero), a press and a release
// when it is negative.
template <typename Send>
bool press(long down, Send send) {
    if (down >= 0) return send(down != 0);
    return send(true) && send(false);
}

}  // namespace

void cmd_host_key(int id, const char* request) {
    char name[64] = "";
    dbg_json_arg(request, "name", name, sizeof name);
    const long down = dbg_json_int(request, "down", -1);
    const auto mod = static_cast<uint16_t>(dbg_json_int(request, "mod", 0));
    const bool ok = press(down, [&](bool d) { return inject_menu_key(name, d, mod); });
    dbg_reply("{\"id\":%d,\"ok\":%s}", id, yes(ok));
}

void cmd_host_button(int id, const char* request) {
    char name[64] = "";
    dbg_json_arg(request, "name", name, sizeof name);
    const long down = dbg_json_int(request, "down", -1);
    const bool ok = press(down, [&](bool d) { return inject_gamepad_button(name, d); });
    dbg_reply("{\"id\":%d,\"ok\":%s}", id, yes(ok));
}

void cmd_host_mouse(int id, const char* request) {
    const auto x = static_cast<float>(dbg_json_int(request, "x", 0));
    const auto y = static_cast<float>(dbg_json_int(request, "y", 0));
    const auto wheel = static_cast<float>(dbg_json_int(request, "wheel", 0));
    dbg_reply("{\"id\":%d,\"ok\":%s}", id, yes(inject_host_mouse(wheel, x, y)));
}

void cmd_host_pause(int id, const char* request) {
    const long on = dbg_json_int(request, "on", -1);
    bool ok = true;
    if (on == 1) {
        ok = host_pause_push("debug") != 0;
    } else if (on == 0 && host_pause_depth() > 0) {
        host_pause_pop();
    }
    dbg_reply("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, yes(ok), host_pause_depth());
}

void cmd_window_size(int id, const char* request) {
    const long w = dbg_json_int(request, "w", -1), h = dbg_json_int(request, "h", -1);
    // The host's request checks the window and the bounds; a long beyond
    // int is out of bounds before it is narrowed.
    const bool fits = w >= 0 && w <= INT_MAX && h >= 0 && h <= INT_MAX;
    if (!fits || !request_window_size(int(w), int(h))) return dbg_reply_error(id, "need a window and 64<=w,h<=16384");
    dbg_reply("{\"id\":%d,\"ok\":true,\"w\":%ld,\"h\":%ld}", id, w, h);
}

void cmd_scanline(int id, const char* request) {
    const long on = dbg_json_int(request, "on", -1), pct = dbg_json_int(request, "pct", -1);
    float strength = 0;
    const int current = host_scanline_state(&strength);
    host_set_scanlines(on < 0 ? current : on != 0 ? 1 : 0, pct >= 0 && pct <= 100 ? float(pct) / 100.0f : strength);
    const int now = host_scanline_state(&strength);
    dbg_reply("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now,
              int(std::lround(strength * 100.0f)));
}

void cmd_debug_key(int id, const char* request) {
    const long key = dbg_json_int(request, "key", -1);
    char state[256] = "";
    bool ok = false;
    if ((key >= 0 && key <= 9) || (key >= 110 && key <= 112)) {
        const int ch = key <= 9 ? '0' + int(key) : int(key) - 12;
        ok = host_debug_tools_unavailable(ch, state, sizeof state) != 0;
        for (char& c : state)
            if (c == '"' || c == '\\') c = '\'';
    }
    dbg_reply("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, yes(ok), state);
}

void cmd_menu_host(int id, const char*) {
    char status[768] = "";
    format_menu_provider_status(status, sizeof status);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, status);
}
