// Debug server transport: one request line per connection, read and answered
// on the "psx-dbg-io" thread; the command itself runs on the emulation thread
// at its next poll point. The listener is bound to 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/diag.h"
#include "debug/server/server.h"
#include "debug/server/server_internal.h"

DbgServer dbg_srv;
const DbgCommand* dbg_active_commands = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
constexpr char kTimedOut[] = "{\"id\":0,\"ok\":false,\"error\":\"request line not received in time\"}\n";

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Waits up to ms for fd to become readable: 1 readable, 0 timeout, -1 error.
int wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

void send_all(int fd, const char* data, size_t length) {
    const Clock::time_point start = Clock::now();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < length && ms_since(start) <= 15000) {
        const size_t chunk = std::min<size_t>(length - sent, 1048576);
        const ssize_t n = ::send(fd, data + sent, chunk, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
    dbg_srv.send_ms_total += static_cast<uint64_t>(ms_since(start));
}

// Reads the request line. Returns its length, -1 when the connection is to be
// closed without a reply, -2 when the client ran out of time.
long read_request(int fd, char* buf) {
    DbgServer& s = dbg_srv;
    const Clock::time_point start = Clock::now();
    size_t have = 0;
    buf[0] = 0;
    while (have < kDbgRequestMax) {
        if (!s.run.load()) return -1;
        const int64_t left = s.read_timeout_ms - ms_since(start);
        if (left <= 0) return -2;
        const int w = wait_readable(fd, static_cast<int>(std::min<int64_t>(left, 200)));
        if (w < 0) return -1;
        if (w == 0) continue;
        const ssize_t n = ::recv(fd, buf + have, kDbgRequestMax - have, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        if (n == 0) return -1;
        have += static_cast<size_t>(n);
        buf[have] = 0;
        if (char* nl = static_cast<char*>(std::memchr(buf, '\n', have))) {
            *nl = 0;
            have = static_cast<size_t>(nl - buf);
            break;
        }
    }
    if (have > 0 && buf[have - 1] == '\r') buf[--have] = 0;
    return static_cast<long>(have);
}

// Posts the request and waits for its reply; fills out with what to send.
void serve_request(const char* request, std::string& out) {
    DbgServer& s = dbg_srv;
    std::unique_lock<std::mutex> lock(s.mu);
    const Clock::time_point start = Clock::now();
    auto timed_out = [&] { return ms_since(start) >= s.busy_timeout_ms; };
    // A request withdrawn while it was running still occupies the emulation
    // thread; the next one is posted once it has finished.
    while (s.state != kDbgIdle && s.run.load() && !timed_out())
        s.reply_ready.wait_for(lock, std::chrono::milliseconds(100));
    if (s.state != kDbgIdle || !s.run.load()) {
        out = kBusy;
        return;
    }
    std::snprintf(s.request, sizeof s.request, "%s", request);
    const uint64_t generation = ++s.generation;
    s.withdrawn = false;
    s.state = kDbgPosted;
    while (s.run.load() && !(s.state == kDbgReplied && s.generation == generation) && !timed_out())
        s.reply_ready.wait_for(lock, std::chrono::milliseconds(1000));
    if (s.state == kDbgReplied && s.generation == generation) {
        out.swap(s.reply);
        s.reply.clear();
        s.state = kDbgIdle;
        s.reply_ready.notify_all();
        return;
    }
    // Giving up: the request is withdrawn, so its late reply can never be
    // sent to the next client.
    if (s.generation == generation) {
        if (s.state == kDbgPosted) s.state = kDbgIdle;
        else if (s.state == kDbgRunning) s.withdrawn = true;
    }
    out = kBusy;
}

}  // namespace

void dbg_io_thread_main() {
    DbgServer& s = dbg_srv;
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    static char buf[kDbgRequestMax + 1];
    std::string out;
    while (s.run.load()) {
        const int listener = s.listen_fd;
        const int w = wait_readable(listener, 200);
        if (w == 0) continue;
        if (w < 0) {
            ::usleep(5000);
            continue;
        }
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno != EINTR && errno != EAGAIN) ::usleep(5000);
            continue;
        }
        const int flags = ::fcntl(client, F_GETFL);
        if (flags < 0 || ::fcntl(client, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            ::close(client);
            continue;
        }
        const long n = read_request(client, buf);
        if (n == -2) {
            send_all(client, kTimedOut, sizeof kTimedOut - 1);
        } else if (n >= 0) {
            if (std::strstr(buf, "\"ping\"")) {
                send_all(client, kPong, sizeof kPong - 1);
            } else {
                out.clear();
                serve_request(buf, out);
                // Sent without holding the lock the emulation thread polls with.
                if (!out.empty()) send_all(client, out.data(), out.size());
            }
        }
        ::close(client);
    }
}

