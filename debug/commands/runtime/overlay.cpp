// The native overlay pipeline from the debug server: code pages dumped to
// files, the loader's state and candidates, native execution and shadow
// comparison switched, entry points blocked, interrupt delivery under native
// code, the candidate-selection probe, the capture store, compile runs and
// the shard cache rescan.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "config/shared/checksum.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/server/server.h"
#include "modules/overlay/overlay.h"

namespace {

bool event_conservative = false;

std::string escape_path(const std::string& s, size_t max) {
    std::string out;
    for (char c : s) {
        // Tested before each character, so an escape is never split and the result can be one
        // character longer than max: at 599 of 600, a backslash still adds two and gives 601.
        if (out.size() >= max) break;
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

// Builds a reply in a heap buffer of `size` bytes and appends it as one line.
template <typename F>
void direct_reply(int id, size_t size, F fill) {
    // Some replies need more than a megabyte, so a failed allocation is turned into an error reply
    // instead of an exception.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) {
        dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
        return;
    }
    // The callback must leave terminated text within size bytes, because the buffer is then read
    // as a plain string. It is freed on return.
    fill(buf.get(), size);
    dbg_reply_line(buf.get());
}

}  // namespace

// Walks the code page bitmap upward from lo, joins neighbouring marked pages into regions and
// writes each region to a file named after its checksum. A region that fails is listed with an
// error and the walk goes on.
void cmd_overlay_dump(int id, const char* request) {
    char lo_text[64], dir[512];
    const char* lo_arg = dbg_json_arg(request, "lo", lo_text, sizeof lo_text);
    // Base 0 lets the client write the address in hex with 0x or in decimal. Without lo the walk
    // starts at 0x98000, which is page 152.
    const uint32_t lo = lo_arg ? static_cast<uint32_t>(std::strtoul(lo_arg, nullptr, 0)) : 0x98000u;
    if (!dbg_json_arg(request, "dir", dir, sizeof dir)) std::snprintf(dir, sizeof dir, "overlays");
    // The folder is made inside the output folder only, by the client-path
    // rules; a refused folder is the whole command's refusal.
    const char* error = nullptr;
    if (!dbg_make_output_folder(dir, "cannot make folder", &error)) return dbg_reply_error(id, error);
    const bool overwrite = dbg_overwrite_arg(request);
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"regions\":[";
    // Each bitmap word covers 32 pages of 4096 bytes.
    const uint32_t pages = bus_page_bitmap_words() * 32;
    const uint8_t* ram = bus_ram_base();
    bool first = true;
    // The upper bits of the page number pick the word and the low five pick the bit: page 152 is
    // bit 24 of word 4.
    auto marked = [](uint32_t p) { return (bus_code_page_bitmap_word(p >> 5) >> (p & 31)) & 1u; };
    // lo is rounded down to its page, so 0x98123 starts at 0x98000. Without a RAM base the loop
    // never runs and the reply lists no regions.
    for (uint32_t p = lo / 4096; p < pages && ram;) {
        if (!marked(p)) {
            ++p;
            continue;
        }
        // q stops one past the last marked page. With only pages 152 and 153 marked, the region is
        // 0x98000 with 8192 bytes.
        uint32_t q = p;
        while (q < pages && marked(q)) ++q;
        const uint32_t addr = p * 4096, size = (q - p) * 4096;
        // The sum is taken in 64 bits so that it can't wrap past the RAM size check. A region that
        // reaches outside RAM is never read and reports checksum 0.
        const uint32_t crc = (uint64_t(addr) + size <= bus_ram_size()) ? crc32(ram + addr, size) : 0;
        char name[16];
        // The name depends on the contents alone, so regions with the same bytes share one file
        // name, and the address is found only in the reply.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        const std::string path = std::string(dir) + "/" + name;
        // A region is listed with its file only when the file was written.
        error = uint64_t(addr) + size <= bus_ram_size() ? nullptr : "region outside RAM";
        if (!error) {
            if (FILE* f = dbg_open_output(path.c_str(), overwrite, "cannot open path", &error)) {
                const bool written = std::fwrite(ram + addr, 1, size, f) == size;
                // fclose comes first in the test so that the file is closed even after a short
                // write. Its result counts too, since buffered data may fail to reach the disk
                // only at that point.
                if (std::fclose(f) != 0 || !written) error = "write failed";
            }
        }
        // The path is cut to about 600 characters so that the entry fits in this buffer with its
        // closing quote and brace.
        char item[1024];
        if (error)
            std::snprintf(item, sizeof item, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"error\":\"%s\"}",
                          first ? "" : ",", addr, size, crc, dbg_json_escape(error).c_str());
        else
            std::snprintf(item, sizeof item, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                          first ? "" : ",", addr, size, crc, escape_path(path, 600).c_str());
        // Keeps the reply under 65536 characters with room for the closing brackets. The first
        // entry that doesn't fit ends the walk, and later regions are neither written nor listed.
        if (out.size() + std::strlen(item) + 4 >= 65536) break;
        out += item;
        first = false;
        // Moves on only after the entry is in, past the whole region, so that its pages aren't
        // visited again.
        p = q;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// Gathers the loader's counters, its interrupt statistics and its texts into one flat reply.
// regions_checked and regions are constant zeros.
void cmd_overlay_loader_status(int id, const char*) {
    const OverlayNativeCounters c = overlay_native_counters();
    // These have no starting values, so overlay_irq_stats has to fill all six.
    uint64_t deferred, suppressed, not_pending, masked, not_taken, delivered;
    overlay_irq_stats(&deferred, &suppressed, &not_pending, &masked, &not_taken, &delivered);
    int depth = 0;
    uint32_t pc = 0;
    overlay_active_entry_stats(&depth, &pc);
    // The reply names differ from the counter names: unregistered_funcs is dropped,
    // dispatch_native is entries, irq_skip_none is not_pending, irq_skip_sr is masked,
    // irq_skip_cooldown is suppressed and irq_skip_nested is not_taken. The arguments follow the
    // order of the format and not that of overlay_irq_stats, so a new field must be added at the
    // same place in both.
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":%lld,\"registered\":%u,\"regions_checked\":0,\"last_crc\":\"0x%08X\","
              "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\",\"regions\":0,\"loads\":%u,"
              "\"invalidations\":%llu,\"revalidations\":%llu,\"unregistered_funcs\":%llu,\"dispatch_native\":%llu,"
              "\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\","
              "\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u,\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,"
              "\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,"
              "\"call_unit_depth\":%d}",
              id, static_cast<long long>(c.active), c.registered, c.last_crc, c.file_found,
              escape_path(overlay_cache_root(), 765).c_str(), dbg_json_escape(overlay_game_id()).c_str(),
              escape_path(overlay_last_message(), 509).c_str(), c.loaded_shards,
              static_cast<unsigned long long>(c.invalidations), static_cast<unsigned long long>(c.revalidations),
              static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.entries),
              static_cast<unsigned long long>(c.fallbacks), static_cast<unsigned long long>(c.stale),
              c.selfmod_store_pc, c.selfmod_address, c.selfmod_size, static_cast<unsigned long long>(deferred),
              static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(not_pending),
              static_cast<unsigned long long>(masked), static_cast<unsigned long long>(suppressed),
              static_cast<unsigned long long>(not_taken), overlay_unit_depth());
}

// Chooses between three listings: all candidates without pc, the candidates at pc when lazy is 0,
// and the index entries at pc for any other lazy. Without pc, lazy has no effect.
void cmd_overlay_candidates(int id, const char* request) {
    uint32_t pc = 0;
    const bool has_pc = dbg_json_hex(request, "pc", &pc);
    const long lazy = dbg_json_int(request, "lazy", 0);
    direct_reply(id, 65536 + 128, [&](char* buf, size_t size) {
        const int head = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"candidates\":", id);
        char* body = buf + head;
        // The last four bytes are held back for the closing brace. With id 7 the head takes 31 of
        // the 65664 bytes, which leaves the listing 65629.
        const size_t room = size - static_cast<size_t>(head) - 4;
        size_t n;
        if (!has_pc)
            n = overlay_candidates_json(body, room);
        else if (lazy == 0)
            n = overlay_candidates_at_json(pc, body, room);
        else
            n = overlay_index_entries_json(pc, body, room);
        // The listing may report a length that fills or exceeds its room. The clamp keeps the
        // brace written next inside the buffer.
        if (n >= room) n = room - 1;
        std::snprintf(body + n, 4, "}");
    });
}

