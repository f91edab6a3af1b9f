// BIOS commands: the BIOS-call log and its per-call counts, the guest's TTY
// output, the identity of the BIOS image the active backend was built from,
// the history of BIOS calls the host performed or saw, and whether the BIOS
// still boots under the HLE shortcuts. Successful replies end with a newline
// of their own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/exc/hle/bios_hook.h"
#include "core/mem/track/code_track.h"
#include "core/run/game_entry.h"
#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "modules/bios_backend.h"

namespace {

using ull = unsigned long long;

constexpr size_t kTtyRing = 65536;
constexpr size_t kHleReplyLimit = 0x7FFE00;

}  // namespace

// The BIOS boots under the HLE shortcuts until the game's entry point runs:
// the host treats that stretch as loading (boost and audio turbo).
bool bios_boot_phase_active() { return hle_bios_hooks_armed && dispatch_game_entry_reached() == 0; }

void cmd_bioscall_dump(int id, const char* request) {
    // Calls through the A0/B0/C0 vectors run as translated BIOS code and are
    // not logged one by one here; the log stays empty.
    const long tail = dbg_json_int(request, "tail", 0);
    if (tail >= 1)
        dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"tail\":0,\"entries\":[]}\n", id);
    else
        dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"unique\":0,\"counts\":[]}\n", id);
}

void cmd_guest_tty_dump(int id, const char* request) {
    long tail = dbg_json_int(request, "tail", 4096);
    if (tail > long(kTtyRing)) tail = long(kTtyRing);
    if (tail < 1) tail = 0;
    std::vector<char> bytes;
    std::string out;
    try {
        bytes.resize(size_t(tail) + 1);
        out.reserve(2 * size_t(tail) + 160);
    } catch (const std::bad_alloc&) {
        dbg_reply_error(id, "oom");
        return;
    }
    uint64_t total = 0;
    const size_t n = bios_tty_ring_read(bytes.data(), size_t(tail), &total);
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%zu,\"hex\":\"", id, ull(total), n);
    out += head;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    out += "\"}\n";
    dbg_reply_line(out.c_str());
}

void cmd_bios_info(int id, const char*) {
    const BiosModuleDescriptor& d = active_bios_model();
    const uint32_t loaded = bios_loaded_wordsum();
    dbg_reply("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
              "\"bundled\":%u,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
              "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
              "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
              id, dbg_json_escape(d.image_id ? d.image_id : "").c_str(),
              dbg_json_escape(d.sha256 ? d.sha256 : "").c_str(), d.crc32, d.size, d.bundled ? 1u : 0u,
              d.kbless_ram_lo, d.kbless_ram_hi, d.kbless_rom_off, d.shell_entry_phys, d.deliver_event_ret,
              d.image_wordsum, loaded, d.image_wordsum == loaded ? 1 : 0);
}

void cmd_hle_dump(int id, const char* request) {
    uint64_t total = 0;
    const HleCallRecord* ring = hle_call_ring(&total);
    const long tail = dbg_json_int(request, "tail", 0);
    if (tail < 1) {
        // The host has no boot-turbo mode; that flag stays 0.
        dbg_reply("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":0,"
                  "\"total\":%llu}\n",
                  id, hle_bios_backend_name(), hle_boot_skip_enabled() ? 1 : 0, ull(total));
        return;
    }
    const long fn = dbg_json_int(request, "fn", -1);
    const long route = dbg_json_int(request, "route", -1);
    const long since = dbg_json_int(request, "since", -1);
    uint64_t start;
    if (since >= 0)
        start = uint64_t(since) + kHleCallRing < total ? total - kHleCallRing : uint64_t(since);
    else
        start = total - std::min<uint64_t>({uint64_t(tail), kHleCallRing, total});
    std::string out;
    char item[512];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                  ull(total), ull(start));
    out += item;
    int truncated = 0;
    bool first = true;
    for (uint64_t seq = start; ring && seq < total; ++seq) {
        const HleCallRecord& r = ring[seq % kHleCallRing];
        if (r.sequence != seq || (fn >= 0 && r.function != uint64_t(fn)) || (route >= 0 && r.kind != route))
            continue;
        if (out.size() > kHleReplyLimit) {
            truncated = 1;
            break;
        }
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                      "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                      first ? "" : ",", ull(r.sequence), ull(r.first_cycle), ull(r.last_cycle), r.key, r.function,
                      r.a0, r.a1, r.a2, r.a3, r.ra, r.result, r.count, r.tcb, r.in_handler, r.kind);
        out += item;
        first = false;
    }
    std::snprintf(item, sizeof item, "],\"truncated\":%d}\n", truncated);
    out += item;
    dbg_reply_line(out.c_str());
}
