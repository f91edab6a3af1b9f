// Disc commands: the tray-event log, switching between the discs of a
// multi-disc game and reinserting the disc (through the same disc-change
// operation as the player's menu and hotkeys), and the drive's instant-read
// budget, load bursts and timing statistics, the log of sector reads into
// guest RAM, the switch that drops sound during turbo, and the loading
// boost's switch and its log of load transitions.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cdrom/drive/drive.h"
#include "core/dma/dma.h"
#include "core/run/game_entry.h"
#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "host/speed/audio_mode.h"
#include "host/session/disc_switch.h"
#include "host/controls/game_menu.h"
#include "host/speed/loading_boost.h"
#include "sound/output/host_audio.h"

namespace {
// Gives the bare JSON literal, so callers print it after a key without quotes.
const char* yes(bool b) { return b ? "true" : "false"; }
}  // namespace

// Builds the whole reply as one string and sends it as a single line. The total counts events ever
// logged, while the list holds at most the 32 newest of them, oldest first.
void cmd_disc_tray_log(int id, const char*) {
    const DiscSwitchLogEntry* ring = nullptr;
    const uint64_t total = disc_switch_log(&ring);
    std::string text = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) +
                       ",\"events\":[";
    // Only 32 slots exist, so older sequence numbers have been overwritten. With a total of 40 the
    // loop runs from 8 to 39, and with a total of 5 it starts at 0 instead of wrapping below zero.
    const uint64_t first = total > 32 ? total - 32 : 0;
    char one[320];
    // A ring pointer left null gives an empty event list rather than a read through it.
    for (uint64_t seq = first; seq < total && ring; ++seq) {
        // An event's slot is its sequence number modulo 32, so event 39 sits in slot 7.
        const DiscSwitchLogEntry& e = ring[seq % 32];
        std::snprintf(one, sizeof one,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
                      "\"result\":\"%s\",\"rewind_dropped\":%d}",
                      seq == first ? "" : ",", static_cast<unsigned long long>(e.seq),
                      static_cast<unsigned long long>(e.cycle), disc_switch_source_name(e.origin), e.requested,
                      e.from, e.to, disc_switch_result_name(e.result), e.rewind_dropped);
        text += one;
    }
    text += "]}";
    dbg_reply_line(text.c_str());
}

// Switches to disc `n`, counted from 1, and then describes the roster and the mounted disc.
// Without `n`, or with 0, it only reports. A failed switch still gets the full reply, with `ok`
// false, and only an empty roster gives an error reply.
void cmd_disc_select(int id, const char* request) {
    const int count = disc_count_multi();
    if (count == 0) return dbg_reply_error(id, "no multi-disc roster registered");
    const long n = dbg_json_int(request, "n", 0);
    bool ok = true;
    if (n != 0) ok = disc_menu_switch_disc(static_cast<int>(n), kDiscSourceDebugSelect) == kDiscSwitchOk;
    std::string discs;
    // Disc numbers start at 1, so the first path in the list belongs to `n` = 1.
    for (int i = 1; i <= count && discs.size() < 32768; ++i) {
        const char* path = disc_path_multi(i);
        // A null path becomes an empty string, which keeps later paths at the position of their
        // disc number. The cut to 2047 bytes comes before escaping, so it cannot split an escape
        // sequence.
        std::string quoted = "\"" + dbg_json_escape(path ? std::string(path).substr(0, 2047).c_str() : "") + "\"";
        // The extra 1 is the comma. With 32000 characters gathered, a quoted path of 800 would
        // make 32801, so the list ends there. `count` still gives the full roster, which shows the
        // reader that paths were left out.
        if (discs.size() + quoted.size() + 1 > 32704) break;  // the list is cut, never a path
        if (!discs.empty()) discs += ",";
        discs += quoted;
    }
    // The drive and roster are queried here, after the switch attempt, so `selected`, `sectors`
    // and `tracks` describe the state it left behind.
    dbg_reply("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[%s],\"has_disc\":%s,\"sectors\":%u,"
              "\"tracks\":%d}",
              id, yes(ok), count, disc_current_multi(), discs.c_str(), yes(cdrom_disc_present()),
              cdrom_disc_leadout(), cdrom_disc_track_count());
}

