// Debug server transport: one request line per connection, read and answered
// on the "psx-dbg-io" thread; the command itself runs on the emulation thread
// at its next poll point. The listener is bound to 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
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
#include "debug/server/request.h"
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

// A reply still unsent this long after its first byte went out is cut off.
constexpr int64_t kSendLimitMs = 15000;
// What a stopping server still sends of the replies it holds, at most.
constexpr int64_t kStopFlushMs = 2000;
// At most this many connections are served at once. The listener is still
// read when they are all open: a new connection then takes the place of the
// one that has been silent longest without a complete request, so clients
// that connect and say nothing (or reconnect whenever they are dropped)
// cannot keep a working client out.
constexpr size_t kDbgMaxClients = 64;
// Connections taken from the listener per round, before the open ones are
// read again: a client that connects and sends its line at once has its line
// read before it could become the longest silent.
constexpr int kAcceptBurst = 16;
// Replies waiting for slow readers hold at most this much memory together;
// past it no further request is run until they drain.
constexpr size_t kDbgMaxBuffered = size_t(256) << 20;

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// One connection, from its request line to the last byte of its reply. The
// I/O thread serves all of them side by side and never blocks on one: a
// client that sends slowly or reads its reply slowly holds up nobody.
struct Client {
    enum Phase { kReading, kQueued, kPosted, kSending };
    int fd = -1;
    Phase phase = kReading;
    Clock::time_point since;    // accepted (reading), line complete (queued, posted), first send (sending)
    Clock::time_point heard;    // accepted, or the last bytes of its line read
    uint64_t ticket = 0;        // order in which complete lines are run
    uint64_t generation = 0;    // of the posted request
    int id = 0;
    size_t have = 0;
    char buf[kDbgRequestMax + 1];
    std::string out;
    size_t sent = 0;
};

enum class ReadResult { kMore, kLine, kDrop, kTooLong, kNul };

// Reads what the client sent so far. A line is complete at its first '\n'
// (one '\r' before it is dropped), or at the end of the stream when the
// client closed its side after the line without a newline (it can still
// read the reply); a request that has no newline within the buffer is
// refused, never cut and run.
ReadResult read_more(Client& c) {
    const ssize_t n = ::recv(c.fd, c.buf + c.have, kDbgRequestMax - c.have, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::kMore : ReadResult::kDrop;
    size_t length;
    if (n == 0) {
        if (c.have == 0) return ReadResult::kDrop;
        length = c.have;
    } else {
        c.heard = Clock::now();
        const size_t before = c.have;
        c.have += static_cast<size_t>(n);
        c.buf[c.have] = 0;
        char* nl = static_cast<char*>(std::memchr(c.buf + before, '\n', c.have - before));
        if (!nl) return c.have >= kDbgRequestMax ? ReadResult::kTooLong : ReadResult::kMore;
        *nl = 0;
        length = static_cast<size_t>(nl - c.buf);
    }
    // A NUL would end the request early and run a different one than sent.
    if (std::memchr(c.buf, 0, length)) return ReadResult::kNul;
    if (length > 0 && c.buf[length - 1] == '\r') c.buf[--length] = 0;
    c.have = length;
    return ReadResult::kLine;
}

std::string error_line(int id, const std::string& message) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + dbg_json_escape(message.c_str()) + "\"}\n";
}

void start_sending(Client& c, std::string text) {
    c.phase = Client::kSending;
    c.out = std::move(text);
    c.sent = 0;
    c.since = Clock::now();
}

void start_sending(Client& c, const char* text, size_t length) { start_sending(c, std::string(text, length)); }

// The liveness probe is the I/O thread's own answer; a ping with "emu":true
// runs the ping command on the emulation thread instead (its reply carries
// the frame counter and the dispatch misses).
bool asks_emulation_thread(const DbgRequest& request) {
    const auto emu = request.object.find("emu");
    return emu != request.object.end() && emu->is_boolean() && emu->get<bool>();
}

// The names a client may send, in the table's order, this one last. Answered
// by the I/O thread from the fixed table, so it works while the game is stuck.
constexpr char kListCommand[] = "commands";

