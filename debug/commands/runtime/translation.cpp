// The text translation report and the resident cache's status and read ring.
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "modhost/resident/resident_report.h"
#include "modhost/xlate/xlate.h"

namespace {

// Runs a writer with growing buffers; the text, or empty when even the
// largest was too small or could not be allocated.
template <typename Writer>
bool grow_and_write(std::initializer_list<uint32_t> sizes, std::string& text, Writer write) {
    // Sizes are tried in the order given, so callers list them from small to large. The writer
    // must return true only when its text fitted, and must end it with a NUL, because the buffer
    // is copied as a C string. A failed allocation ends the attempts at once.
    for (uint32_t size : sizes) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
        if (!buffer) return false;
        if (write(buffer.get(), size)) {
            text = buffer.get();
            return true;
        }
    }
    return false;
}

}  // namespace

// Passes `sub`, preset to "stats", to the translation module and wraps the JSON it writes into a 1
// MiB buffer. A negative result means failure, with the reason in `error`.
void cmd_xlate(int id, const char* request) {
    char sub[64] = "stats";
    dbg_json_arg(request, "sub", sub, sizeof sub);
    constexpr int kSize = 1 << 20;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
    if (!buffer) {
        dbg_reply_error(id, "alloc failed");
        return;
    }
    std::string error;
    const int n = xlate_debug_command(sub, buffer.get(), kSize, &error);
    if (n < 0) {
        dbg_reply_error(id, error.c_str());
        return;
    }
    // The text is copied by the returned length `n`, not up to a NUL.
    const std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"xlate\":" +
                              std::string(buffer.get(), size_t(n)) + "}";
    dbg_reply_line(reply.c_str());
}

void cmd_resident_status(int id, const char*) {
    std::string text;
    // Each attempt has four times the space of the one before, from 4 KiB to 4 MiB, so a small
    // report never costs the largest buffer.
    if (!grow_and_write({4u << 10, 16u << 10, 64u << 10, 256u << 10, 1u << 20, 4u << 20}, text,
                        [](char* out, uint32_t size) { return format_resident_status_json(out, size); })) {
        dbg_reply_error(id, "resident status too large");
        return;
    }
    const std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"packs\":" + text + "}";
    dbg_reply_line(reply.c_str());
}

void cmd_resident_events(int id, const char* request) {
    long lo = dbg_json_int(request, "frame_lo", 0);
    long hi = dbg_json_int(request, "frame_hi", -1);
    const long count = dbg_json_int(request, "count", 4096);
    if (count <= 0) {
        dbg_reply_error(id, "count must be positive");
        return;
    }
    if (lo < 0) lo = 0;
    // A negative upper bound means no limit.
    const uint64_t frame_hi = hi < 0 ? UINT64_MAX : uint64_t(hi);
    const uint32_t max_entries = count > long(UINT32_MAX) ? UINT32_MAX : uint32_t(count);
    std::string text;
    // The writer's text has to be a JSON object, because the reply drops its first character and
    // continues the outer object with the rest. For example, {"a":1} under id 7 becomes
    // {"id":7,"ok":true,"a":1}, closed by the ring's own brace.
    if (!grow_and_write({64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20}, text, [&](char* out, uint32_t size) {
            return format_read_ring_json(out, size, uint64_t(lo), frame_hi, max_entries);
        })) {
        dbg_reply_error(id, "resident events too large");
        return;
    }
    // The ring's own members follow "ok".
    const std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true," + text.substr(1);
    dbg_reply_line(reply.c_str());
}
