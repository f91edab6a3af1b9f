// Save-state and menu-overlay commands: save and load requests that the
// save-state service carries out at its next guest safe point, its status,
// the rewind state, and pictures of the in-game save-state and rewind menus.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"
#include "state/slots/requests.h"

namespace {

// Slots run from 0 to this number inclusive, so there are twelve, and 12 is the first one refused.
constexpr int kLastSlot = 11;

// For %s fields in the JSON replies: the word goes in without quotes, so a client reads a boolean
// and not a string.
const char* yes(bool b) { return b ? "true" : "false"; }

}  // namespace

void cmd_rewind_status(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}", id,
              yes(rewind_enabled()), yes(rewind_menu_open()), yes(rewind_title_blocked()), rewind_snap_count());
}

void cmd_overlay_status(int id, const char*) {
    bool open = false, unavailable = false;
    int slot = 0;
    savestate_menu_state(&open, &slot, &unavailable);
    dbg_reply("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
              "\"rewind_open\":%s,\"rewind_blocked\":%s}",
              id, yes(open), slot, yes(unavailable), yes(rewind_menu_open()), yes(rewind_title_blocked()));
}

// Draws the named menu into 32-bit pixels, packs them to RGB and opens the output file after that,
// so a closed menu or a failed allocation leaves no file behind.
void cmd_overlay_image(int id, const char* request) {
    char panel[32], path[1024];
    if (!dbg_json_arg(request, "panel", panel, sizeof panel) || !dbg_json_arg(request, "path", path, sizeof path))
        return dbg_reply_error(id, "panel and path required");
    const bool saves = std::strcmp(panel, "save_states") == 0;
    if (!saves && std::strcmp(panel, "rewind") != 0)
        return dbg_reply_error(id, "panel must be save_states or rewind");
    int w = 0, h = 0;
    const uint32_t* pixels = saves ? savestate_menu_draw(&w, &h) : rewind_menu_draw(&w, &h);
    // Null pixels or a side outside 1..2048 count as a closed overlay. The bound also holds the
    // RGB buffer to 2048 * 2048 * 3 = 12,582,912 bytes.
    if (!pixels || w < 1 || w > 2048 || h < 1 || h > 2048) return dbg_reply_error(id, "overlay is not open");
    const size_t n = size_t(w) * size_t(h);
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[n * 3]);
    if (!rgb) return dbg_reply_error(id, "overlay allocation failed");
    for (size_t i = 0; i < n; ++i) {
        // Red sits in bits 16-23, green in 8-15 and blue in 0-7; the top byte is dropped.
        // 0xFF336699 becomes 33 66 99.
        rgb[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
    }
    const char* error = nullptr;
    std::FILE* f = dbg_open_output(path, dbg_overwrite_arg(request), "overlay PNG write failed", &error);
    if (!f) return dbg_reply_error(id, error);
    bool ok = dbg_png_write(f, rgb.get(), static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    // fclose stands first so that the file is closed even after a failed write. It also flushes,
    // so its failure means the PNG may be incomplete.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return dbg_reply_error(id, "overlay PNG write failed");
    dbg_reply("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

// Checks the slot, then the op, then hands the request on. An ok reply means the request was
// accepted, not that the save or load has already happened.
void cmd_savestate(int id, const char* request) {
    const long slot = dbg_json_int(request, "slot", -1);
    if (slot < 0) return dbg_reply_error(id, "missing slot");
    // Compared as a long, before the cast to int below, so a huge number cannot wrap into the
    // valid range.
    if (slot > kLastSlot)
        return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"slot %ld out of range (0..%d)\"}", id, slot, kLastSlot);
    char op[16];
    if (!dbg_json_arg(request, "op", op, sizeof op)) return dbg_reply_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) return dbg_reply_error(id, "op must be save|load");
    const int s = static_cast<int>(slot);
    bool accepted;
    // In a netplay session the host's own request functions replace the local ones, and a guest is
    // refused before either is called.
    if (netplay_active()) {
        if (!netplay_is_host()) return dbg_reply_error(id, "savestate refused (netplay guest; host-only)");
        accepted = save ? netplay_host_save_slot(s) : netplay_host_load_slot(s);
    } else {
        accepted = save ? savestate_request_save(s) : savestate_request_load(s);
    }
    if (!accepted)
        return dbg_reply_error(id, "savestate request refused (LLE run cannot load states; check slot / "
                                   "configuration / netplay host)");
    dbg_reply("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", s);
}

void cmd_savestate_status(int id, const char*) {
    char fields[256];
    if (savestate_status_json(fields, sizeof fields) < 0) fields[0] = '\0';
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, fields);
}