std::string command_list(int id) {
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"commands\":[";
    for (const DbgCommand* c = dbg_active_commands; c && c->name; ++c) {
        reply += '"';
        reply += dbg_json_escape(c->name);
        reply += "\",";
    }
    reply += '"';
    reply += kListCommand;
    reply += "\"]}\n";
    return reply;
}

void line_complete(Client& c, uint64_t ticket) {
    int id = 0;
    std::string answer = dbg_io_answer(c.buf, c.have, &id);
    if (!answer.empty()) {
        start_sending(c, std::move(answer));
    } else {
        c.phase = Client::kQueued;
        c.id = id;
        c.ticket = ticket;
        c.since = Clock::now();
    }
}

// Sends what the socket takes now; true when the client is done with (all
// sent, or the connection failed).
bool send_some(Client& c) {
    while (c.sent < c.out.size()) {
        const size_t chunk = std::min<size_t>(c.out.size() - c.sent, 1048576);
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    return true;
}

// Posts the first complete line in order when the emulation thread is free.
void post_next(std::vector<std::unique_ptr<Client>>& clients, size_t buffered) {
    DbgServer& s = dbg_srv;
    Client* next = nullptr;
    for (auto& c : clients)
        if (c->phase == Client::kQueued && (!next || c->ticket < next->ticket)) next = c.get();
    if (!next || buffered >= kDbgMaxBuffered) return;
    std::lock_guard<std::mutex> lock(s.mu);
    // A request withdrawn while it was running still occupies the emulation
    // thread; the next one is posted once it has finished.
    if (s.state != kDbgIdle) return;
    std::snprintf(s.request, sizeof s.request, "%s", next->buf);
    next->generation = ++s.generation;
    s.withdrawn = false;
    s.state = kDbgPosted;
    next->phase = Client::kPosted;
}

// The posted client's reply once the emulation thread has written it; the
// busy line when it has not within the busy limit (the request is then
// withdrawn, so its late reply can never go to another client).
void collect_reply(Client& c, bool stopping) {
    DbgServer& s = dbg_srv;
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.state == kDbgReplied && s.generation == c.generation) {
        std::string reply;
        reply.swap(s.reply);
        s.reply_capacity = 0;
        s.state = kDbgIdle;
        start_sending(c, std::move(reply));
        return;
    }
    if (!stopping && ms_since(c.since) < s.busy_timeout_ms) return;
    if (s.generation == c.generation) {
        if (s.state == kDbgPosted) s.state = kDbgIdle;
        else if (s.state == kDbgRunning) s.withdrawn = true;
    }
    start_sending(c, kBusy, sizeof kBusy - 1);
}

// Milliseconds until the client's next deadline.
int64_t ms_left(const Client& c) {
    const DbgServer& s = dbg_srv;
    const int64_t limit = c.phase == Client::kReading   ? s.read_timeout_ms
                          : c.phase == Client::kSending ? kSendLimitMs
                                                        : s.busy_timeout_ms;
    return limit - ms_since(c.since);
}

// True when some client is still reading its line (it holds a place no
// request of its own needs yet).
bool evictable(const std::vector<std::unique_ptr<Client>>& clients) {
    for (const auto& c : clients)
        if (c->phase == Client::kReading) return true;
    return false;
}

// The client that has been silent longest while reading its line (one must
// be: evictable). A client whose bytes are already waiting in its socket is
// not silent and counts as heard now; when every one has bytes waiting, the
// one heard longest ago goes all the same.
size_t longest_silent(std::vector<std::unique_ptr<Client>>& clients) {
    size_t pick = clients.size();
    for (size_t tries = 0; tries <= clients.size(); ++tries) {
        pick = clients.size();
        for (size_t i = 0; i < clients.size(); ++i)
            if (clients[i]->phase == Client::kReading && (pick == clients.size() || clients[i]->heard < clients[pick]->heard))
                pick = i;
        int waiting = 0;
        if (::ioctl(clients[pick]->fd, FIONREAD, &waiting) != 0 || waiting <= 0) return pick;
        clients[pick]->heard = Clock::now();
    }
    return pick;
}

}  // namespace

