// Pad input from the debug server: held or timed overrides of a port's pad
// word, the host-layer record, and a scripted route of pad words played one
// step per host frame. The handlers only record what is wanted; the host
// frame asks for each port's word once per frame.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/commands/commands.h"
#include "debug/rings/frame_digest.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"
#include "input/pad.h"

namespace {

// Override state that the handlers write and the dbg_input_* queries read. In the signed fields -1
// means "no override", so a button word counts as set when it is 0 or more. A frames count of 0
// beside a set word means held until replaced or cleared, while a positive count runs down in
// dbg_input_route_next.
struct DbgPadOverride {
    int32_t p1_buttons = -1;
    int32_t p1_frames = 0;
    int32_t pad_type = -1;
    int32_t p1_connected = -1;
    // Order is lx, ly, rx, ry, with 128 as the centre. The values count only while axes_valid is
    // true.
    uint8_t axes[4] = {128, 128, 128, 128};
    bool axes_valid = false;
    int32_t p2_buttons = -1;
    int32_t p2_frames = 0;
    int32_t p2_connected = -1;
    // The host-layer record is separate from the port overrides above: it has its own buttons,
    // sticks and triggers, and this flag alone says whether it is in force.
    bool host_layer = false;
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_axes[4] = {128, 128, 128, 128};
    uint8_t host_lt = 0, host_rt = 0;
} pad;

// One pad word and the number of frames it is held. cmd_input_route_append lets in only counts of
// 1 or more.
struct DbgRouteStep {
    int32_t frames;
    uint16_t buttons;
};

constexpr uint32_t kRouteSteps = 4096;

// The single route, playing on one port at a time. Steps up to count outlast a playback, so the
// same route can be started again; index is the current step and remaining counts its frames still
// to be handed out. While waiting_for_load is set or start_frame lies ahead, the route is active
// but gives no words.
struct DbgInputRoute {
    bool active = false;
    int32_t port = 1;
    DbgRouteStep steps[kRouteSteps] = {};
    uint32_t count = 0;
    uint32_t index = 0;
    int32_t remaining = 0;
    int32_t waiting_for_load = 0;
    uint64_t start_frame = 0;
} route;

const char* yes(bool b) { return b ? "true" : "false"; }

// A hexadecimal word ("0x" optional); -1 when the key is absent.
long hex_word(const char* request, const char* key) {
    // Text without hex digits comes out of strtoul as 0, so only an absent key gives the -1 that
    // pad_checks refuses as missing.
    char buf[32];
    if (!dbg_json_arg(request, key, buf, sizeof buf)) return -1;
    const char* p = buf;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    return static_cast<long>(std::strtoul(p, nullptr, 16) & 0xFFFFFFFFu);
}

// Negative and missing values both give the fallback, and values above 255 are clamped before the
// narrowing: 300 becomes 255 instead of wrapping to 44.
uint8_t axis(const char* request, const char* key, uint8_t fallback) {
    const long v = dbg_json_int(request, key, -1);
    return v < 0 ? fallback : static_cast<uint8_t>(std::min(v, 255L));
}

// Port 1's axes: valid once any of the four was given.
void read_axes(const char* request) {
    static const char* const keys[4] = {"lx", "ly", "rx", "ry"};
    pad.axes_valid = false;
    for (int i = 0; i < 4; ++i) {
        // All four axes are rewritten on every call. A request with only "lx":0 gives
        // 0,128,128,128 and marks them valid; a request with no axes drops an earlier axes
        // override.
        pad.axes_valid = pad.axes_valid || dbg_json_int(request, keys[i], -1) >= 0;
        pad.axes[i] = axis(request, keys[i], 128);
    }
}

// The checks "set_input" and "press" share; false after the refusal.
bool pad_checks(int id, const char* request, long buttons, long* pad_type, long* connected) {
    *connected = dbg_json_int(request, "connected", -1);
    // This runs before the caller stores anything, so a refused request leaves the earlier
    // override in force. The refusal has already been sent when false comes back, and the caller
    // must not reply again.
    if (*connected < -1 || *connected > 1) {
        dbg_reply_error(id, "connected must be -1 (automatic), 0, or 1");
        return false;
    }
    if (buttons < 0) {
        dbg_reply_error(id, "missing buttons");
        return false;
    }
    *pad_type = dbg_json_int(request, "pad_type", -1);
    if (*pad_type < -1 || *pad_type > 2) {
        dbg_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return false;
    }
    return true;
}

// Puts port 1 and the host layer back to their initial values. Port 2 and the route are left
// alone; cmd_clear_input deals with those itself.
void clear_port1_and_host() {
    pad.p1_buttons = -1;
    pad.p1_frames = 0;
    pad.axes_valid = false;
    pad.pad_type = -1;
    pad.p1_connected = -1;
    std::fill(pad.axes, pad.axes + 4, 128);
    pad.host_layer = false;
    pad.host_buttons = 0xFFFF;
    std::fill(pad.host_axes, pad.host_axes + 4, 128);
    pad.host_lt = pad.host_rt = 0;
}

// Leaves index and count as they are, so the status command still shows where the route stopped
// and the steps can be played again.
void stop_route() {
    route.active = false;
    route.waiting_for_load = 0;
    route.remaining = 0;
}

}  // namespace

