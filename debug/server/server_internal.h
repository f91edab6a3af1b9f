// State of the debug server shared by its own files (transport, poll,
// replies and the fatal halt).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

inline constexpr size_t kDbgRequestMax = 8191;
inline constexpr uint64_t kDbgReplyStart = 65536;
inline constexpr uint64_t kDbgReplyCap = 67108864;

enum DbgRequestState : int {
    kDbgIdle = 0,
    kDbgPosted = 1,
    kDbgReplied = 2,
    kDbgRunning = 3,  // the emulation thread runs it now
};

struct DbgServer {
    // A process that ends without stopping the server (exit from elsewhere)
    // must not abort on a still-joinable I/O thread.
    ~DbgServer() {
        if (io.joinable()) io.detach();
    }
    int listen_fd = -1;
    // A pipe whose read end the I/O thread polls beside the sockets: a
    // completed reply and a stop write to it, so the thread acts at once
    // rather than at its next poll timeout.
    int wake_fd[2] = {-1, -1};
    int port = 4370;
    int last_error = 0;
    std::atomic<int> run{0};
    std::atomic<bool> ready{false};  // mutex, conditions and buffer exist
    std::thread io;
    std::mutex mu;  // guards the request buffer, state, generation and withdrawal
    char request[kDbgRequestMax + 1] = {};
    int state = kDbgIdle;
    // Every posted request gets a new generation; a reply completes only the
    // request of its own generation, and a waiter that gives up withdraws it.
    uint64_t generation = 0;
    bool withdrawn = false;
    bool in_command = false;
    int command_id = 0;
    std::string reply;
    uint64_t reply_capacity = 0;
    std::atomic<uint64_t> send_ms_total{0};
    std::atomic<uint32_t> clients_cut{0};  // replies cut off at the send limit
    int read_timeout_ms = 5000;
    int busy_timeout_ms = 31000;
};
extern DbgServer dbg_srv;

// Completes the running request with what the reply holds (fatal halt).
void dbg_server_complete_current();
// What the I/O thread answers a complete request line (without its newline)
// with at once: a refusal, the liveness probe's pong or the command list,
// each a whole reply line; empty when the line is to run on the emulation
// thread, with its id in *id. Never throws.
std::string dbg_io_answer(const char* line, size_t length, int* id);
// The I/O thread's body, and the table the poll dispatches through (bound
// when the server starts).
void dbg_io_thread_main();
struct DbgCommand;
extern const DbgCommand* dbg_active_commands;