// A complete line: refused here when it is not a request, so a client error
// never reaches the emulation thread and is answered even while that thread
// does not poll; the liveness probe and the command list are answered here
// too. Nothing a client sends may end this thread: whatever is raised on
// the way refuses the line.
std::string dbg_io_answer(const char* line, size_t length, int* id) {
    *id = 0;
    try {
        DbgRequest request;
        std::string error;
        if (!dbg_request_parse(line, length, &request, &error)) return error_line(request.id, error);
        if (request.cmd == "ping" && !asks_emulation_thread(request)) return std::string(kPong, sizeof kPong - 1);
        if (request.cmd == kListCommand) return command_list(request.id);
        *id = request.id;
        return {};
    } catch (const std::exception& e) {
        *id = 0;
        return error_line(0, std::string("request could not be read: ") + e.what());
    }
}

void dbg_io_thread_main() {
    DbgServer& s = dbg_srv;
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<pollfd> fds;
    uint64_t tickets = 0;
    auto drop = [&](size_t i) {
        Client& c = *clients[i];
        if (c.phase == Client::kSending) s.send_ms_total += static_cast<uint64_t>(ms_since(c.since));
        ::close(c.fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    };
    while (s.run.load()) {
        const int listener = s.listen_fd;
        size_t buffered = 0;
        int64_t wait_ms = 200;
        fds.clear();
        fds.push_back(pollfd{clients.size() < kDbgMaxClients || evictable(clients) ? listener : -1, POLLIN, 0});
        for (const auto& c : clients) {
            // A client waiting for its command is not polled: a hang-up there
            // would wake the thread again and again until the reply is due.
            const short events = c->phase == Client::kReading ? POLLIN : c->phase == Client::kSending ? POLLOUT : 0;
            fds.push_back(pollfd{events ? c->fd : -1, events, 0});
            if (c->phase == Client::kSending) buffered += c->out.size() - c->sent;
            wait_ms = std::min(wait_ms, std::max<int64_t>(ms_left(*c), 0));
        }
        fds.push_back(pollfd{s.wake_fd[0], POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
        if (fds.back().revents & POLLIN) {
            char drain[64];
            while (::read(s.wake_fd[0], drain, sizeof drain) > 0) {
            }
        }
        if (ready < 0 && errno != EINTR) {
            ::usleep(5000);
            continue;
        }
        // Newest index first, so that dropping one does not shift the ones
        // still to look at.
        for (size_t i = clients.size(); i-- > 0;) {
            Client& c = *clients[i];
            const short revents = fds[i + 1].revents;
            if (c.phase == Client::kReading && (revents & (POLLIN | POLLHUP | POLLERR))) {
                switch (read_more(c)) {
                    case ReadResult::kMore:
                        break;
                    case ReadResult::kDrop:
                        drop(i);
                        continue;
                    case ReadResult::kTooLong:
                        start_sending(c, kTooLong, sizeof kTooLong - 1);
                        break;
                    case ReadResult::kNul:
                        start_sending(c, kNulByte, sizeof kNulByte - 1);
                        break;
                    case ReadResult::kLine:
                        line_complete(c, ++tickets);
                        break;
                }
            }
            if (c.phase == Client::kPosted) collect_reply(c, false);
            if (c.phase == Client::kQueued && ms_left(c) <= 0) start_sending(c, kBusy, sizeof kBusy - 1);
            if (c.phase == Client::kReading && ms_left(c) <= 0) start_sending(c, kTimedOut, sizeof kTimedOut - 1);
            if (c.phase == Client::kSending && (send_some(c) || ms_left(c) <= 0)) {
                if (c.sent < c.out.size()) ++s.clients_cut;
                drop(i);
            }
        }
        buffered = 0;
        for (const auto& c : clients)
            if (c->phase == Client::kSending) buffered += c->out.size() - c->sent;
        post_next(clients, buffered);
        if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) {
            for (int burst = 0; burst < kAcceptBurst; ++burst) {
                if (clients.size() >= kDbgMaxClients && !evictable(clients)) break;
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) ::usleep(5000);
                    break;
                }
                // Full: the new client takes the place of the longest silent.
                if (clients.size() >= kDbgMaxClients) drop(longest_silent(clients));
                auto c = std::make_unique<Client>();
                c->fd = fd;
                c->since = c->heard = Clock::now();
                c->buf[0] = 0;
                clients.push_back(std::move(c));
            }
        }
    }
    // Stopping: every request already read gets its answer (the reply of the
    // one that ran, such as quit's, or the busy line), and what is waiting to
    // go out is sent for a short while; then every connection closes.
    for (size_t i = clients.size(); i-- > 0;) {
        Client& c = *clients[i];
        if (c.phase == Client::kReading) drop(i);
        else if (c.phase == Client::kPosted) collect_reply(c, true);
        else if (c.phase == Client::kQueued) start_sending(c, kBusy, sizeof kBusy - 1);
    }
    const Clock::time_point stop = Clock::now();
    while (!clients.empty() && ms_since(stop) < kStopFlushMs) {
        fds.clear();
        for (const auto& c : clients) fds.push_back(pollfd{c->fd, POLLOUT, 0});
        ::poll(fds.data(), fds.size(), 50);
        for (size_t i = clients.size(); i-- > 0;)
            if (fds[i].revents && send_some(*clients[i])) drop(i);
    }
    for (size_t i = clients.size(); i-- > 0;) drop(i);
}

