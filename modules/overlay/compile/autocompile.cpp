// The autocompile driver: runs the outside compile command as a child
// process (started with an argument vector; no shell ever sees it), drains
// its output on a reader thread, takes its result line, asks the shard cache
// to rescan after each run, and backs off after failures.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/overlay/overlay.h"
#include "config/shared/file_kind.h"

// Moves each compile run through idle, running and done. start_autocompile forks the child and
// launches the reader, the reader reaps the child and stores done, and poll_autocompile joins the
// reader, judges the run and returns to idle. The reader shares the output tail, line buffer,
// result counts and child pid with the calling side under out_mutex, while run_state and last_exit
// are atomics. The backoff and failure counters are changed outside that lock, so start and poll
// need to be called from the same thread.
extern std::string autocompile_command;
extern std::string autocompile_workdir;
extern bool autocompile_setup_done;

namespace {

std::mutex out_mutex;
std::atomic<int> run_state{0};  // 0 idle, 1 running, 2 done
std::atomic<int> last_exit{0};
// Nonzero from the fork until the child has been reaped; zero tells stop_autocompile there is
// nothing to signal.
pid_t child_pid = 0;
// A program that ends without the shutdown steps leaves the reader to the
// process's exit instead of aborting on a joinable thread.
struct ReaderThread : std::thread {
    using std::thread::operator=;
    ~ReaderThread() {
        if (joinable()) detach();
    }
} reader;
bool reader_started = false;
std::string tail;  // the last 8192 bytes
char line_buf[1024];
size_t line_len = 0;
bool line_overflow = false;
// Counts overlong lines and a last line with no newline, not ordinary compiler output; any nonzero
// count makes the run a failure.
uint32_t unparsed = 0;
uint32_t res_ok = 0, res_failed = 0, res_skipped = 0;
bool result_seen = false;
uint32_t runs = 0, fails = 0, rescans = 0, consecutive = 0, failed_total = 0;
// Monotonic milliseconds before which no new run may start; zero means no wait.
uint64_t retry_at = 0;
bool warning_printed = false;

uint64_t mono_ms(bool* ok) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        if (ok) *ok = false;
        return 0;
    }
    if (ok) *ok = true;
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Needs out_mutex held by the caller. A later valid result line replaces the counts of an earlier
// one, and lines that are not results are passed over without being counted.
void finish_line() {
    if (line_overflow) {
        ++unparsed;
    } else {
        line_buf[line_len] = 0;
        uint32_t a, b, c;
        if (parse_shard_result_line(line_buf, &a, &b, &c)) {
            res_ok = a;
            res_failed = b;
            res_skipped = c;
            result_seen = true;
        }
    }
    line_len = 0;
    line_overflow = false;
}

// Owns the read end of the pipe and the duty to reap the child. The loop ends at end of file,
// which comes once every process holding the write end has closed it, including any the command
// started itself.
void reader_main(int fd, pid_t pid) {
    char chunk[1024];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(out_mutex);
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c == '\r') continue;
            if (c == '\n') {
                finish_line();
            } else if (line_len <= 1022) {
                line_buf[line_len++] = c;
            } else {
                line_overflow = true;
            }
        }
        tail.append(chunk, static_cast<size_t>(n));
        if (tail.size() > 8192) tail.erase(0, tail.size() - 8192);
    }
    close(fd);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Stays -1 if the child could not be reaped. A normal exit gives its own code and a signal
    // gives 128 plus its number, so SIGKILL (9) reads as 137.
    int code = -1;
    if (r == pid) {
        if (WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            code = 128 + WTERMSIG(status);
    }
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        if (line_len > 0 || line_overflow) {
            ++unparsed;
            line_len = 0;
            line_overflow = false;
        }
        // Clears the pid after the reap, so that a later stop does not signal a number the system
        // may have reused.
        if (child_pid == pid) child_pid = 0;
    }
    // The exit code must be stored before the done state, because poll_autocompile reads it as
    // soon as it sees 2.
    last_exit.store(code);
    run_state.store(2);
}