// Asking consumes a frame, so a second call for the same port in one host frame would shorten a
// step or a timed press. An active route wins over the port's own override, but until its start
// condition is met the override below still answers. The result is a pad word, or -1 when nothing
// is overridden.
int dbg_input_route_next(int port) {
    if (route.active && route.port == port && route.index < route.count && !route.waiting_for_load &&
        host_frame_counter() >= route.start_frame) {
        const int word = route.steps[route.index].buttons;
        if (route.remaining == 0) return word;
        // The step moves on after its last frame has been counted, while the word read above is
        // still returned. With steps of 2 frames of A and 1 of B, the calls give A, A, B; the
        // third call ends the route, and the fourth falls through to the port's override.
        if (--route.remaining == 0) {
            ++route.index;
            if (route.index < route.count) route.remaining = route.steps[route.index].frames;
            else route.active = false;
        }
        return word;
    }
    int32_t& buttons = port == 2 ? pad.p2_buttons : pad.p1_buttons;
    int32_t& frames = port == 2 ? pad.p2_frames : pad.p1_frames;
    // The word is copied before the countdown may clear it, so the last frame still gets it: with
    // frames at 2, two calls return the word and the third returns -1.
    const int word = buttons;
    if (word >= 0 && frames > 0 && --frames == 0) buttons = -1;
    return word;
}

// Concerns port 1 and the host layer only. A forced pad type or connection state does not count,
// but a route on port 1 does even while it waits to start.
bool dbg_input_override_active() {
    return pad.p1_buttons >= 0 || pad.axes_valid || pad.host_layer || (route.active && route.port == 1);
}

// The load hook of the save-state loader: the frame digest ring starts again
// when frame_fingerprint asked for it, and a route waiting for a load starts.
void dbg_input_route_on_load() {
    dbg_frame_digest_on_load();
    if (!route.active || !route.waiting_for_load || route.count == 0) return;
    // Playback restarts from the first step, and a start_frame of 0 lets the next request for the
    // port's word begin it at once.
    route.waiting_for_load = 0;
    route.index = 0;
    route.remaining = route.steps[0].frames;
    route.start_frame = 0;
}

bool dbg_input_axes_override(uint32_t* word) {
    if (!pad.axes_valid) return false;
    // Packs lx into the lowest byte and ry into the highest, so four centred axes give 0x80808080.
    // The last byte is widened to unsigned first, because shifting an int of 128 or more by 24
    // would reach the sign bit.
    if (word) *word = pad.axes[0] | pad.axes[1] << 8 | pad.axes[2] << 16 | uint32_t(pad.axes[3]) << 24;
    return true;
}

bool dbg_input_host_layer(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt) {
    if (!pad.host_layer) return false;
    // Callers may pass null for a part they don't need; the return value tells whether the record
    // is in force.
    if (buttons) *buttons = pad.host_buttons;
    if (axes)
        *axes = pad.host_axes[0] | pad.host_axes[1] << 8 | pad.host_axes[2] << 16 | uint32_t(pad.host_axes[3]) << 24;
    if (lt) *lt = pad.host_lt;
    if (rt) *rt = pad.host_rt;
    return true;
}

int dbg_input_pad_type() { return pad.pad_type; }

// Takes an index from 0, unlike the port numbers 1 and 2 in the requests. -1 stands for automatic.
int dbg_input_connected(int port_index) {
    if (port_index == 0) return pad.p1_connected;
    if (port_index == 1) return pad.p2_connected;
    return -1;
}