void cmd_overlay_static_entries(int id, const char*) {
    dbg_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_overlay_native_ring(int id, const char*) {
    // Comes to 1573120 bytes, far too much for a stack buffer, hence the heap buffer of
    // direct_reply.
    const size_t ring = 16384 * 96 + 256;
    direct_reply(id, ring + 128, [&](char* buf, size_t size) {
        const int head = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"ring\":", id);
        size_t n = overlay_native_ring_json(buf + head, size - static_cast<size_t>(head) - 4);
        // The same clamp as in cmd_overlay_candidates, with the room written out: the brace goes
        // at the last listing byte at the latest.
        if (n >= size - static_cast<size_t>(head) - 4) n = size - static_cast<size_t>(head) - 5;
        std::snprintf(buf + head + n, 4, "}");
    });
}

void cmd_overlay_irq_suppress_on(int id, const char*) {
    overlay_set_irq_suppress(1, 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void cmd_overlay_irq_suppress_off(int id, const char*) {
    uint64_t suppressed = 0;
    int flag = 0;
    uint32_t rate = 0;
    // Read before the switch goes off, because the current rate is handed back unchanged below and
    // the suppressed count belongs in the reply.
    overlay_irq_suppress_state(&flag, &rate, &suppressed);
    overlay_set_irq_suppress(0, rate);
    dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
              static_cast<unsigned long long>(suppressed));
}

void cmd_overlay_irq_ratelimit(int id, const char* request) {
    long n = dbg_json_int(request, "n", 1);
    // At least 1, which keeps this call apart from the rate of 0 that cmd_overlay_irq_suppress_on
    // sets. Setting a rate also turns suppression on.
    if (n < 1) n = 1;
    overlay_set_irq_suppress(1, static_cast<uint32_t>(n));
    dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%ld}", id, n);
}