void report_failures() {
    ++fails;
    // Stops counting at 31, which is ample because the delay reaches its ceiling much earlier.
    if (consecutive <= 30) ++consecutive;
    bool ok = false;
    const uint64_t now = mono_ms(&ok);
    const uint32_t exp = std::min<uint32_t>(consecutive - 1, 18);
    // Doubles the wait with each failure: 1 second after the first, 2 after the second, 256 after
    // the ninth, and from the tenth on the 300 second ceiling applies. Limiting the shift to 18
    // keeps the product far from overflow.
    retry_at = (ok ? now : 0) + std::min<uint64_t>(1000ull << exp, 300000ull);
    // Warns from the third failure in a row, and once only until autocompile_reset; a successful
    // run in between does not rearm it.
    if (consecutive >= 3 && !warning_printed) {
        warning_printed = true;
        char text[600];
        std::snprintf(text, sizeof text,
                      "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
                      "native code, so overlay execution stays in the interpreter. Check [runtime] "
                      "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process working "
                      "directory.",
                      consecutive, last_exit.load());
        overlay_toolchain_warn(text);
        std::string t;
        {
            // Copies the tail under the lock so that the slow printing happens without blocking
            // the reader.
            std::lock_guard<std::mutex> lock(out_mutex);
            t = tail.size() > 8191 ? tail.substr(tail.size() - 8191) : tail;
        }
        std::printf("kestrelix: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                    "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                    "  frame times will be far worse than this build is capable of.\n"
                    "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                    "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                    "  Last compiler output:\n%s%s",
                    consecutive, last_exit.load(), t.empty() ? "    (no output captured)\n" : t.c_str(),
                    (!t.empty() && t.back() != '\n') ? "\n" : "");
        std::fflush(stdout);
    }
}

// A negative pid addresses the whole process group, which reaches compilers started by the
// command. If no such group can be signalled, the child alone is tried.
void kill_group(pid_t pid, int sig) {
    if (kill(-pid, sig) != 0) kill(pid, sig);
}

int provider_is_busy() { return autocompile_running(); }
int provider_start() { return start_autocompile(); }

const CompileProvider provider = {"gcc", autocompile_enabled, provider_start, provider_is_busy, poll_autocompile};

}  // namespace

const CompileProvider* get_compile_provider() { return &provider; }

// Also reports 1 for a finished run that poll_autocompile has not collected yet, since a new start
// is refused until then.
int autocompile_running() { return run_state.load() != 0 ? 1 : 0; }

bool split_command_words(const std::string& s, std::vector<std::string>& words) {
    words.clear();
    std::string cur;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
                cur += s[++i];
            } else {
                cur += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(cur);
            cur.clear();
            in_word = false;
        } else if (c == '"' || c == '\'') {
            quote = c;
            // Marks a word as begun even if nothing follows, so an empty pair of quotes yields an
            // empty argument instead of vanishing.
            in_word = true;
        } else if (c == '\\' && i + 1 < s.size()) {
            cur += s[++i];
            in_word = true;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (quote) return false;
    if (in_word) words.push_back(cur);
    return true;
}

// Searches PATH once and remembers the answer for the life of the process, so a compiler installed
// later goes unnoticed. A match means the file could be opened for reading; nothing is run. Empty
// entries and directories of 480 characters or more are skipped.
int have_c_compiler() {
    static int cached = -1;
    if (cached >= 0) return cached;
    cached = 0;
    const char* path = std::getenv("PATH");
    if (!path || !*path) return cached;
    const std::string p = path;
    size_t at = 0;
    while (at <= p.size() && !cached) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        const std::string dir = p.substr(at, end - at);
        if (!dir.empty() && dir.size() < 480)
            for (const char* name : {"gcc", "cc", "clang"}) {
                const std::string f = dir + "/" + name;
                if (FILE* fp = fopen_input_file(f.c_str(), "r")) {
                    std::fclose(fp);
                    cached = 1;
                    break;
                }
            }
        at = end + 1;
    }
    return cached;
}

