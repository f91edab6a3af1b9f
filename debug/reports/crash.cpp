// Fatal halt, crash and stop-signal handling, and the freeze dump.
//
// The fault handler runs on the faulting thread and may have interrupted the
// allocator or stdio, so everything it calls builds text in static storage
// and writes it with write(2). Stop signals are taken by a thread of their own
// with sigwait; it asks the emulation thread to exit at its next poll point, so
// the exit hooks (memory cards, options, the report) run where they belong.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/cpu/interp/interpreter.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/reports/safe_text.h"
#include "debug/server/server.h"
#include "debug/server/server_internal.h"
#include "input/sio.h"
#include "input/sio_diag.h"
#include "modules/dispatch.h"

const char* volatile dbg_fatal_reason = nullptr;
std::atomic<const char*> dbg_stop_request{nullptr};

void run_report_hex_window(SafeText& t, const char* name, uint32_t address, int length, bool comma);
void run_report_ram_peeks(SafeText& t, bool keyed);
void run_report_cpu_registers(SafeText& t, const char* indent, const char* between, const char* colon);
void run_report_dirty_block(SafeText& t, bool full);

namespace {

bool fatal_done = false;
char fatal_text[1024];
std::atomic<bool> dump_requested{false};
std::atomic<bool> dump_busy{false};
uint32_t dump_sequence = 0;
char backend_label[32] = "psx-runtime";
char dump_buffer[4 << 20];
char fault_reason[64];

void write_freeze_dump_body(SafeText& t) {
    const ExcIrqStats& irq = exc_irq_stats();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    t.str("{\n  \"backend\": \"").escaped(backend_label, 31);
    t.str("\",\n  \"wall_clock_epoch\": ").i64(now.tv_sec);
    t.str(",\n  \"frame_count\": ").u64(host_frame_counter());
    t.str(",\n  \"psx_cycle_count\": ").u64(sched_cycle_counter);
    t.str(",\n  \"current_func\": ").qhex32(current_func);
    t.str(",\n  \"last_store_pc\": ").qhex32(last_store_pc);
    t.str(",\n  \"total_checks\": ").u64(irq.polls);
    t.str(",\n  \"dispatch_count\": ").u64(static_cast<uint32_t>(irq.deliveries));
    t.str(",\n  \"in_exception\": ").u64(exc_in_handler() ? 1 : 0);
    t.str(",\n  \"exception_entries\": ").u64(irq.handler_entries);
    t.str(",\n  \"exception_reentry_blocks\": ").u64(irq.refused_polls);
    t.str(",\n  \"sio_stat\": \"").hex16(sio_stat_reg());
    int card_active = 0;
    sio_status_snapshot(nullptr, nullptr, nullptr, nullptr, &card_active);
    const SioCounters& sio = sio_counters();
    t.str("\",\n  \"sio_ctrl\": \"").hex16(sio_ctrl_reg()).str("\",\n  \"sio_card_active\": ").u64(card_active ? 1 : 0);
    t.str(",\n  \"i_stat\": ").qhex32(irq_ctl.i_stat);
    t.str(",\n  \"i_mask\": ").qhex32(irq_ctl.i_mask);
    t.str(",\n  \"mc_max_state\": ").i64(int32_t(sio.mc_max_state));
    t.str(",\n  \"tx_writes\": ").i64(int32_t(sio.tx_writes));
    t.str(",\n  \"dirty_ram_blocks\": ").u64(dirty_counters.blocks_run);
    t.str(",\n  \"dirty_ram_insns\": ").u64(interp_insns_run);
    t.str(",\n  \"dirty_pump_max_gap_insns\": ").u64(dirty_counters.dirty_pump_max_gap_insns);
    t.str(",\n  \"dirty_pump_count\": ").u64(dirty_counters.dirty_pump_count);
    t.str(",\n  \"tcp_send_stall_ms\": ").u64(dbg_send_stall_ms());
    // Bails that flatten the dispatcher stack or find it in an unexpected
    // state are not told apart from the others here: those two stay 0.
    t.str(",\n  \"tcp_clients_dropped\": 0,\n  \"bail_first\": ").u64(dispatch_return_pending_raised);
    t.str(",\n  \"bail_resolved\": ").u64(dispatch_return_pending_completed);
    t.str(",\n  \"bail_flattened\": 0,\n  \"bail_anomaly\": 0,\n  \"present_slow_count\": ").u64(present_slow_count());
    t.str(",\n  \"present_vsync_disabled\": ").u64(present_vsync_disabled() ? 1 : 0);
    t.str(",\n  \"wedge_kind\": 4,\n  \"wedge_kind_name\": \"fatal\",\n  \"caps\": {\"wtrace_all\":262144,"
          "\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,\"restore\":65536,"
          "\"fn_entry\":65536,\"dirty_block\":262144},\n");
    t.str("  \"heartbeat_ring\":[\n  ],\n  \"wtrace_all\":[],\n  \"wtrace\":[],\n  \"frame_history\":");
}

void write_freeze_dump_tail(SafeText& t) {
    t.str(",\n  \"sio_pc_trace\":[],\n  \"thread_trace\":[],\n  \"restore_trace\":[],\n  \"fn_entry\":[],\n"
          "  \"dirty_block\":[");
    if (dirty_last_block.seq != 0) run_report_dirty_block(t, true);
    t.str("],\n  \"main_stack\":[]\n,\n  \"cpu\":{");
    run_report_cpu_registers(t, "", ",", ":");
    t.str("},\n  \"scratchpad\":\"");
    if (const uint8_t* pad = bus_scratchpad_base()) t.hex_bytes(pad, 1024);
    t.str("\",\n  \"ram_peeks\":{");
    run_report_ram_peeks(t, false);
    t.str("}\n}\n");
}

void crash_on_fault_signal(int sig) {
    SafeText reason(fault_reason, sizeof fault_reason);
    reason.str("signal_").i64(sig);
    fault_reason[reason.size()] = 0;
    run_report_write(fault_reason);
    if (!dbg_fatal_reason) dbg_fatal_reason = fault_reason;
    freeze_dump_write(fault_reason);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void crash_atexit_hook() {
    if (!dbg_fatal_reason) run_report_write("atexit");
}

// At a normal exit the server is closed before the program's statics go.
void crash_exit_stop_server() {
    int listening = 0;
    dbg_server_info(&listening, nullptr, nullptr);
    if (listening) dbg_server_stop();
}

void stop_signal_thread(sigset_t set) {
    pthread_setname_np(pthread_self(), "psx-signals");
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    const char* origin = sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : "signal_soft";
    exc_set_exit_origin(origin);
    dbg_stop_request = origin;
    // The emulation thread ends the process at its next poll point. One that
    // does not poll any more (stuck, or already past its last poll) is ended
    // from here after two seconds, with the report the exit hook would write.
    ::usleep(2000000);
    crash_atexit_hook();
    ::_exit(0);
}

}  // namespace

// Called at every poll point of the emulation thread.
void dbg_check_stop_request() {
    // Taken once, so a poll reached while the exit hooks run cannot exit again.
    if (dbg_stop_request.load(std::memory_order_relaxed) && dbg_stop_request.exchange(nullptr)) std::exit(0);
}

namespace {
bool host_wait = false;   // the emulation thread sits in a host wait loop
}  // namespace

int dbg_set_host_wait_flag(int flag) {
    host_wait = flag != 0;
    return host_wait ? 1 : 0;
}

void set_backend_label(const char* text) {
    if (!text || !*text) return;
    std::snprintf(backend_label, sizeof backend_label, "%s", text);
}

const char* dbg_backend_label() { return backend_label; }

bool freeze_dump_name(char* buffer, size_t size, const char* label, long long epoch, uint32_t sequence) {
    if (!buffer || !label || size == 0) return false;
    SafeText t(buffer, size);
    t.str("psx_freeze_dump_").str(label).chr('_').i64(epoch).chr('_').u64(sequence);
    t.str(".json");
    if (t.size() + 1 >= size) return false;
    buffer[t.size()] = 0;
    return true;
}

void freeze_dump_write(const char*) {
    if (dump_requested.exchange(true)) return;
    if (dump_busy.exchange(true)) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[128], path[1200];
    if (freeze_dump_name(name, sizeof name, backend_label, now.tv_sec, dump_sequence++) &&
        report_file_path(name, path, sizeof path)) {
        SafeText t(dump_buffer, sizeof dump_buffer);
        write_freeze_dump_body(t);
        freeze_dump_frame_history_text(t, 3600);
        write_freeze_dump_tail(t);
        if (!safe_write_file(path, t)) ::unlink(path);
    }
    dump_busy = false;
}

[[noreturn]] void fatal_halt(const char* text) {
    if (!fatal_done) {
        fatal_done = true;
        std::snprintf(fatal_text, sizeof fatal_text, "%s", text ? text : "(fatal)");
        dbg_fatal_reason = fatal_text;
        run_report_write(fatal_text);
        freeze_dump_write(fatal_text);
    }
    int listening = 0, port = 0;
    dbg_server_info(&listening, &port, nullptr);
    const char* reason = dbg_fatal_reason ? dbg_fatal_reason : "(fatal)";
    if (!listening) {
        std::fprintf(stderr, "FATAL: %s\n", reason);
        std::fflush(stderr);
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 reason, port);
    std::fflush(stderr);
    // A halt reached inside a command completes that command with a failure,
    // so its client gets an answer and the loop below can serve the next one.
    if (dbg_srv.in_command) {
        char message[1100];
        std::snprintf(message, sizeof message, "fatal halt: %s", text ? text : "(fatal)");
        dbg_srv.reply.clear();
        dbg_reply_error(dbg_srv.command_id, message);
        dbg_server_complete_current();
    }
    for (;;) {
        dbg_server_poll();
        ::usleep(1000);
    }
}

void crash_install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::signal(SIGSEGV, crash_on_fault_signal);
    ::signal(SIGABRT, crash_on_fault_signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(stop_signal_thread, set).detach();
    std::atexit(crash_exit_stop_server);
    std::atexit(crash_atexit_hook);
}
