// Least behaviour of the diagnostics for the host session, until the debug
// server lands: no server runs and no trace is recorded; the last-run report
// holds the reason and the exit origin; SIGINT, SIGTERM and SIGUSR1 record
// their origin, rewrite the report and end the process with status 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/neighbours.h"

namespace {

constexpr const char* kReport = "psx_last_run_report.json";
constexpr const char* kReportTmp = "psx_last_run_report.json.tmp";

// Appends text with JSON escaping; only async-signal-safe work, so the signal
// handlers can use it too.
size_t put(char* buf, size_t at, size_t cap, const char* text, bool escape) {
    for (const char* p = text; p && *p && at + 8 < cap; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (escape && (c == '"' || c == '\\')) {
            buf[at++] = '\\';
            buf[at++] = static_cast<char>(c);
        } else if (escape && c < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            for (char e : esc) buf[at++] = e;
        } else {
            buf[at++] = static_cast<char>(c);
        }
    }
    return at;
}

void write_report(const char* reason) {
    char buf[1024];
    size_t n = 0;
    n = put(buf, n, sizeof buf, "{\"reason\": \"", false);
    n = put(buf, n, sizeof buf, reason, true);
    n = put(buf, n, sizeof buf, "\", \"exit_origin\": ", false);
    const char* origin = exc_exit_origin();
    if (origin != nullptr) {
        n = put(buf, n, sizeof buf, "\"", false);
        n = put(buf, n, sizeof buf, origin, true);
        n = put(buf, n, sizeof buf, "\"", false);
    } else {
        n = put(buf, n, sizeof buf, "null", false);
    }
    n = put(buf, n, sizeof buf, "}\n", false);
    const int fd = ::open(kReportTmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const bool ok = ::write(fd, buf, n) == static_cast<ssize_t>(n);
    ::close(fd);
    if (ok) ::rename(kReportTmp, kReport);
    else ::unlink(kReportTmp);
}

void on_signal(int sig) {
    const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGUSR1";
    exc_set_exit_origin(name);
    write_report("signal");
    ::_exit(0);
}

void at_exit() { write_report("exit"); }

}  // namespace

void crash_install_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) ::sigaction(sig, &sa, nullptr);
    std::atexit(at_exit);
}

void run_report_write(const char* reason) { write_report(reason); }

void dbg_server_poll() {}
void dbg_server_stop() {}
void set_backend_label(const char*) {}
void dbg_attach_cpu(CpuState*) {}
int dbg_input_route_next() { return -1; }
int dbg_input_route_next_port2() { return -1; }
uint64_t func_trace_seq() { return 0; }
const uint32_t* func_trace_entry(uint64_t) { return nullptr; }