// Drives the in-game disc menu as the player would: open, close, select,
// insert, a navigation button, or only the status.
void cmd_runtime_menu(int id, const char* request) {
    char op[32];
    // A request without `op` becomes the empty string, which falls through every branch below and
    // acts as a status query.
    if (!dbg_json_arg(request, "op", op, sizeof op)) op[0] = '\0';
    bool ok = true;
    if (std::strcmp(op, "open") == 0) {
        ok = game_menu_open() != 0;
    } else if (std::strcmp(op, "close") == 0) {
        game_menu_close();
    } else if (std::strcmp(op, "select") == 0) {
        // A missing `n` is passed on as 0, and the menu decides whether that is accepted.
        ok = game_menu_select_disc(static_cast<int>(dbg_json_int(request, "n", 0))) != 0;
    } else if (std::strcmp(op, "insert") == 0) {
        ok = game_menu_insert() != 0;
    } else if (std::strcmp(op, "input") == 0) {
        const long button = dbg_json_int(request, "button", -1);
        // Buttons run from 0 to 6. A missing or out-of-range button is ignored and `ok` stays
        // true, since only the menu calls above and unknown operations can clear it.
        if (button >= 0 && button <= 6) game_menu_input(static_cast<int>(button), 0);
    } else if (op[0] != '\0' && std::strcmp(op, "status") != 0) {
        // An unknown operation changes nothing but still gets the status reply, with `ok` false.
        ok = false;
    }
    const DiscSwitchLogEntry* ring = nullptr;
    const uint64_t events = disc_switch_log(&ring);
    // The newest event is the one before the running total: after 33 events it is number 32, in
    // slot 0. With no events the result reads 0, so `tray_events` has to be checked before it is
    // given a meaning.
    const int last_result = events > 0 && ring ? ring[(events - 1) % 32].result : 0;
    // `mounted` is the current disc number only when the roster has more than one disc, and 0
    // otherwise.
    dbg_reply("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
              "\"last_result\":%d}",
              id, yes(ok), yes(game_menu_is_open()), game_menu_selected(),
              disc_count_multi() > 1 ? disc_current_multi() : 0, static_cast<unsigned long long>(events), last_result);
}

// Calls the same switch operation as cmd_disc_select, but with disc number 0, which that command
// never passes on, and with its own source so that the two can be told apart.
void cmd_cd_reinsert(int id, const char*) {
    const bool ok = disc_menu_switch_disc(0, kDiscSourceDebugReinsert) == kDiscSwitchOk;
    dbg_reply("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, yes(ok), yes(cdrom_disc_present()));
}

void cmd_cdrom_instant_rate(int id, const char* request) {
    const long n = dbg_json_int(request, "n", 0);
    // Zero, negative or missing values leave the budget alone, and larger ones are capped: 10000
    // is stored as 4096. The reply reads the budget back from the drive instead of echoing the
    // request.
    if (n > 0) cdrom_set_instant_budget(static_cast<int>(std::min(n, 4096L)));
    dbg_reply("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_instant_budget());
}

void cmd_cdrom_bursts(int id, const char* request) {
    // The upper bound of 128 must match the size of the array below, because this count is the
    // limit handed to the copy.
    const int count = static_cast<int>(std::clamp(dbg_json_int(request, "count", 32), 1L, 128L));
    CdromLoadBurst bursts[128];
    const int n = cdrom_loads_ring_copy(bursts, count);
    // The reply goes out in pieces: this head, one piece per burst, then the tail with the
    // newline. An early return between them would leave the JSON unclosed.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
              static_cast<uint32_t>(cdrom_loads_total()), cdrom_instant_budget());
    for (int i = 0; i < n; ++i) {
        const CdromLoadBurst& b = bursts[i];
        // Length and duration are end minus start, so a burst over frames 100 to 160 reports 60
        // and one that ends in its starting frame reports 0.
        dbg_reply("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                  "\"divisor\":%u}",
                  i == 0 ? "" : ",", b.start_frame, b.end_frame, b.end_frame - b.start_frame,
                  static_cast<unsigned long long>(b.end_ms - b.start_ms), b.sectors, static_cast<uint32_t>(b.rate),
                  static_cast<uint32_t>(b.divisor));
    }
    dbg_reply("]}\n");
}

// CD-ROM interrupts armed while an earlier one was still unacknowledged.
void cmd_cd_overwrite(int id, const char*) {
    // One copy of the statistics is taken, so the count and the first and last records in the
    // reply come from the same call.
    const CdromIrqOverwrites o = cdrom_irq_overwrite_stats();
    dbg_reply("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
              "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
              id, o.count, o.first.prev_int, o.first.new_int, o.first.frame, o.last.prev_int, o.last.new_int,
              o.last.frame);
}

// The sector reads the CD-ROM DMA put into guest RAM: the newest `tail`
// records (those still kept), filtered by LBA.
void cmd_cd_read_log(int id, const char* request) {
    // A negative `tail` turns into a huge unsigned number, which leaves the other two limits on
    // the window to decide.
    const uint32_t tail = static_cast<uint32_t>(dbg_json_int(request, "tail", 256));
    const int64_t lba_lo = dbg_json_int(request, "lba_lo", -1);
    // The default of -1 becomes 0xFFFFFFFF, which means no upper bound. The lower bound stays
    // signed, so its -1 lets in every LBA from 0 up.
    const uint32_t lba_hi = static_cast<uint32_t>(dbg_json_int(request, "lba_hi", -1));
    const long max_entries = dbg_json_int(request, "max_entries", 65536);
    const uint64_t total = dma_load_record_count();
    // The total is capped at 32 bits before it is narrowed, so a very large one cannot wrap to a
    // small count. The result never exceeds the total, which keeps the subtraction in the loop
    // below from going under zero.
    const uint32_t count = std::min({static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu)), tail, 65536u});
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, static_cast<uint32_t>(total),
              static_cast<int>(count));
    long written = 0;
    // `count` limits the records examined and `max_entries` the records written. With a total of
    // 100000 and a tail of 256 the loop examines 99744 to 99999, and if `max_entries` runs out
    // first, the oldest matches are the ones sent.
    for (uint64_t i = total - count; i < total && written < max_entries; ++i) {
        const DmaLoadRecord r = dma_load_record(i);
        // The negative test is needed on its own: an LBA of -1 would pass both default bounds,
        // since it is not below -1 and its unsigned form is not above 0xFFFFFFFF.
        if (r.lba < 0 || r.lba < lba_lo || static_cast<uint32_t>(r.lba) > lba_hi) continue;
        dbg_reply("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", written ? "," : "", r.lba, r.address, r.bytes);
        ++written;
    }
    dbg_reply("]}\n");
}

