// Opening the debug server and the switch that decides whether it runs. The
// command table is bound here, so a program that never starts the server
// does not carry the commands.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/diag.h"
#include "debug/machine_hooks.h"
#include "debug/server/server.h"
#include "debug/server/server_internal.h"

void dbg_server_start(int port) {
    DbgServer& s = dbg_srv;
    if (s.listen_fd >= 0) return;
    if (port > 0) s.port = port;
    // The machine polls the server and records into its rings through the
    // hooks; a server started without the program's start-up needs them too.
    debug_register_machine_hooks();
    dbg_read_startup_switches();
    dbg_sio_hooks_install();

    // Close-on-exec: a program started from here (the build pipeline, the
    // overlay compiler) must not inherit the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s.last_error = errno;
        std::printf("kestrelix: debug server socket() FAILED\n");
        dbg_server_stop();
        return;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(s.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        s.last_error = errno;
        std::printf("kestrelix: debug server bind(%d) FAILED\n", s.port);
        std::fflush(stdout);
        ::close(fd);
        dbg_server_stop();
        return;
    }
    // A full backlog drops new connections' first packets, and their retry
    // comes a second later: room for every connection a flood can queue
    // while the I/O thread takes them (it closes silent ones to make room).
    ::listen(fd, SOMAXCONN);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        s.last_error = errno;
        ::close(fd);
        return;
    }
    s.listen_fd = fd;
    std::printf("kestrelix: debug server LISTENING on 127.0.0.1:%d\n", s.port);
    std::fflush(stdout);
    dbg_profiler_start();

    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.reply.clear();
        s.reply.reserve(kDbgReplyStart);
        s.reply_capacity = kDbgReplyStart;
        s.state = kDbgIdle;
    }
    if (s.wake_fd[0] < 0 && ::pipe2(s.wake_fd, O_CLOEXEC | O_NONBLOCK) != 0) s.wake_fd[0] = s.wake_fd[1] = -1;
    s.run = 1;
    try {
        s.io = std::thread(dbg_io_thread_main);
    } catch (...) {
        s.run = 0;
    }
    if (!s.io.joinable()) {
        dbg_server_stop();
        return;
    }
    dbg_active_commands = dbg_command_table;
    s.ready = true;
    dbg_allocate_rings();
}

void dbg_server_feature_apply(int port, bool enabled) {
    dbg_arm_startup_traces();
    const char* env = std::getenv("PSX_DEBUG_SERVER");
    const bool listening = dbg_srv.listen_fd >= 0;
    if (env && std::strcmp(env, "0") == 0) {
        if (listening) dbg_server_stop();
    } else if ((env && std::strcmp(env, "1") == 0) || enabled) {
        if (!listening) dbg_server_start(port);
    } else if (listening) {
        dbg_server_stop();
    }
}


namespace {
std::atomic<DbgOsdImageSource> host_osd_image{nullptr};
}  // namespace

void dbg_set_host_osd_image_source(DbgOsdImageSource source) { host_osd_image.store(source); }
DbgOsdImageSource dbg_host_osd_image_source() { return host_osd_image.load(); }
