/*
 * Fills a NetplayConfig from fixed defaults, environment variables or the launcher's block,
 * range-checks it, and words the message for a failed start. The defaults clear the whole record,
 * so they have to run before the other two sources, which overwrite only the fields they carry.
 * The launcher path also sets the session's return-to-lobby flag and asks the installed netplay
 * library about its launch record and hand-off. The failure text sits in one static buffer, which
 * the session code reads when a session ends because its start failed.
 */
#include "state/netplay/netplay_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state/netplay/netplay_library.h"
#include "state/netplay/netplay_session.h"
#include "state/plugins/title_profile.h"

namespace {

// Static so that the pointer netplay_start_error_text hands out stays valid; the next reported
// failure overwrites the text in place.
char start_error[192];

// Treats an empty variable like an unset one, so the readers below need only one null test.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != 0 ? v : nullptr;
}

// A decimal prefix, as atoi reads it (0 when there is none).
void env_int(const char* name, int32_t& field) {
    // An unset or empty variable leaves the field as an earlier layer set it, while text without
    // digits, such as "abc", does overwrite it with 0.
    if (const char* v = env_text(name)) field = static_cast<int32_t>(std::strtol(v, nullptr, 10));
}

// Only the first character decides: "0" and "0x1" give 0, while "1", "yes" and also "false" give
// 1.
void env_flag(const char* name, int32_t& field) {
    if (const char* v = env_text(name)) field = v[0] != '0' ? 1 : 0;
}

// Clears the field before copying at most size - 1 bytes, so the text stays terminated and no
// bytes of a longer earlier value remain in a record that is passed on byte for byte. The source
// must not lie inside the field, and size must be at least 1.
void copy_text(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, strnlen(text, size - 1));
}

}  // namespace

void netplay_config_defaults(NetplayConfig* c) {
    if (c == nullptr) return;
    // Also clears the reserved bytes, the seat map and the peer address, which have no default of
    // their own below.
    std::memset(c, 0, sizeof *c);
    c->slots = 2;
    c->input_player = -1;
    c->delay = 2;
    c->prediction = 4;
    c->session_id = 1;
    copy_text(c->bind, sizeof c->bind, "0.0.0.0:7777");
}

void netplay_config_from_env(NetplayConfig* c) {
    if (c == nullptr) return;
    if (const char* v = env_text("PSX_NETPLAY")) c->enabled = v[0] != '0' ? 1 : 0;
    env_int("PSX_NET_SLOT", c->slot);
    env_int("PSX_NET_SLOTS", c->slots);
    env_int("PSX_NET_INPUT_PLAYER", c->input_player);
    env_int("PSX_NET_DELAY", c->delay);
    env_int("PSX_NET_PREDICTION", c->prediction);
    if (const char* v = env_text("PSX_NET_SESSION_ID"))
        c->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    if (const char* v = env_text("PSX_NET_BIND")) copy_text(c->bind, sizeof c->bind, v);
    if (const char* v = env_text("PSX_NET_PEER")) copy_text(c->peer, sizeof c->peer, v);
    if (const char* v = env_text("PSX_NET_TRANSPORT")) {
        // The spelling must match exactly: "Ice" or an unknown word keeps the transport the record
        // already had.
        if (std::strcmp(v, "ice") == 0 || std::strcmp(v, "ICE") == 0) c->transport = 1;
        else if (std::strcmp(v, "lan") == 0 || std::strcmp(v, "LAN") == 0) c->transport = 2;
    }
    if (const char* v = env_text("PSX_NET_FORCE_TURN")) c->force_turn = v[0] != '0' ? 1 : 0;
    if (const char* v = env_text("PSX_NET_MODE")) {
        if (std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0) c->mode = 1;
        else if (std::strcmp(v, "delay") == 0 || std::strcmp(v, "delay-sync") == 0) c->mode = 0;
    }
    env_flag("PSX_NET_GUEST_MEMCARD", c->guest_memcard);
    env_flag("PSX_NET_HOST_SPECTATES", c->host_spectates);
    // Stands last so that it overrides a rollback mode from PSX_NET_MODE as well as one that was
    // already in the record.
    if (!title_profile_rollback_allowed()) c->mode = 0;
}

bool netplay_launch_record_ready() {
    // The record comes as an untyped pointer, so its words are copied out with memcpy instead of
    // being read through a cast. The second word ends at byte 356, so a provider's record must be
    // at least that long; the built-in zero record is, and yields false.
    const uint8_t* launch = static_cast<const uint8_t*>(netplay_launch_record());
    if (launch == nullptr) return false;
    int32_t present = 0, flag = 0;
    std::memcpy(&present, launch, 4);
    std::memcpy(&flag, launch + 352, 4);
    return present != 0 && flag != 0;
}

