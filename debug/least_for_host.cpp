// Least behaviour of the diagnostics for the host session, until the debug
// server lands: no server runs and no trace is recorded. Crash reporting's
// handlers: SIGINT, SIGTERM and SIGUSR1 record their name as the exit origin,
// rewrite the last-run report with it and end the process with status 0.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/neighbours.h"

namespace {

// The report as run_report_write writes it, built with async-signal-safe
// calls only, for the signal handlers.
void write_report_from_signal(const char* reason) {
    char buf[160] = "{\"reason\": \"";
    size_t n = std::strlen(buf);
    for (const char* p = reason; *p && n < 100; p++) buf[n++] = *p;
    for (const char* p = "\"}\n"; *p; p++) buf[n++] = *p;
    const int fd = ::open("psx_last_run_report.json.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const bool ok = ::write(fd, buf, n) == static_cast<ssize_t>(n);
    ::close(fd);
    if (ok) ::rename("psx_last_run_report.json.tmp", "psx_last_run_report.json");
    else ::unlink("psx_last_run_report.json.tmp");
}

void on_signal(int sig) {
    const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGUSR1";
    exc_set_exit_origin(name);
    write_report_from_signal(name);
    ::_exit(0);
}

}  // namespace

void crash_install_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) ::sigaction(sig, &sa, nullptr);
}

void dbg_server_stop() {}
void set_backend_label(const char*) {}
void dbg_attach_cpu(CpuState*) {}
int dbg_input_route_next() { return -1; }
int dbg_input_route_next_port2() { return -1; }
uint64_t func_trace_seq() { return 0; }
const uint32_t* func_trace_entry(uint64_t) { return nullptr; }
bool bios_boot_phase_active() { return false; }