// The drive's timing statistics since the window was last reset.
void cmd_cdrom_timing(int id, const char* request) {
    // The reset comes before the read, so a reply to `reset` = 1 describes the window just
    // started, not the one that was closed.
    if (dbg_json_int(request, "reset", 0) == 1) cdrom_timing_reset_window();
    char stats[2048];
    if (cdrom_audio_sink_stats_json(stats, sizeof stats) <= 0) stats[0] = '\0';
    // The statistics text is spliced in as further members of this object, so it has to come
    // without outer braces. The comma is added only when there is text, which keeps the JSON valid
    // after a failed read.
    dbg_reply("{\"id\":%d,\"ok\":true%s%s}\n", id, stats[0] ? "," : "", stats);
}

// The switch that drops sound while the host runs in turbo, and the SPU
// frames it dropped.
void cmd_turbo_audio_sink(int id, const char* request) {
    const long n = dbg_json_int(request, "n", -1);
    // Any value other than 0 or 1, including the default -1, leaves the switch as it was and only
    // reports.
    if (n == 0 || n == 1) audio_mode_set_turbo_sink_enabled(static_cast<int>(n));
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
              audio_mode_turbo_sink_enabled(), audio_mode_turbo_sink_active(),
              static_cast<unsigned long long>(audio_pump_counters().discarded));
}

// Load turbo: `n` 0 or 1 switches the session's load acceleration; any
// other value only reports.
void cmd_turbo_loads(int id, const char* request) {
    const long n = dbg_json_int(request, "n", -1);
    if (n == 0 || n == 1) load_acceleration().on = n == 1;
    // All values are read after the switch is set, so `enabled` already shows a change made by
    // this request.
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
              "\"turbo_frames\":%llu}\n",
              id, load_acceleration().on ? 1 : 0, cdrom_is_loading() ? 1 : 0, dispatch_game_entry_reached() != 0 ? 1 : 0,
              static_cast<unsigned long long>(loading_boost_frames()));
}

// The newest `count` edges of the reading, loading and boost states, oldest
// first.
void cmd_load_transitions(int id, const char* request) {
    const uint64_t count = static_cast<uint64_t>(std::clamp(dbg_json_int(request, "count", 128), 1L, 512L));
    const uint64_t total = load_transition_count();
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, static_cast<unsigned long long>(total));
    const char* separator = "";
    // With a total of 1000 and a count of 128 this starts at 872. The comparison comes first
    // because the numbers are unsigned: 50 minus 128 would wrap to a huge start.
    for (uint64_t seq = total > count ? total - count : 0; seq < total; ++seq) {
        LoadTransition e{};
        // An edge that cannot be read is skipped, so the list may be shorter than `count`, with
        // gaps in `seq`.
        if (read_load_transition(seq, &e) == 0) continue;
        dbg_reply("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                  "\"load_run\":%u}",
                  separator, static_cast<unsigned long long>(seq), e.frame, e.ticks, unsigned(e.reading),
                  unsigned(e.loading), unsigned(e.boost), unsigned(e.loading_frames));
        // The separator changes only after an edge is written, so skipped edges at the start leave
        // no leading comma.
        separator = ",";
    }
    dbg_reply("]}\n");
}