bool netplay_config_from_launcher(NetplayConfig* c, const uint8_t* block, size_t size) {
    // The size test precedes any read of the block; the last word used starts at 240 and ends at
    // 244, within the 248 bytes required. The config stays untouched on this path, but the
    // return-to-lobby flag is cleared, so a later session end exits the process.
    if (c == nullptr || block == nullptr || size < kNetplayHandoffBytes) {
        netplay_set_return_to_lobby(false);
        return false;
    }
    // Reads one 32-bit word at a byte offset; memcpy is used because the block is a plain byte
    // pointer with no promised alignment.
    auto word = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, block + at, 4);
        return v;
    };
    if (word(0) == 0) {
        netplay_set_return_to_lobby(false);
        return false;
    }
    // Text fields of the block are read within their 64 bytes, whatever
    // they hold.
    auto text = [&](char* field, size_t at) {
        // Goes through a terminated local copy because a field whose 64 bytes are all non-zero has
        // no end of its own; such a field yields its first 63 characters.
        char t[64];
        std::memcpy(t, block + at, 63);
        t[63] = 0;
        copy_text(field, 64, t);
    };
    const bool seats = word(196) != 0;
    c->enabled = 1;
    c->slot = word(4);
    c->handoff_flag = word(180) != 0;
    c->handoff_value = word(184);
    c->host_spectates = word(192) != 0;
    c->seat_map_valid = seats;
    // Entries sit four bytes apart from offset 200, so seat 7 is read at 228 and the extra seat
    // follows at 232. Without a seat map the entries become -1, not 0, since 0 is a seat number.
    for (int i = 0; i < 8; i++) c->seat_map[i] = seats ? word(200 + 4 * static_cast<size_t>(i)) : -1;
    c->seat_extra = seats ? word(232) : -1;
    // Must be set before players, which falls back to it: with word 192 set and word 156 at 0,
    // both slots and players become 2.
    c->slots = word(192) != 0 ? 2 : 1;
    c->players = word(156) >= 1 ? word(156) : c->slots;
    c->seat_mask = static_cast<uint32_t>(word(160));
    c->input_player = word(8);
    c->delay = word(144);
    c->prediction = word(148);
    c->handoff_flag2 = word(164) != 0;
    c->handoff_flag3 = word(240) != 0;
    // The library's record is consulted only when the block asks for it, and both must agree.
    c->launch_record_flag = word(240) != 0 && netplay_launch_record_ready();
    c->force_turn = word(168) != 0;
    c->mode = word(172) != 0 ? 1 : 0;
    c->guest_memcard = word(188) != 0;
    c->session_id = static_cast<uint32_t>(word(140));
    text(c->bind, 12);
    text(c->peer, 76);
    std::printf("kestrelix: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", c->slot,
                c->slots, c->seat_mask, c->bind, c->peer, c->session_id);
    // A result of 0, which the built-in provider gives, means the library does not take the
    // hand-off over, so the session's end leads back to the lobby.
    netplay_set_return_to_lobby(netplay_launcher_handoff() == 0);
    return true;
}

// Tests the values in a fixed order and reports just the first one out of range. With slots at 9
// the line reads "netplay seat count (PSX_NET_SLOTS) 9 is out of range: it must be 1 to 8". The
// config pointer must not be null.
bool netplay_config_check(const NetplayConfig* c, char* error, size_t error_size) {
    const char* what = nullptr;
    long value = 0;
    const char* range = "";
    if (c->slots < 1 || c->slots > kNetplaySeatMax) {
        what = "seat count (PSX_NET_SLOTS)";
        value = c->slots;
        range = "1 to 8";
    } else if (c->slot < 0 || c->slot >= kNetplaySeatMax) {
        what = "seat (--net-slot, PSX_NET_SLOT)";
        value = c->slot;
        range = "0 to 7";
    } else if (c->input_player < -1 || c->input_player >= kNetplaySeatMax) {
        what = "input player (--net-input-player, PSX_NET_INPUT_PLAYER)";
        value = c->input_player;
        range = "-1 (not fixed) to 7";
    } else if (c->delay < 0 || c->delay > 60) {
        what = "input delay (--net-delay, PSX_NET_DELAY)";
        value = c->delay;
        range = "0 to 60 frames";
    } else if (c->prediction < 0 || c->prediction > 60) {
        what = "prediction (PSX_NET_PREDICTION)";
        value = c->prediction;
        range = "0 to 60 frames";
    }
    if (what == nullptr) return true;
    if (error != nullptr && error_size > 0)
        std::snprintf(error, error_size, "netplay %s %ld is out of range: it must be %s", what, value, range);
    return false;
}