// Sets a held word, since the frame count is 0, with centred axes marked valid, so port 1 stays
// overridden until another command replaces or clears it. The connection state is left as it was.
void dbg_input_cold_boot_pad(int type) {
    pad.p1_buttons = 0xFFFF;
    pad.p1_frames = 0;
    std::fill(pad.axes, pad.axes + 4, 128);
    pad.axes_valid = true;
    pad.pad_type = type;
}

void cmd_set_input(int id, const char* request) {
    const long connected = dbg_json_int(request, "connected", -1);
    if (connected < -1 || connected > 1) return dbg_reply_error(id, "connected must be -1 (automatic), 0, or 1");
    char layer[16];
    // The host layer is replaced as a whole: keys left out fall back to 0xFFFF for the buttons,
    // 128 for the sticks and 0 for the triggers, not to the values of the previous request. The
    // port overrides stay untouched.
    if (dbg_json_arg(request, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        const long buttons = hex_word(request, "buttons");
        pad.host_buttons = static_cast<uint16_t>(buttons < 0 ? 0xFFFF : buttons);
        static const char* const keys[4] = {"lx", "ly", "rx", "ry"};
        for (int i = 0; i < 4; ++i) pad.host_axes[i] = axis(request, keys[i], 128);
        pad.host_lt = axis(request, "lt", 0);
        pad.host_rt = axis(request, "rt", 0);
        pad.host_layer = true;
        return dbg_reply_ok(id);
    }
    long pad_type = -1, conn = -1;
    if (!pad_checks(id, request, hex_word(request, "buttons"), &pad_type, &conn)) return;
    const long buttons = hex_word(request, "buttons");
    // Port 2 has no pad type or axes override, so just the connection state and the word are
    // stored. Masking to 16 bits also keeps the stored word from going negative and reading as "no
    // override".
    if (dbg_json_int(request, "port", 1) == 2) {
        pad.p2_connected = static_cast<int32_t>(conn);
        pad.p2_buttons = static_cast<int32_t>(buttons & 0xFFFF);
        pad.p2_frames = 0;
        return dbg_reply_ok(id);
    }
    pad.pad_type = static_cast<int32_t>(pad_type);
    pad.p1_connected = static_cast<int32_t>(conn);
    pad.p1_buttons = static_cast<int32_t>(buttons);
    pad.p1_frames = 0;
    read_axes(request);
    dbg_reply_ok(id);
}

void cmd_press(int id, const char* request) {
    // Here buttons is read with dbg_json_int, whereas cmd_set_input reads it as a hexadecimal
    // word.
    const long buttons = dbg_json_int(request, "buttons", -1);
    long pad_type = -1, conn = -1;
    if (!pad_checks(id, request, buttons, &pad_type, &conn)) return;
    // Two frames unless the request says otherwise. A count of 0 or less never runs down, so the
    // word is then held as with cmd_set_input.
    const int32_t frames = static_cast<int32_t>(dbg_json_int(request, "frames", 2));
    if (dbg_json_int(request, "port", 1) == 2) {
        pad.p2_connected = static_cast<int32_t>(conn);
        pad.p2_buttons = static_cast<int32_t>(buttons & 0xFFFF);
        pad.p2_frames = frames;
        return dbg_reply_ok(id);
    }
    pad.pad_type = static_cast<int32_t>(pad_type);
    pad.p1_connected = static_cast<int32_t>(conn);
    pad.p1_buttons = static_cast<int32_t>(buttons);
    pad.p1_frames = frames;
    read_axes(request);
    dbg_reply_ok(id);
}

// Shows both sides: the slots hold what the pad module reports for each port, the override and
// host fields what the debug server asked for. The frame counts are those still left, not those
// requested.
void cmd_pad_status(int id, const char*) {
    char slots[2][256];
    for (int p = 0; p < 2; ++p) {
        uint8_t sticks[4], negcon[3];
        pad_axes(p, sticks);
        pad_negcon_values(p, negcon);
        const int type = pad_type(p);
        std::snprintf(slots[p], sizeof slots[p],
                      "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                      "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                      pad_buttons(p), yes(pad_connected(p) != 0), yes(type != 0), type, sticks[0], sticks[1],
                      sticks[2], sticks[3], negcon[0], negcon[1], negcon[2], yes(pad_mode_locked(p) != 0));
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,"
              "\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,"
              "\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,\"host_layer\":%s,"
              "\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,\"host_rt\":%u}\n",
              id, pad_buttons(0), slots[0], slots[1], pad.p1_buttons, pad.p1_frames, pad.pad_type, pad.p2_buttons,
              pad.p2_frames, pad.axes[0], pad.axes[1], pad.axes[2], pad.axes[3], yes(pad.axes_valid),
              yes(pad.host_layer), pad.host_buttons, pad.host_axes[0], pad.host_axes[1], pad.host_axes[2],
              pad.host_axes[3], pad.host_lt, pad.host_rt);
}

void cmd_clear_input(int id, const char* request) {
    const long port = dbg_json_int(request, "port", 0);
    // A missing port reads as 0 and clears everything. Otherwise the route stops only if it plays
    // on the named port, so clearing port 2 leaves a port 1 route running. The recorded steps are
    // kept.
    if (port == 0 || port == route.port) {
        stop_route();
        route.index = 0;
    }
    if (port == 0 || port == 2) {
        pad.p2_connected = -1;
        pad.p2_buttons = -1;
        pad.p2_frames = 0;
        if (port == 2) return dbg_reply_ok(id);
    }
    clear_port1_and_host();
    dbg_reply_ok(id);
}

void cmd_input_route_clear(int id, const char*) {
    stop_route();
    // Dropping the count is enough to forget the steps; later appends overwrite the array from the
    // start.
    route.count = 0;
    route.index = 0;
    dbg_reply_ok(id);
}

void cmd_input_route_append(int id, const char* request) {
    // A route that is waiting for a load or a start frame is active too, so it must be stopped
    // before steps can be added.
    if (route.active) return dbg_reply_error(id, "input route is active");
    const long frames = dbg_json_int(request, "frames", -1);
    if (frames < 1) return dbg_reply_error(id, "frames must be positive");
    const long buttons = dbg_json_int(request, "buttons", -1);
    if (buttons < 0 || buttons > 0xFFFF) return dbg_reply_error(id, "buttons must be a 16-bit pad word");
    if (route.count >= kRouteSteps) return dbg_reply_error(id, "input route is full");
    // The frame count is capped at the largest int32_t, since a long may be wider and would
    // otherwise change value in the narrowing.
    route.steps[route.count++] = {static_cast<int32_t>(std::min(frames, 0x7FFFFFFFL)),
                                  static_cast<uint16_t>(buttons)};
    dbg_reply("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, route.count);
}

void cmd_input_route_start(int id, const char* request) {
    if (route.count == 0) return dbg_reply_error(id, "input route is empty");
    const long port = dbg_json_int(request, "port", 1);
    if (port != 1 && port != 2) return dbg_reply_error(id, "port must be 1 or 2");
    const long at_frame = dbg_json_int(request, "at_frame", 0);
    const long after_load = dbg_json_int(request, "after_load", 0);
    if (after_load < 0 || after_load > 1 || (after_load == 1 && at_frame > 0))
        return dbg_reply_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
    route.port = static_cast<int32_t>(port);
    // The chosen port's own override is dropped, because it would otherwise answer while the route
    // waits and again after it ends. The host layer is not touched.
    if (port == 2) {
        pad.p2_buttons = -1;
        pad.p2_frames = 0;
        pad.p2_connected = -1;
    } else {
        pad.p1_buttons = -1;
        pad.p1_frames = 0;
        pad.axes_valid = false;
        pad.pad_type = -1;
        pad.p1_connected = -1;
    }
    const uint64_t now = host_frame_counter();
    // A frame already reached counts as "now": at_frame 500 at frame 300 waits for 500, while at
    // frame 600 the start frame becomes 0, the route plays from the next request and the reply
    // reports 600.
    const bool future = at_frame > 0 && now < static_cast<uint64_t>(at_frame);
    route.index = 0;
    route.remaining = route.steps[0].frames;
    route.start_frame = future ? static_cast<uint64_t>(at_frame) : 0;
    route.waiting_for_load = static_cast<int32_t>(after_load);
    route.active = true;
    const unsigned long long reported = after_load ? 0ull : future ? static_cast<unsigned long long>(at_frame) : now;
    dbg_reply("{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}\n", id,
              route.count, static_cast<unsigned>(route.port), yes(after_load != 0), reported);
}

void cmd_input_route_stop(int id, const char*) {
    stop_route();
    dbg_reply_ok(id);
}

void cmd_input_route_status(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
              "\"remaining\":%u}\n",
              id, yes(route.active), route.count, static_cast<unsigned>(route.port), yes(route.waiting_for_load != 0),
              route.index, static_cast<unsigned>(route.remaining));
}
