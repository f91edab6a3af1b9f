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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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
constexpr char kTooLong[] = "{\"id\":0,\"ok\":false,\"error\":\"request line too long (at most 8191 bytes)\"}\n";
constexpr char kNulByte[] = "{\"id\":0,\"ok\":false,\"error\":\"request line holds a NUL byte\"}\n";

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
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

// One connection whose request line is still arriving. Connections are read
// side by side, so a client that connects and stays silent holds up nobody:
// each has its own deadline, and the others are served as their lines come.
struct PendingClient {
    int fd = -1;
    Clock::time_point since;
    size_t have = 0;
    char buf[kDbgRequestMax + 1];
};

// At most this many connections are read at once; the rest wait in the
// listen backlog until one is done.
constexpr size_t kDbgMaxPending = 64;

enum class ReadResult { kMore, kLine, kDrop, kTooLong, kNul };

// Reads what the client sent so far. A line is complete at its first '\n'
// (one '\r' before it is dropped); a request that has no newline within the
// buffer is refused, never cut and run.
ReadResult read_more(PendingClient& c) {
    const ssize_t n = ::recv(c.fd, c.buf + c.have, kDbgRequestMax - c.have, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::kMore : ReadResult::kDrop;
    if (n == 0) return ReadResult::kDrop;
    const size_t before = c.have;
    c.have += static_cast<size_t>(n);
    c.buf[c.have] = 0;
    char* nl = static_cast<char*>(std::memchr(c.buf + before, '\n', c.have - before));
    if (!nl) return c.have >= kDbgRequestMax ? ReadResult::kTooLong : ReadResult::kMore;
    *nl = 0;
    size_t length = static_cast<size_t>(nl - c.buf);
    // A NUL would end the request early and run a different one than sent.
    if (std::memchr(c.buf, 0, length)) return ReadResult::kNul;
    if (length > 0 && c.buf[length - 1] == '\r') c.buf[--length] = 0;
    c.have = length;
    return ReadResult::kLine;
}

// The liveness probe is the I/O thread's own answer, given only when the
// request's command is "ping"; a line that merely mentions the word runs.
bool is_ping(const char* request) {
    char name[8];
    return dbg_json_arg(request, "cmd", name, sizeof name) && std::strcmp(name, "ping") == 0;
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
    std::vector<std::unique_ptr<PendingClient>> clients;
    std::vector<pollfd> fds;
    std::string out;
    auto finish = [&](size_t i, const char* reply, size_t length) {
        if (reply && length) send_all(clients[i]->fd, reply, length);
        ::close(clients[i]->fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (s.run.load()) {
        const int listener = s.listen_fd;
        fds.clear();
        fds.push_back(pollfd{clients.size() < kDbgMaxPending ? listener : -1, POLLIN, 0});
        for (const auto& c : clients) fds.push_back(pollfd{c->fd, POLLIN, 0});
        fds.push_back(pollfd{s.wake_fd[0], POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), 200);
        if (fds.back().revents & POLLIN) {
            char drain[16];
            while (::read(s.wake_fd[0], drain, sizeof drain) > 0) {
            }
        }
        if (ready < 0 && errno != EINTR) {
            ::usleep(5000);
            continue;
        }
        // Read every connection that has something, newest index first so that
        // finishing one does not shift the ones still to look at.
        for (size_t i = clients.size(); i-- > 0;) {
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            PendingClient& c = *clients[i];
            switch (read_more(c)) {
                case ReadResult::kMore:
                    break;
                case ReadResult::kDrop:
                    finish(i, nullptr, 0);
                    break;
                case ReadResult::kTooLong:
                    finish(i, kTooLong, sizeof kTooLong - 1);
                    break;
                case ReadResult::kNul:
                    finish(i, kNulByte, sizeof kNulByte - 1);
                    break;
                case ReadResult::kLine:
                    if (c.have == 0) {
                        finish(i, nullptr, 0);
                    } else if (is_ping(c.buf)) {
                        finish(i, kPong, sizeof kPong - 1);
                    } else {
                        out.clear();
                        serve_request(c.buf, out);
                        // Sent without holding the lock the emulation thread polls with.
                        finish(i, out.data(), out.size());
                    }
                    break;
            }
        }
        for (size_t i = clients.size(); i-- > 0;)
            if (ms_since(clients[i]->since) >= s.read_timeout_ms) finish(i, kTimedOut, sizeof kTimedOut - 1);
        if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto c = std::make_unique<PendingClient>();
                c->fd = client;
                c->since = Clock::now();
                c->buf[0] = 0;
                clients.push_back(std::move(c));
            } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                ::usleep(5000);
            }
        }
    }
    for (size_t i = clients.size(); i-- > 0;) finish(i, nullptr, 0);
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

// A reply is one line. Handlers that write a long reply in pieces end each
// piece with a newline; inside a reply every newline is such a seam (text
// in strings is escaped), so the seams are closed and one newline ends it.
void join_reply_lines(std::string& reply) {
    reply.erase(std::remove(reply.begin(), reply.end(), '\n'), reply.end());
    if (!reply.empty()) reply.push_back('\n');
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

bool dbg_server_polls_wanted() {
    return dbg_srv.ready.load(std::memory_order_relaxed) ||
           dbg_stop_request.load(std::memory_order_relaxed) != nullptr;
}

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
        join_reply_lines(s.reply);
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
    bool detached = false;
    if (s.wake_fd[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(s.wake_fd[1], &byte, 1);
    }
    if (s.io.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s.mu);
            s.reply_ready.notify_all();
        }
        if (s.io.get_id() != std::this_thread::get_id()) {
            s.io.join();
        } else {
            s.io.detach();
            detached = true;
        }
    }
    if (s.listen_fd >= 0) {
        ::close(s.listen_fd);
        s.listen_fd = -1;
    }
    // Kept while a detached I/O thread (a stop from that thread itself) may
    // still poll it.
    if (!detached)
        for (int& fd : s.wake_fd)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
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