// Accepts extra key=digits fields after the three counts, so "ok=3 failed=0 skipped=1 ms=250"
// behind the marker gives 3, 0 and 1, while "t=2.5" rejects the line because a dot follows the
// digits. The outputs are written only on success.
bool parse_shard_result_line(const char* text, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    unsigned a, b, c;
    int used = 0;
    if (std::sscanf(text, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &used) != 3 || used == 0)
        return false;
    const char* p = text + used;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (!*p) break;
        const char* k = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
        if (p == k || *p != '=') return false;
        ++p;
        const char* d = p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (p == d) return false;
        if (*p && *p != ' ' && *p != '\t' && *p != '\r') return false;
    }
    *ok = a;
    *failed = b;
    *skipped = c;
    return true;
}

int start_autocompile() {
    if (autocompile_command.empty() || run_state.load() != 0) return 0;
    // While a backoff is pending, an unreadable clock counts as too early and the start is
    // refused.
    if (retry_at != 0) {
        bool ok = false;
        const uint64_t now = mono_ms(&ok);
        if (!ok || now < retry_at) return 0;
    }
    std::vector<std::string> words;
    if (!split_command_words(autocompile_command, words) || words.empty()) {
        std::lock_guard<std::mutex> lock(out_mutex);
        tail = "kestrelix: the overlay autocompile command has an unclosed quote\n";
        last_exit.store(127);
        report_failures();
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        unparsed = 0;
        line_len = 0;
        line_overflow = false;
        tail.clear();
        res_ok = res_failed = res_skipped = 0;
        result_seen = false;
    }
    // Replaces the previous run's code, so a failure before the child exists reports -1.
    last_exit.store(-1);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        report_failures();
        return 0;
    }
    // The pointers refer into the strings in words, so that vector must stay unchanged until the
    // child has called execvp. The array is built before the fork to keep allocation out of the
    // child.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        report_failures();
        return 0;
    }
    if (pid == 0) {
        // Set here and again in the parent, so the group exists whichever side runs first and
        // kill_group can reach it.
        setpgid(0, 0);
        if (nice(10) == -1 && errno != 0) {
        }
        // Linux sends this signal when the thread that forked exits, not just the process, so
        // starting from a short-lived thread would end the compile early.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Catches a parent that died between the fork and the prctl call, in which case the death
        // signal would never arrive.
        if (getppid() != parent) _exit(125);
        if (!autocompile_workdir.empty() && chdir(autocompile_workdir.c_str()) != 0) _exit(126);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        // The duplicates lack the close-on-exec flag set on the pipe, so output and errors survive
        // execvp while the original descriptors close.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    // The parent must drop its write end, or the reader would never see end of file.
    close(fds[1]);
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        child_pid = pid;
    }
    // Set before the thread starts: a very short run could store done first, and a later store of
    // 1 would hide it and leave the driver running forever.
    run_state.store(1);
    ++runs;
    try {
        reader = std::thread(reader_main, fds[0], pid);
    } catch (...) {
        // With no reader to drain or reap, this path does both jobs itself. SIGKILL cannot be
        // ignored, so the blocking wait that follows is not left to a child that declines to stop.
        kill_group(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(fds[0]);
        {
            std::lock_guard<std::mutex> lock(out_mutex);
            child_pid = 0;
        }
        run_state.store(0);
        report_failures();
        return 0;
    }
    reader_started = true;
    return 1;
}