void cmd_overlay_native_event_granularity(int id, const char* request) {
    char mode[32];
    if (!dbg_json_arg(request, "mode", mode, sizeof mode)) {
        dbg_reply_error(id, "missing mode (conservative|normal)");
        return;
    }
    // Only the exact word conservative selects that mode; any other text, a misspelling included,
    // reports normal.
    event_conservative = std::strcmp(mode, "conservative") == 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
              event_conservative ? "conservative" : "normal");
}

void cmd_overlay_diff_on(int id, const char*) {
    overlay_set_diff_mode(1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"diff_mode\":1}", id);
}

void cmd_overlay_diff_off(int id, const char*) {
    overlay_set_diff_mode(0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"diff_mode\":0}", id);
}

void cmd_overlay_shadow_dump(int id, const char*) {
    // The listing gets 256 KiB, and the same four bytes are kept back for the closing brace.
    direct_reply(id, 256 * 1024 + 128, [&](char* buf, size_t size) {
        const int head = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"shadow\":", id);
        size_t n = overlay_shadow_dump_json(buf + head, size - static_cast<size_t>(head) - 4);
        if (n >= size - static_cast<size_t>(head) - 4) n = size - static_cast<size_t>(head) - 5;
        std::snprintf(buf + head + n, 4, "}");
    });
}

void cmd_overlay_shadow_detail(int id, const char*) {
    char detail[8192];
    overlay_shadow_detail_json(detail, sizeof detail);
    // The detail goes in without quotes or escaping, so it has to be a complete JSON value by
    // itself.
    dbg_reply("{\"id\":%d,\"ok\":true,\"detail\":%s}", id, detail);
}

void cmd_overlay_fp_dump(int id, const char* request) {
    char path[512];
    // Without a path the log goes to overlay_fp.json.
    if (!dbg_json_arg(request, "path", path, sizeof path)) std::snprintf(path, sizeof path, "overlay_fp.json");
    const char* error = nullptr;
    FILE* f = dbg_open_output(path, dbg_overwrite_arg(request), "cannot open path", &error);
    if (!f) return dbg_reply_error(id, error);
    const int n = fp_log_write(f);
    if (n < 0) return dbg_reply_error(id, "write failed");
    dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, dbg_json_escape(path).c_str(), n);
}