// Groups the error numbers of several systems by cause; those from 10000 up are the Windows
// Sockets forms. 1 means the port is held, 2 that it is not permitted, 3 that the address is not
// local, and 0 is anything else.
int classify_socket_errno(int err) {
    switch (err) {
    case 13: case 10013: return 2;
    case 48: case 98: case 10048: return 1;
    case 49: case 99: case 10049: return 3;
    default: return 0;
    }
}

void format_netplay_start_error(int code, int library_present, const char* bind, const char* peer, int stage,
                                int sys_errno, const char* sys_text, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    out[0] = 0;
    if (bind == nullptr) bind = "";
    if (peer == nullptr) peer = "";
    char host[64] = "";
    char port[64] = "";
    if (const char* colon = std::strrchr(bind, ':')) {
        const size_t n = static_cast<size_t>(colon - bind);
        if (n <= 63) {
            if (n == 0) std::snprintf(host, sizeof host, "0.0.0.0");
            else std::snprintf(host, sizeof host, "%.*s", static_cast<int>(n), bind);
            std::snprintf(port, sizeof port, "%.63s", colon + 1);
        }
    }
    // The system's own text goes in only when it is short printable ASCII:
    // it comes from outside and ends up in a dialog.
    bool text_ok = sys_text != nullptr && sys_text[0] != 0 && std::strlen(sys_text) <= 80;
    // A null sys_text has already made text_ok false, so the loop ends before it reads through the
    // pointer. One tab or non-ASCII byte rejects the whole text.
    for (const char* p = sys_text; text_ok && *p != 0; ++p) text_ok = *p >= ' ' && *p <= '~';
    // Large enough for the longest case: 14 characters of lead-in, 11 for the number, 2 for the
    // separator, 80 of text, the bracket and the terminator make 109.
    char suffix[112];
    if (text_ok) std::snprintf(suffix, sizeof suffix, "(system error %d: %s)", sys_errno, sys_text);
    else std::snprintf(suffix, sizeof suffix, "(system error %d)", sys_errno);

    // Tested before the code, because without the library the code and stage say nothing useful to
    // the player.
    if (library_present == 0) {
        std::snprintf(out, out_size, "%s", "This build has no netplay: it was built without the netplay library.");
    } else if (code == -3) {
        // The stage matters only for code -3; it tells which step of opening the connection failed
        // and so which address the message names.
        switch (stage) {
        case 1:
            if (sys_errno == 13 || sys_errno == 10013)
                std::snprintf(out, out_size,
                              "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating system "
                              "does not allow this port. Choose another port and start again.",
                              port, host, sys_errno);
            else if (sys_errno == 48 || sys_errno == 98 || sys_errno == 10048)
                std::snprintf(out, out_size,
                              "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program or "
                              "the operating system holds that port. Choose another port and start again.",
                              port, host, sys_errno);
            else if (classify_socket_errno(sys_errno) == 3)
                std::snprintf(out, out_size,
                              "Netplay could not listen on %.15s (system error %d). That address is not one of this "
                              "computer's addresses. Check the listen address and start again.",
                              host, sys_errno);
            else
                std::snprintf(out, out_size, "Netplay could not open UDP port %.5s on %.15s %s.", port, host, suffix);
            break;
        case 2:
            std::snprintf(out, out_size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                          bind);
            break;
        case 3: std::snprintf(out, out_size, "Netplay could not open a network socket %s.", suffix); break;
        case 4:
            std::snprintf(out, out_size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                          peer);
            break;
        default: std::snprintf(out, out_size, "Netplay could not start its connection on %.60s.", bind); break;
        }
    } else if (code == -4) {
        std::snprintf(out, out_size, "%s", "Netplay could not start the online connection.");
    } else {
        std::snprintf(out, out_size, "Netplay could not start (code %d).", code);
    }
}

// Has to run before the session is ended with "netplay_start_failed", since that end takes its
// text from the buffer filled here. A null config is reported as slot 0 with empty addresses.
void report_netplay_start_failure(int code, const NetplayConfig* c) {
    char sys_text[160] = {};
    const char* bind = c != nullptr ? c->bind : "";
    const char* peer = c != nullptr ? c->peer : "";
    format_netplay_start_error(code, 0, bind, peer, -1, 0, sys_text, start_error, sizeof start_error);
    const bool sys = sys_text[0] != 0;
    std::fprintf(stderr, "kestrelix: netplay start failed (%d) — %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 start_error, sys ? " [system: " : "", sys_text, sys ? "]" : "", c != nullptr ? c->slot : 0, bind, peer);
}

const char* netplay_start_error_text() { return start_error; }