// Cheap to call repeatedly, as it returns at once unless a run is done. The join comes before the
// lock because it waits for the reader thread to end completely.
void poll_autocompile() {
    if (!autocompile_setup_done || run_state.load() != 2) return;
    if (reader_started) {
        reader.join();
        reader_started = false;
    }
    bool seen;
    uint32_t failed_count, unparsed_now;
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        // Falls back to the raw tail when no whole line parsed, which finds a result that has
        // other text in front of it on the same line. The last marker wins, and at most 255
        // characters are taken if no newline follows.
        if (!result_seen) {
            const size_t at = tail.rfind("PSX_SHARD_RESULT");
            if (at != std::string::npos) {
                std::string l = tail.substr(at, std::min<size_t>(tail.find('\n', at) - at, 255));
                uint32_t a, b, c;
                if (parse_shard_result_line(l.c_str(), &a, &b, &c)) {
                    res_ok = a;
                    res_failed = b;
                    res_skipped = c;
                    result_seen = true;
                }
            }
        }
        seen = result_seen;
        failed_count = res_failed;
        unparsed_now = unparsed;
    }
    if (seen) failed_total += failed_count;
    run_state.store(0);
    overlay_rescan();
    ++rescans;
    // Success needs exit code 0, a result line, no failed shards and no unparsed lines together.
    // Exit 0 with ok=5 failed=1 therefore still backs off.
    if (last_exit.load() != 0 || !seen || failed_count != 0 || unparsed_now != 0) {
        report_failures();
    } else {
        consecutive = 0;
        retry_at = 0;
    }
}

// Asks the group to end, waits up to 3 seconds in 100 ms steps, then kills it. The result of a
// stopped run is dropped without a rescan or a change to the failure counters.
void stop_autocompile() {
    if (!autocompile_setup_done) return;
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        pid = child_pid;
    }
    if (pid > 0) {
        kill_group(pid, SIGTERM);
        for (int i = 0; i < 30 && run_state.load() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (run_state.load() == 1) kill_group(pid, SIGKILL);
    }
    if (reader_started) {
        reader.join();
        reader_started = false;
    }
    run_state.store(0);
}

void autocompile_reset() {
    // Must come first: stopping does nothing once the setup flag is cleared, and joining while
    // holding out_mutex would deadlock with a reader that needs it to finish.
    stop_autocompile();
    autocompile_command.clear();
    autocompile_workdir.clear();
    autocompile_setup_done = false;
    std::lock_guard<std::mutex> lock(out_mutex);
    child_pid = 0;
    last_exit.store(0);
    line_len = 0;
    line_overflow = false;
    unparsed = 0;
    res_ok = res_failed = res_skipped = 0;
    result_seen = false;
    runs = fails = rescans = consecutive = failed_total = 0;
    retry_at = 0;
    warning_printed = false;
    tail.clear();
}

namespace {
void escape_into(std::string& out, const std::string& in, size_t room) {
    for (unsigned char c : in) {
        if (out.size() + 8 > room) break;
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
    }
}
}  // namespace

size_t autocompile_status_json(char* buf, size_t size) {
    const char* warn = overlay_toolchain_message();
    std::string reason, out_tail;
    escape_into(reason, warn ? warn : "", 720);
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        // Takes the newest 900 bytes, but escaping can still reach the 2048 limit and cut the text
        // short at its end.
        if (autocompile_setup_done) escape_into(out_tail, tail.size() > 900 ? tail.substr(tail.size() - 900) : tail, 2048);
    }
    static const char* const states[3] = {"idle", "running", "done"};
    const int st = run_state.load();
    bool ok = false;
    const uint64_t now = mono_ms(&ok);
    // Reports the remaining wait, or 0 if none is pending, it has passed or the clock failed.
    const uint64_t retry = (retry_at != 0 && ok && retry_at > now) ? retry_at - now : 0;
    const int n = std::snprintf(
        buf, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":0,"
        "\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,\"publish_prepare_fail\":0,"
        "\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,\"publish_prepare_total_us\":0,"
        "\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,\"output_tail\":\"%s\"}",
        warn ? 1 : 0, reason.c_str(), autocompile_enabled(), states[st >= 0 && st < 3 ? st : 0], runs, fails,
        rescans, last_exit.load(), consecutive, static_cast<unsigned long long>(retry), res_ok, res_failed,
        res_skipped, failed_total, result_seen ? 1 : 0, out_tail.c_str());
    // Follows snprintf: the value is the length the full text needs, so a result of size or more
    // means the buffer holds a truncated document.
    return n > 0 ? static_cast<size_t>(n) : 0;
}
