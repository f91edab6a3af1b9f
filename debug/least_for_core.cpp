// Least behaviour of the debug layer as the core sees it, until the debug
// server lands: the fatal halt records the reason in the last-run report,
// prints it and exits with status 1; taps, traces and rings are empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string json_escape(const char* s) {
    std::string out;
    for (; s && *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
}  // namespace

void run_report_write(const char* reason) {
    const char* tmp = "psx_last_run_report.json.tmp";
    std::FILE* f = std::fopen(tmp, "w");
    if (!f) return;
    std::fprintf(f, "{\"reason\": \"%s\"}\n", json_escape(reason).c_str());
    bool ok = std::fflush(f) == 0;
    ok = (std::fclose(f) == 0) && ok;
    if (ok) std::rename(tmp, "psx_last_run_report.json");
}

[[noreturn]] void fatal_halt(const char* text) {
    run_report_write(text);
    std::fprintf(stderr, "kestrelix: %s\n", text ? text : "");
    std::fflush(stderr);
    std::exit(1);
}

void dbg_mmio_read_tap(uint32_t, uint32_t, uint32_t) {}
void dbg_mmio_write_tap(uint32_t, uint32_t, uint32_t) {}
void parity_trace_store_hook(uint32_t, uint32_t, uint32_t) {}
void card_write_watch_store(uint32_t, uint32_t, uint32_t) {}
void event_ring_record(uint32_t, uint32_t, uint32_t) {}
void event_ring_record_noaux(uint32_t, uint32_t) {}
void devtrace_record(uint32_t, uint32_t) {}
void gpu_timeline_record(uint32_t, uint32_t, uint32_t) {}
