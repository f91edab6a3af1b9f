/*
 * Runs a child process, turns its combined output into progress calls and boils a failure down to
 * one line of text. spawn_tool_with_progress reads until the output ends, passing lines that start
 * with '{' to progress_string_member and progress_pct, and then collects the exit status. A
 * "result" record may name a toolchain folder, which stays in reported_bin for the next child's
 * environment and for the toolchain search until codegen_forget_reported_toolchain clears it. That
 * string has no lock, so runs must not overlap.
 */
#include "launcher/model/codegen_process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/pipeline_paths.h"

extern char** environ;

using pipeline::is_folder;
using pipeline::put;

namespace {

constexpr size_t kLineBytes = 16384;  // longer lines arrive in pieces
constexpr size_t kEventChars = 63;
constexpr size_t kPhaseChars = 63;
constexpr size_t kProgressChars = 239;
constexpr size_t kTrackChars = 479;
constexpr size_t kToolchainChars = 1399;

// Written by the job thread only (one job at a time); read by the next job.
std::string reported_bin;

bool has_error_word(const std::string& text) {
    for (const char* w : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// The child's environment: this process's, with KESTRELIX_TOOLCHAIN_DIR
// naming the toolchain an earlier run reported. Passed to the child rather
// than set here, so no other thread sees the environment change.
std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    // The reported folder is a bin folder, so its parent is handed on. An inherited
    // KESTRELIX_TOOLCHAIN_DIR is dropped only when there is a new value, which keeps the name from
    // occurring twice; 24 is the length of the name with its '='.
    const std::string dir = reported_bin.empty() ? std::string() : pipeline::parent(reported_bin);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!dir.empty() && std::strncmp(*e, "KESTRELIX_TOOLCHAIN_DIR=", 24) == 0) continue;
        env.emplace_back(*e);
    }
    if (!dir.empty()) env.push_back("KESTRELIX_TOOLCHAIN_DIR=" + dir);
    return env;
}

}  // namespace

bool progress_string_member(const char* line, const char* name, char* out, size_t size) {
    // The key takes in the colon and the opening quote with no space between them, so a member
    // written as "name": "x" is not found. On false, out is untouched, which is why the callers
    // start with zeroed buffers.
    const std::string key = std::string("\"") + name + "\":\"";
    const char* at = std::strstr(line, key.c_str());
    if (at == nullptr) return false;
    std::string value;
    for (const char* p = at + key.size(); *p != 0 && *p != '"'; ++p) {
        // An escaped quote does not end the value, and \n comes out as the letter n.
        if (*p == '\\' && p[1] != 0) ++p;
        value += *p;
    }
    put(out, size, value);
    return true;
}

float progress_pct(const char* line) {
    const char* at = std::strstr(line, "\"pct\":");
    if (at == nullptr) return -1.0f;
    const char* p = at + 6;
    while (*p == ' ') ++p;
    // Words such as null or nan are turned away here, since strtof would accept nan as a number.
    // The value itself is not limited to 0..1.
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.')) return -1.0f;
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    return end == p ? -1.0f : v;
}

const char* codegen_reported_toolchain_bin() { return reported_bin.c_str(); }
void codegen_forget_reported_toolchain() { reported_bin.clear(); }

int spawn_tool_with_progress(char* const argv[], ProgressFn progress, void* user, char* error, size_t error_size,
                             const char* tool_label) {
    const char* label = tool_label != nullptr ? tool_label : "tool";
    int fds[2];
    if (::pipe(fds) != 0) {
        put(error, error_size, std::string("pipe() failed: ") + std::strerror(errno));
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both outputs of the child go into the one pipe. The child drops its spare descriptors, and
    // this process closes its own write end after the spawn, since otherwise fgets would go on
    // waiting for an end of file after the child has exited.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = argv != nullptr && argv[0] != nullptr
                       ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv, envp.data())
                       : EINVAL;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        put(error, error_size, std::string("Failed to spawn ") + label + ": " + std::strerror(rc));
        return 0;
    }
    std::FILE* in = ::fdopen(fds[0], "r");
    if (in == nullptr) {
        ::close(fds[0]);
        // With the read end already closed, a child that goes on writing gets an error instead of
        // filling the pipe, so this wait can finish.
        int st = 0;
        ::waitpid(pid, &st, 0);
        put(error, error_size, "fdopen failed.");
        return 0;
    }

    std::string last_message, last_error;
    std::vector<char> buf(kLineBytes);
    // The output is read to its end before waitpid: a child blocked on a full pipe could not exit.
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), in) != nullptr) {
        std::string line(buf.data());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        const char* text = line.c_str();
        const bool record = line[0] == '{';
        if (record) {
            char event[kEventChars + 1] = {};
            progress_string_member(text, "event", event, sizeof event);
            if (std::strcmp(event, "result") == 0) {
                char bin[kToolchainChars + 1] = {};
                if (progress_string_member(text, "toolchain_bin", bin, sizeof bin) && is_folder(bin))
                    reported_bin = bin;
            }
            if (progress != nullptr) {
                char message[kProgressChars + 1] = {};
                if (std::strcmp(event, "phase") == 0) {
                    char phase[kPhaseChars + 1] = {};
                    progress_string_member(text, "message", message, sizeof message);
                    progress_string_member(text, "phase", phase, sizeof phase);
                    // A phase shows its message, or else the phase name, or null when it has
                    // neither.
                    const char* shown = message[0] != 0 ? message : (phase[0] != 0 ? phase : nullptr);
                    progress(user, shown, progress_pct(text));
                } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
                    if (progress_string_member(text, "message", message, sizeof message) && message[0] != 0)
                        progress(user, message, -1.0f);
                }
            }
            // last_message and last_error are kept apart so that the cause outlives later chatter:
            // after "error: no disc" and then "Stopping", the first one is reported. A record
            // without a message changes neither.
            char tracked[kTrackChars + 1] = {};
            progress_string_member(text, "message", tracked, sizeof tracked);
            if (tracked[0] == 0) continue;
            last_message = tracked;
            if (line.find("\"event\":\"error\"") != std::string::npos || has_error_word(last_message))
                last_error = last_message;
        } else {
            last_message = line.substr(0, kTrackChars);
            if (has_error_word(last_message)) last_error = last_message;
        }
    }
    std::fclose(in);
    int st = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &st, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
        put(error, error_size, std::string("waitpid failed: ") + std::strerror(errno));
        return 0;
    }
    // Death by a signal counts as exit status 1. Status 3 is the one taken to mean a disc that
    // failed verification, and it gets its own wording.
    const long code = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
    if (code == 0) return 1;
    const std::string detail = !last_error.empty() ? last_error : last_message;
    if (code == 3) {
        put(error, error_size,
            detail.empty() ? std::string("Disc verification failed (wrong dump).")
                           : "Disc verification failed: " + detail);
    } else {
        char head[320];
        std::snprintf(head, sizeof head, "%s failed (exit %ld)", label, code);
        put(error, error_size, detail.empty() ? std::string(head) + "." : std::string(head) + ": " + detail);
    }
    return 0;
}