namespace {

void run_handler(const std::string& name, const char* request, int id) {
    for (const DbgCommand* c = dbg_active_commands; c && c->name; ++c) {
        if (name == c->name) {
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

void wake_io_thread() {
    if (dbg_srv.wake_fd[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(dbg_srv.wake_fd[1], &byte, 1);
    }
}

// Marks the running request replied (or drops the reply of a withdrawn one)
// and wakes the I/O thread to send it.
void complete_running(uint64_t generation, bool any_generation) {
    DbgServer& s = dbg_srv;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.state != kDbgRunning || (!any_generation && s.generation != generation)) return;
        s.state = s.withdrawn ? kDbgIdle : kDbgReplied;
        if (s.withdrawn) s.reply.clear();
    }
    wake_io_thread();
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
    std::string error;
    if (const DbgRequest* parsed = dbg_request_current(request, &error)) {
        dbg_display_ring_start();
        s.command_id = parsed->id;
        const std::string name = parsed->cmd;
        // A handler that raises on what the client sent (a value past what
        // a conversion takes, memory for a huge reply) answers with an
        // error; the exception must not end the emulation thread.
        try {
            run_handler(name, request, s.command_id);
        } catch (const std::exception& e) {
            s.reply.clear();
            dbg_reply_error(s.command_id, (name + " failed: " + e.what()).c_str());
        } catch (...) {
            s.reply.clear();
            dbg_reply_error(s.command_id, (name + " failed").c_str());
        }
        join_reply_lines(s.reply);
        // Every request is answered: a command that wrote nothing says so
        // rather than leaving its client with a closed connection.
        if (s.reply.empty()) {
            dbg_reply_error(s.command_id, (name + " wrote no reply").c_str());
            join_reply_lines(s.reply);
        }
    } else {
        // Lines the I/O thread refuses never get here; a line posted
        // another way is refused alike.
        DbgRequest refused;
        dbg_request_parse(request, std::strlen(request), &refused, &error);
        s.command_id = refused.id;
        dbg_reply_error(s.command_id, error.c_str());
        join_reply_lines(s.reply);
    }
    s.in_command = false;
    complete_running(generation, false);
}

void dbg_server_complete_current() {
    DbgServer& s = dbg_srv;
    if (!s.in_command) return;
    s.in_command = false;
    join_reply_lines(s.reply);
    complete_running(0, true);
}

void dbg_server_stop() {
    DbgServer& s = dbg_srv;
    s.run = 0;
    bool detached = false;
    wake_io_thread();
    if (s.io.joinable()) {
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
uint32_t dbg_clients_dropped() { return dbg_srv.clients_cut.load(); }