namespace {

void run_handler(const char* request, int id) {
    char name[64];
    if (!dbg_json_arg(request, "cmd", name, sizeof name)) {
        std::snprintf(name, sizeof name, "%s", request);
        size_t n = std::strlen(name);
        while (n > 1 && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = 0;
    }
    for (const DbgCommand* c = dbg_active_commands; c && c->name; ++c) {
        if (std::strcmp(c->name, name) == 0) {
            c->handler(id, request);
            return;
        }
    }
    dbg_reply_error(id, "unknown command");
}

int request_id(const char* request) {
    const char* p = std::strstr(request, "\"id\"");
    if (!p) return 0;
    p += 4;
    while (*p == ' ' || *p == ':') ++p;
    if (*p == '"') ++p;
    if (*p != '-' && (*p < '0' || *p > '9')) return 0;
    return static_cast<int>(std::strtol(p, nullptr, 0));
}

}  // namespace

void dbg_server_poll() {
    dbg_check_stop_request();
    DbgServer& s = dbg_srv;
    if (!s.ready.load() || s.in_command) return;
    char request[kDbgRequestMax + 1];
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.state != kDbgPosted) return;
        std::memcpy(request, s.request, sizeof request);
        request[kDbgRequestMax] = 0;
        generation = s.generation;
        s.state = kDbgRunning;
    }
    s.reply.clear();
    s.in_command = true;
    if (request[0]) {
        dbg_display_ring_start();
        s.command_id = request_id(request);
        run_handler(request, s.command_id);
    }
    s.in_command = false;
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.state == kDbgRunning && s.generation == generation) {
        s.state = s.withdrawn ? kDbgIdle : kDbgReplied;
        if (s.withdrawn) s.reply.clear();
        s.reply_ready.notify_all();
    }
}

void dbg_server_complete_current() {
    DbgServer& s = dbg_srv;
    if (!s.in_command) return;
    s.in_command = false;
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.state == kDbgRunning) {
        s.state = s.withdrawn ? kDbgIdle : kDbgReplied;
        if (s.withdrawn) s.reply.clear();
        s.reply_ready.notify_all();
    }
}

void dbg_server_stop() {
    DbgServer& s = dbg_srv;
    s.run = 0;
    if (s.io.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s.mu);
            s.reply_ready.notify_all();
        }
        if (s.io.get_id() != std::this_thread::get_id()) s.io.join();
        else s.io.detach();
    }
    if (s.listen_fd >= 0) {
        ::close(s.listen_fd);
        s.listen_fd = -1;
    }
    s.ready = false;
    std::lock_guard<std::mutex> lock(s.mu);
    std::string().swap(s.reply);
    s.reply_capacity = 0;
    s.state = kDbgIdle;
}

void dbg_server_info(int* listening, int* port, int* last_error) {
    if (listening) *listening = dbg_srv.listen_fd >= 0 ? 1 : 0;
    if (port) *port = dbg_srv.port;
    if (last_error) *last_error = dbg_srv.last_error;
}

void dbg_server_set_timeouts(int read_ms, int busy_ms) {
    if (read_ms > 0) dbg_srv.read_timeout_ms = read_ms;
    if (busy_ms > 0) dbg_srv.busy_timeout_ms = busy_ms;
}

uint64_t dbg_send_stall_ms() { return dbg_srv.send_ms_total.load(); }
uint32_t dbg_clients_dropped() { return 0; }