void cmd_overlay_native_on(int id, const char*) {
    overlay_set_native_exec(1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"native_exec\":1}", id);
}

void cmd_overlay_native_off(int id, const char*) {
    overlay_set_native_exec(0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"native_exec\":0}", id);
}

void cmd_overlay_native_block(int id, const char* request) {
    // Clearing comes before adding, so a request with both clear and addr leaves a list that holds
    // just the new address. With neither, the command only reports.
    if (dbg_json_int(request, "clear", 0) != 0) native_block_clear();
    uint32_t addr = 0;
    // The top three address bits are dropped, so 0x80098000 and 0xA0098000 both block 0x00098000.
    if (dbg_json_hex(request, "addr", &addr)) native_block_add(addr & 0x1FFFFFFFu);
    uint32_t list[64];
    const int count = native_block_list(list, 64);
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"count\":" + std::to_string(count) +
                      ",\"hits\":" + std::to_string(native_block_hits()) + ",\"blocked\":[";
    // The count may be larger than the array, so the index is also held below 64; count in the
    // reply still gives the full number.
    for (int i = 0; i < count && i < 64; ++i) {
        char item[16];
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", list[i]);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_overlay_cps_probe(int id, const char* request) {
    uint32_t addr = 0;
    // An address arms the probe before its result is read. A request without one reads the result
    // and leaves the probe as it is, which is how to fetch the outcome later.
    if (dbg_json_hex(request, "addr", &addr)) overlay_cps_probe_arm(addr);
    const OverlayCpsProbe p = overlay_cps_probe_result();
    dbg_reply("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
              "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
              id, p.address, static_cast<unsigned long long>(p.count), p.chosen_addr, p.ci, p.nranges, p.in_range,
              p.crc_matched, p.outcome);
}

void cmd_overlay_capture_dump(int id, const char*) {
    // Flushes first, so the count in the reply is the one after the flush.
    capture_flush_shutdown();
    dbg_reply("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, capture_entry_count());
}

// Combines the trigger, backoff and writer state of the automatic capture with the compile side's
// own status object.
void cmd_autocompile_status(int id, const char*) {
    int enabled = 0;
    uint64_t triggers = 0, pressure = 0, futile = 0;
    uint32_t mult = 1;
    capture_autocapture_counters(&enabled, &triggers, &pressure);
    autocapture_backoff_counters(&mult, &futile);
    const uint64_t ms = autocapture_ms_since_sample();
    const AutocaptureWriterState w = autocapture_writer_state();
    char compile[4096];
    // This text is placed in the reply as it stands, so it must be a whole JSON value.
    autocompile_status_json(compile, sizeof compile);
    // wedged is worked out here: 1 when capture is enabled and the last sample is more than 30000
    // ms old. At exactly 30000 ms, or with capture disabled, it is 0.
    dbg_reply("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%llu,\"futile_skips\":%llu,"
              "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,"
              "\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,"
              "\"write_job_pending\":%d,\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},"
              "\"compile\":%s}",
              id, enabled, static_cast<unsigned long long>(triggers), static_cast<unsigned long long>(futile), mult,
              static_cast<unsigned long long>(pressure),
              static_cast<unsigned long long>(autocapture_last_insns_pressure()), enabled && ms > 30000 ? 1 : 0,
              autocapture_gate_name(), static_cast<unsigned long long>(ms), w.armed, w.write_state, w.job_pending,
              w.job_attempts, w.provider_pending, w.provider_attempts, compile);
}

void cmd_autocompile_run(int id, const char*) {
    const CompileProvider* p = get_compile_provider();
    // A provider without a start function gives started 0, and the reply is still ok. The provider
    // itself must exist, as its name is read either way.
    const int started = p->start ? p->start() : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started, p->name);
}

void cmd_overlay_rescan(int id, const char*) {
    overlay_rescan();
    dbg_reply_ok(id);
}
