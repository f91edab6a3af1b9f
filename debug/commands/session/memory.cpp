// Frame, register and memory commands: the frame counter, the CPU registers,
// guest memory through the guest bus (with a guest access's side effects),
// VRAM pixels and the GPU display state.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/run/dispatch/call_hook.h"
#include "core/time/irq.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"
#include "gte/widescreen/widescreen.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/widescreen/ws_backdrop.h"
#include "modules/dispatch.h"

namespace {

unsigned long long frame_now() { return static_cast<unsigned long long>(host_frame_counter()); }

// The guest PC of the code running, and what it is. The CPU record's pc is
// where the dispatcher or the interpreter stands; translated code keeps its
// PC only at block ends (the dispatcher clears pc to 0 as it enters a body):
// at a block end (where device events and the debug server's polls run)
// the runtime knows the PC the code goes on at, and anywhere else inside a
// body only which body runs, named by its entry address.
struct GuestPc {
    // Never 0 from "block_end"; from "cpu" it can be 0 when no body is running either.
    uint32_t pc;
    const char* source;   // "block_end", "cpu", "body_entry"
};
// The sources are tried from the most exact to the least. For a body entry the segment bits are
// put back: key 0x00012340 is reported as 0x80012340, and ROM key 0x1FC00180 as 0xBFC00180. That
// address names the running body, not the instruction reached in it.
GuestPc guest_pc(const CpuState* cpu) {
    if (exc_code_pc != 0) return {exc_code_pc, "block_end"};
    if (cpu->pc != 0 || current_body == 0) return {cpu->pc, "cpu"};
    // Body keys are physical: the kernel's and the game's RAM code runs in
    // KSEG0, the ROM's in KSEG1.
    return {current_body | (current_body >= 0x1FC00000u ? 0xA0000000u : 0x80000000u), "body_entry"};
}

}  // namespace

void cmd_frame(int id, const char*) { dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, frame_now()); }

// Besides showing that the server answers, this carries the miss counters, so a client can notice
// new dispatch misses by comparing two pings. The index call is made just for the unique count it
// writes through the pointer.
void cmd_ping(int id, const char*) {
    uint32_t unique = 0;
    dbg_unknown_dispatch_index(&unique);
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
              "\"segment_miss_total\":%llu}",
              id, frame_now(), static_cast<unsigned long long>(dbg_unknown_dispatch_total()), static_cast<int>(unique),
              static_cast<unsigned long long>(dispatch_trace_count()));
}

void cmd_get_registers(int id, const char*) {
    const CpuState* cpu = dbg_cpu();
    // Without a CPU record there is nothing to read, and guest_pc below dereferences the pointer
    // unchecked.
    if (!cpu) {
        dbg_reply_error(id, "no cpu");
        return;
    }
    const GuestPc at = guest_pc(cpu);
    char buf[4096];
    int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, frame_now());
    // The 32 registers take at most 13 characters each with comma and quotes, 416 in all, so n
    // stays far below the buffer size and the subtraction cannot wrap.
    for (int i = 0; i < 32; ++i)
        n += std::snprintf(buf + n, sizeof buf - n, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    std::snprintf(buf + n, sizeof buf - n,
                  "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"pc_source\":\"%s\"}",
                  cpu->hi, cpu->lo, cpu->cop0[COP0_SR], cpu->cop0[COP0_CAUSE], cpu->cop0[COP0_EPC], irq_ctl.i_stat,
                  irq_ctl.i_mask, at.pc, at.source);
    dbg_reply_line(buf);
}

// Replies with guest bytes as one hex string in address order. Each byte is a separate bus_read8,
// so reading a device register can change its state just as a guest load would.
void cmd_read_ram(int id, const char* request) {
    uint32_t addr = 0;
    if (!dbg_json_hex(request, "addr", &addr)) {
        dbg_reply_error(id, "missing addr");
        return;
    }
    long len = dbg_json_int(request, "len", 1);
    const long limit = static_cast<long>(bus_ram_size());
    // Lengths below 1 become 1 and lengths above the RAM size are cut to it. The reply carries the
    // adjusted length, so a client should trust that and not the one it asked for. The start
    // address is not limited here.
    if (len < 1) len = 1;
    if (len > limit) len = limit;
    std::string out;
    try {
        // Two digits per byte plus 256 for the head and the closing text, reserved up front so the
        // appends below need no further allocation. A failure is thus met here, where it can still
        // be answered with an error.
        out.reserve(static_cast<size_t>(len) * 2 + 256);
    } catch (...) {
        dbg_reply_error(id, "alloc failed");
        return;
    }
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%ld,\"hex\":\"", id, addr, len);
    out += head;
    static const char digits[] = "0123456789abcdef";
    for (long i = 0; i < len; ++i) {
        // The sum is 32-bit and wraps past 0xFFFFFFFF to 0.
        const uint8_t b = bus_read8(addr + static_cast<uint32_t>(i));
        // High digit first, so 0x3F is written as "3f".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    out += "\"}";
    dbg_reply_line(out.c_str());
}

void cmd_write_ram(int id, const char* request) {
    uint32_t addr = 0, val = 0;
    if (!dbg_json_hex(request, "addr", &addr)) {
        dbg_reply_error(id, "missing addr");
        return;
    }
    if (!dbg_json_hex(request, "val", &val)) {
        dbg_reply_error(id, "missing val");
        return;
    }
    // Writes one byte, the low eight bits of val: 0x1234 stores 0x34. This goes through the bus's
    // host write and not through a guest store.
    bus_host_write8(addr, val & 0xFF);
    dbg_reply_ok(id);
}

void cmd_write_bulk(int id, const char* request) {
    // A null result means the writes were applied; otherwise the text returned is the reason,
    // passed on to the client.
    if (const char* error = dbg_write_bulk_apply(request)) dbg_reply_error(id, error);
    else dbg_reply_ok(id);
}

void cmd_mem_words(int id, const char* request) {
    uint32_t addr = 0;
    if (!dbg_json_hex(request, "addr", &addr)) {
        dbg_reply_error(id, "missing addr");
        return;
    }
    long count = dbg_json_int(request, "count", 16);
    // Between 1 and 256 words, 16 when the request names no count. Unlike cmd_read_ram, the reply
    // has no count field; the length of the array shows it.
    if (count < 1) count = 1;
    if (count > 256) count = 256;
    std::string out;
    // Used for the opening text and then again for each word. The opening needs up to 57
    // characters with the longest id, so a longer one needs a larger buffer or snprintf cuts it.
    char item[64];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    out += item;
    for (long i = 0; i < count; ++i) {
        // Addresses step by 4 from the one given, which is passed on without being aligned. Each
        // word is a single 32-bit bus read, which matters for device registers, where four byte
        // reads could act differently.
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", bus_read32(addr + static_cast<uint32_t>(i) * 4));
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_vram_peek(int id, const char* request) {
    const long x = dbg_json_int(request, "x", 0);
    const long y = dbg_json_int(request, "y", 0);
    long w = dbg_json_int(request, "w", 8);
    long h = dbg_json_int(request, "h", 1);
    // Each side is kept within 1 to 128, which bounds the reply at 128 * 128 * 4 = 65536 hex
    // digits and keeps the product in the reserve call small.
    w = w < 1 ? 1 : w > 128 ? 128 : w;
    h = h < 1 ? 1 : h > 128 ? 128 : h;
    // Through the GPU's checked read, not the CPU copy: with the OpenGL
    // renderer the copy lags what was drawn until the renderer reads its
    // VRAM back, which this read makes it do (the render thread's queued
    // work first).
    std::string hex;
    try {
        hex.reserve(static_cast<size_t>(w * h * 4));
    } catch (const std::bad_alloc&) {
        return dbg_reply_error(id, "alloc failed");
    }
    char px[8];
    // Row by row, four digits per pixel with no separator, so the pixel at column c and row r
    // starts at digit (r * w + c) * 4, using the w of the reply.
    for (long row = 0; row < h; ++row) {
        for (long col = 0; col < w; ++col) {
            const long px_x = x + col, px_y = y + row;
            // Tested on the long values before they are narrowed to int. Pixels outside VRAM are
            // written as 0000 to keep the layout: x of -2 with w of 4 gives two zero pixels, then
            // columns 0 and 1.
            const bool inside = px_x >= 0 && px_x < kVramWidth && px_y >= 0 && px_y < kVramHeight;
            std::snprintf(px, sizeof px, "%04x", inside ? gpu_vram_peek(int(px_x), int(px_y)) : 0);
            hex += px;
        }
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"hex\":\"%s\"}", id, x, y, w, h,
              hex.c_str());
}

// Collects the display geometry, port counters, split state and widescreen state into one reply.
// The widescreen part is formatted first as a complete JSON object and then placed unquoted as the
// value of "ws".
void cmd_gpu_state(int id, const char*) {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    const GpuState& s = gpu_state;
    const GpuPortCounters& c = gpu_counters;
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_status(&split, &left_age, &right_age);
    const uint32_t status = gpu_read_status();
    WsStatus w{};
    ws_status(&w);
    const WsBackdropResult& b = ws_backdrop_result();
    // snprintf cuts the text at 1535 characters, closing braces first, so check this size when
    // adding fields.
    char ws[1536];
    // The arguments must follow the order and types of the format exactly, as they are matched by
    // position. The backdrop's x bounds are reported as 0,0 when no rects were counted.
    std::snprintf(
        ws, sizeof ws,
        "{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
        "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,"
        "\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,"
        "\"ovh_prims\":%u,\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,"
        "\"ot_rank\":%d,\"candidates\":%u,\"transforms\":%u},\"aspect_cone\":{\"calls\":%u,\"identity_43\":%u,"
        "\"vanilla_keep\":%u,\"visible_keep\":%u,\"guard_keep\":%u,\"hysteresis_keep\":%u,\"outside_reject\":%u,"
        "\"queue_reject\":%u,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%u,\"identity_43\":%u,"
        "\"max_vanilla\":%d,\"max_widened\":%d},\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,"
        "\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,"
        "\"last_short\":%u,\"evaluations\":%u,\"short_frames\":%u}}",
        w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash_num,
        w.squash_den, w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift, w.view_padding[0],
        w.view_padding[1], w.bg2d_generations, static_cast<unsigned long long>(w.cur_frame), w.last_tag_frame,
        w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame, w.auto_ui_configured,
        w.auto_ui_in_place, w.auto_ui_dense, w.auto_ui_ot_rank, w.auto_ui_candidates, w.auto_ui_transforms,
        w.aspect_cone.calls, w.aspect_cone.identity_43, w.aspect_cone.vanilla_keep, w.aspect_cone.visible_keep,
        w.aspect_cone.guard_keep, w.aspect_cone.hysteresis_keep, w.aspect_cone.outside_reject,
        w.aspect_cone.queue_reject, w.queue_highwater[0], w.queue_highwater[1], w.queue_highwater[2],
        w.terrain_angle.calls, w.terrain_angle.identity_43, w.terrain_angle.max_vanilla, w.terrain_angle.max_widened,
        w.backdrop_veto, b.eval_frame, b.rects, b.full, b.short_, b.rects ? b.min_x : 0, b.rects ? b.max_x : 0,
        b.reveal, b.canon_pct, b.left_pct, b.right_pct, b.last_short, b.evaluations, b.short_frames);
    // "height" is the visible height, and "depth" is 24 or 15 from the same flag that "depth24"
    // shows directly. The casts make the 64-bit counters and the narrower register fields match
    // their %llu and %u.
    dbg_reply(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%d,"
        "\"hres2\":%d,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
        "\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},\"ws\":%s}",
        id, g.display_x, g.display_y, g.width, g.visible_height, g.screen_offset_y, g.is_24bit ? 24 : 15,
        g.is_24bit, g.disabled, static_cast<unsigned>(s.h_display_x1), static_cast<unsigned>(s.h_display_x2),
        static_cast<unsigned>(s.v_display_y1), static_cast<unsigned>(s.v_display_y2), s.hres1, s.hres2, status,
        static_cast<unsigned long long>(c.gp0_writes), static_cast<unsigned long long>(c.gp0_nop),
        static_cast<unsigned long long>(c.gp0_fill), static_cast<unsigned long long>(c.gp0_draw),
        static_cast<unsigned long long>(c.gp0_env), static_cast<unsigned long long>(c.gp0_copy),
        static_cast<unsigned>(s.draw_area_left), static_cast<unsigned>(s.draw_area_top),
        static_cast<unsigned>(s.draw_area_right), static_cast<unsigned>(s.draw_area_bottom), s.draw_offset_x,
        s.draw_offset_y, split, left_age, right_age, ws);
}
