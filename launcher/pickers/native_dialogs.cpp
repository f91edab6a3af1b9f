/*
 * Runs zenity or kdialog as a child process and reads the chosen path from its output. The open,
 * save and folder calls meet in run_dialog, which picks the program; run_zenity or run_kdialog
 * builds its arguments, and run_picker_child spawns it, drains its pipes and turns its exit status
 * into 1, 0 or -1. Only -1 lets another program be tried, so a cancel is final. Open requests with
 * patterns get a further check of the extension, because a dialog's filter does not bind what the
 * player picks.
 */
#include "launcher/pickers/native_dialogs.h"

#include <SDL.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/sdl/message_box.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// SDL shows the box from a child process; it dies with the launcher.
void sdl_warning_box(const char* title, const char* text) {
    show_bound_message_box(SDL_MESSAGEBOX_WARNING, title, text);
}

// Each entry ends in "=", so a prefix compare matches the whole variable name and nothing longer:
// "GTK_PATH=" leaves "GTK_PATH_X=1" alone.
const char* const kStrippedPrefixes[] = {
    "LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT=", "GTK_PATH=", "GTK_EXE_PREFIX=", "GTK_DATA_PREFIX=",
    "GTK_IM_MODULE_FILE=", "GDK_PIXBUF_MODULE_FILE=", "GDK_PIXBUF_MODULEDIR=", "GIO_MODULE_DIR=",
    "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=", "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=",
    "QT_PLUGIN_PATH=", "QML2_IMPORT_PATH=", "QML_IMPORT_PATH=", "FONTCONFIG_FILE=", "FONTCONFIG_PATH=",
    "PYTHONHOME=", "PYTHONPATH=", "PERLLIB=", "PERL5LIB=", "APPDIR=", "APPIMAGE=", "ARGV0=", "OWD=",
    "VESPER_HOST_LD_LIBRARY_PATH=",
};

void report_failure(const char* program, const char* phrase, const char* detail) {
    const bool has_detail = detail != nullptr && *detail != 0;
    std::fprintf(stderr, "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n", program,
                 phrase != nullptr ? phrase : "is unusable", has_detail ? " \xe2\x80\x94 " : "",
                 has_detail ? detail : "");
    std::fflush(stderr);
}

// Tries the needle at each position of hay, ignoring case; an empty hay is never a match.
bool contains_nocase(const char* hay, const char* needle) {
    const size_t n = std::strlen(needle);
    for (const char* p = hay; *p != 0; p++)
        if (strncasecmp(p, needle, n) == 0) return true;
    return false;
}

bool has_patterns(const char* const* patterns, int count) { return patterns != nullptr && count > 0; }

// The non-empty patterns joined with blanks; "*" when there are none.
void pattern_text(const char* const* patterns, int count, char* out, size_t size) {
    out[0] = 0;
    size_t used = 0;
    if (has_patterns(patterns, count)) {
        for (int i = 0; i < count; i++) {
            const char* p = patterns[i];
            if (p == nullptr || *p == 0) continue;
            // The blank before every pattern but the first is counted here, and the test below
            // adds the closing zero. A pattern that does not fit ends the list whole instead of
            // being cut into a different one. "*.cue" and "*.bin" give "*.cue *.bin", 11
            // characters.
            const size_t len = std::strlen(p) + (used > 0 ? 1 : 0);
            if (used + len + 1 > size) break;
            if (used > 0) out[used++] = ' ';
            std::memcpy(out + used, p, std::strlen(p));
            used += std::strlen(p);
            out[used] = 0;
        }
    }
    if (used == 0) std::snprintf(out, size, "*");
}

const char* or_default(const char* title, const char* fallback) {
    return title != nullptr && *title != 0 ? title : fallback;
}

enum class Kind { open, save, folder };

int run_zenity(Kind kind, const char* title, const char* const* patterns, int count, const char* label,
               const char* start, char* out, size_t size) {
    char title_arg[640], filter[768], pats[256], filename[4200];
    // argv holds pointers into the arrays above, so they must stay alive until run_picker_child
    // returns.
    std::vector<const char*> argv{"zenity", "--file-selection"};
    if (kind == Kind::folder) {
        std::snprintf(title_arg, sizeof title_arg, "--title=%s", or_default(title, "Select folder"));
        // The closing slash makes zenity open inside the folder; without it the last name would be
        // taken as an item in the parent.
        std::snprintf(filename, sizeof filename, "--filename=%s/", start != nullptr && *start != 0 ? start : ".");
        argv.insert(argv.end(), {"--directory", title_arg, filename});
    } else {
        if (kind == Kind::save) argv.insert(argv.end(), {"--save", "--confirm-overwrite"});
        std::snprintf(title_arg, sizeof title_arg, "--title=%s",
                      or_default(title, kind == Kind::save ? "Save file" : "Select file"));
        pattern_text(patterns, count, pats, sizeof pats);
        // zenity wants the label before the bar and the patterns after it; kdialog's filter below
        // has them the other way round.
        if (label != nullptr && *label != 0) std::snprintf(filter, sizeof filter, "--file-filter=%s | %s", label, pats);
        else std::snprintf(filter, sizeof filter, "--file-filter=%s", pats);
        argv.insert(argv.end(), {title_arg, filter});
        if (!has_patterns(patterns, count)) argv.push_back("--file-filter=All files | *");
    }
    argv.push_back(nullptr);
    return run_picker_child(argv.data(), out, size);
}

// Builds the same request in kdialog's form: the start folder and the filter are positional and
// must follow the mode option directly. Open and save start in the working directory.
int run_kdialog(Kind kind, const char* title, const char* const* patterns, int count, const char* label,
                const char* start, char* out, size_t size) {
    char title_arg[512], filter[768], pats[256], folder[4096];
    std::vector<const char*> argv{"kdialog"};
    if (kind == Kind::folder) {
        std::snprintf(folder, sizeof folder, "%s", start != nullptr && *start != 0 ? start : ".");
        std::snprintf(title_arg, sizeof title_arg, "%s", or_default(title, "Select folder"));
        argv.insert(argv.end(), {"--getexistingdirectory", folder, "--title", title_arg});
    } else {
        pattern_text(patterns, count, pats, sizeof pats);
        if (label != nullptr && *label != 0) std::snprintf(filter, sizeof filter, "%s | %s", pats, label);
        else std::snprintf(filter, sizeof filter, "%s", pats);
        std::snprintf(title_arg, sizeof title_arg, "%s",
                      or_default(title, kind == Kind::save ? "Save file" : "Select file"));
        argv.insert(argv.end(), {kind == Kind::save ? "--getsavefilename" : "--getopenfilename", ".", filter,
                                 "--title", title_arg});
    }
    argv.push_back(nullptr);
    return run_picker_child(argv.data(), out, size);
}

// Tries kdialog first on desktops that prefer it, then zenity, then kdialog on the other desktops.
// A result of 0 returns at once, or a player who cancelled one dialog would be shown a second.
// With neither program installed the answer is -1.
int run_dialog(Kind kind, const char* title, const char* const* patterns, int count, const char* label,
               const char* start, char* out, size_t size) {
    if (out != nullptr && size > 0) out[0] = 0;
    const bool k = find_in_path("kdialog"), z = find_in_path("zenity"), p = desktop_prefers_kdialog();
    if (k && p) {
        const int r = run_kdialog(kind, title, patterns, count, label, start, out, size);
        if (r >= 0) return r;
    }
    if (z) {
        const int r = run_zenity(kind, title, patterns, count, label, start, out, size);
        if (r >= 0) return r;
    }
    if (k && !p) {
        const int r = run_kdialog(kind, title, patterns, count, label, start, out, size);
        if (r >= 0) return r;
    }
    return -1;
}

}  // namespace

// A pointer, so the refusal in native_open_file_filtered can be observed without a real box on
// screen.
void (*picker_warning_box)(const char* title, const char* text) = sdl_warning_box;

bool find_in_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || program == nullptr || *program == 0) return false;
    // strtok_r writes zeros into the text it splits, and getenv returns the live environment, so
    // the split works on a copy.
    char copy[4096];
    std::snprintf(copy, sizeof copy, "%s", path);
    char* save = nullptr;
    for (char* dir = strtok_r(copy, ":", &save); dir != nullptr; dir = strtok_r(nullptr, ":", &save)) {
        char candidate[512];
        const int n = std::snprintf(candidate, sizeof candidate, "%s/%s", dir, program);
        // A candidate that did not fit in 512 bytes was cut and would name some other file, so
        // that folder is passed over.
        if (n < 1 || n > 511) continue;
        if (access(candidate, X_OK) == 0) return true;
    }
    return false;
}

bool native_picker_available() { return find_in_path("zenity") || find_in_path("kdialog"); }

bool desktop_prefers_kdialog() {
    const char* d = std::getenv("XDG_SESSION_DESKTOP");
    // XDG_CURRENT_DESKTOP is read only when the session variable is unset or empty. Its value can
    // be a colon-separated list, which is why the names below are searched for inside the text.
    if (d == nullptr || *d == 0) d = std::getenv("XDG_CURRENT_DESKTOP");
    if (d == nullptr || *d == 0) return false;
    return contains_nocase(d, "KDE") || contains_nocase(d, "plasma") || contains_nocase(d, "LXQt");
}

std::vector<std::string> picker_child_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; e++) {
        bool drop = false;
        for (const char* prefix : kStrippedPrefixes)
            if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) {
                drop = true;
                break;
            }
        if (!drop) env.emplace_back(*e);
    }
    // Added after the filter loop, which drops every inherited LD_LIBRARY_PATH. The child thus
    // gets the host's library path when one was handed over, and otherwise none.
    const char* host_lib = std::getenv("VESPER_HOST_LD_LIBRARY_PATH");
    if (host_lib != nullptr && *host_lib != 0) env.push_back(std::string("LD_LIBRARY_PATH=") + host_lib);
    return env;
}

// Spawns the program with its output and error text on two pipes, reads both to the end, reaps the
// child and then judges the exit status. It blocks until the dialog closes. Each -1 is reported on
// standard error first; a cancel is silent. Since out is emptied at the start, every return but 1
// leaves it empty.
int run_picker_child(const char* const* argv, char* out, size_t size) {
    if (out != nullptr && size > 0) out[0] = 0;
    const char* name = argv != nullptr && argv[0] != nullptr ? argv[0] : "(picker)";
    if (argv == nullptr || argv[0] == nullptr) {
        report_failure(name, "could not be started", "no program");
        return -1;
    }
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0) {
        report_failure(name, "could not be piped", std::strerror(errno));
        return -1;
    }
    if (pipe(err_pipe) != 0) {
        // Saved because the two closes may change errno before the report reads it.
        const int e = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        report_failure(name, "could not be piped", std::strerror(e));
        return -1;
    }
    auto close_all = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    };
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close_all();
        report_failure(name, "could not be prepared", nullptr);
        return -1;
    }
    // Actions run in the order they are added: the write ends are first copied to 1 and 2, then
    // the four original descriptors are closed. Closing first would leave dup2 nothing to copy.
    if (posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2) != 0 ||
        posix_spawn_file_actions_addclose(&actions, out_pipe[0]) != 0 ||
        posix_spawn_file_actions_addclose(&actions, out_pipe[1]) != 0 ||
        posix_spawn_file_actions_addclose(&actions, err_pipe[0]) != 0 ||
        posix_spawn_file_actions_addclose(&actions, err_pipe[1]) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        close_all();
        report_failure(name, "could not be prepared", nullptr);
        return -1;
    }
    // envp points into the strings of env_strings, so both must stay unchanged until the spawn has
    // returned.
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    char** child_env = environ;
    try {
        env_strings = picker_child_environment();
        for (std::string& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        child_env = envp.data();
    } catch (const std::bad_alloc&) {
        child_env = environ;  // the launcher's own environment then
    }
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, hence
    // strerror(spawned) below.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), child_env);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close_all();
        report_failure(name, "could not be started", std::strerror(spawned));
        return -1;
    }
    // The launcher must give up its own write ends. While it held them, the reads would never see
    // end of file and the loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    std::string out_text, err_text;
    bool out_overflow = false;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other once that was full. A finished pipe is set to -1, which poll ignores, and the
    // loop ends when both are.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A hang-up is read as well, since bytes may still be waiting; the read that returns 0
            // then closes the pipe.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char chunk[1024];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                std::string& keep = i == 0 ? out_text : err_text;
                const size_t cap = i == 0 ? 4095 : 511;
                // Reading goes on past the cap, with the surplus dropped, so the child can still
                // write and exit. With 4000 bytes kept and 1024 read, room is 95; those are kept
                // and out_overflow is set.
                const size_t room = cap - std::min(cap, keep.size());
                keep.append(chunk, std::min(room, static_cast<size_t>(n)));
                if (i == 0 && static_cast<size_t>(n) > room) out_overflow = true;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    // Descriptors are still open here only if poll failed.
    for (const pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);

    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait, so it is repeated; giving up early would leave the child
    // unreaped and its status unknown.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        report_failure(name, "could not be waited on", std::strerror(errno));
        return -1;
    }
    while (!err_text.empty() && std::strchr(" \t\r\n", err_text.back()) != nullptr) err_text.pop_back();

    char phrase[64];
    if (WIFSIGNALED(status)) {
        std::snprintf(phrase, sizeof phrase, "was killed by signal %d", WTERMSIG(status));
    } else if (!WIFEXITED(status)) {
        std::snprintf(phrase, sizeof phrase, "was killed by signal %d", 0);
    } else if (WEXITSTATUS(status) == 1) {
        // Both programs exit with 1 when the player cancels, so this is an answer and not a
        // failure.
        return 0;
    } else if (WEXITSTATUS(status) != 0) {
        std::snprintf(phrase, sizeof phrase, "exited %d", WEXITSTATUS(status));
    } else {
        const size_t end = out_text.find_first_of("\r\n");
        const bool line_ended = end != std::string::npos;
        // Only the first line counts. Once it has ended, overflow further on does not matter;
        // without a line end, overflow means the path itself was cut. A 512-byte buffer takes a
        // path of up to 511 bytes.
        const std::string path = out_text.substr(0, line_ended ? end : out_text.size());
        if (!path.empty()) {
            // A path that does not fit whole is no answer: a shortened one
            // names some other file.
            if (path.size() + 1 > size || (!line_ended && out_overflow) || out == nullptr) {
                std::snprintf(phrase, sizeof phrase, "printed a path longer than %zu bytes",
                              size > 0 ? size - 1 : 0);
                report_failure(name, phrase, err_text.c_str());
                return -1;
            }
            std::memcpy(out, path.c_str(), path.size() + 1);
            return 1;
        }
        // Success without a path cannot be told to the caller as a choice or a cancel, so it
        // becomes -1 and the next program or browser gets its turn.
        std::snprintf(phrase, sizeof phrase, "exited 0 without printing a path");
    }
    report_failure(name, phrase, err_text.c_str());
    return -1;
}

int zenity_kdialog_open_file(const char* title, const char* const* patterns, int pattern_count,
                             const char* filter_label, char* out, size_t size) {
    return run_dialog(Kind::open, title, patterns, pattern_count, filter_label, nullptr, out, size);
}

// Compares the text from the last dot of the file name with the pattern after its "*", ignoring
// case: "/g/Disc.CUE" passes "*.cue" as ".CUE" against ".cue". The folder part is cut off first,
// so a dot in "/a.cue/disc" is no extension. An empty or null list accepts nothing, which is why
// the caller skips the check without patterns.
bool native_filter_accepts(const char* path, const char* const* patterns, int pattern_count) {
    if (path == nullptr || *path == 0) return false;
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    const char* ext = std::strrchr(base, '.');
    for (int i = 0; patterns != nullptr && i < pattern_count; i++) {
        const char* p = patterns[i];
        if (p == nullptr) continue;
        if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
        if (p[0] == '*' && p[1] == '.' && p[2] != 0 && ext != nullptr && strcasecmp(ext, p + 1) == 0) return true;
    }
    return false;
}

int native_open_file_filtered(const char* title, const char* const* patterns, int pattern_count,
                              const char* filter_label, char* out, size_t size) {
    const int r = zenity_kdialog_open_file(title, patterns, pattern_count, filter_label, out, size);
    if (r != 1 || !has_patterns(patterns, pattern_count)) return r;
    if (native_filter_accepts(out, patterns, pattern_count)) return 1;
    picker_warning_box(or_default(title, "Select file"),
                       "That file type is not allowed for this picker.\nPlease choose a file matching the filter "
                       "(for PlayStation discs, select the .cue sheet).");
    // The buffer still holds the refused path. Answering 0 makes the refusal a cancel, where -1
    // would send the caller on to another browser.
    out[0] = 0;
    return 0;
}

int native_save_file(const char* title, const char* const* patterns, int pattern_count, const char* filter_label,
                     char* out, size_t size) {
    return run_dialog(Kind::save, title, patterns, pattern_count, filter_label, nullptr, out, size);
}

int native_select_folder(const char* title, const char* start_folder, char* out, size_t size) {
    return run_dialog(Kind::folder, title, nullptr, 0, nullptr, start_folder, out, size);
}

// The boolean forms fold a cancel and an unusable dialog into the same false; callers that need a
// fallback must use the int forms.
bool native_open_game_file(char* out, size_t size) {
    return zenity_kdialog_open_file("Select game file", nullptr, 0, nullptr, out, size) == 1;
}
bool native_open_filtered(const char* title, const char* const* patterns, int pattern_count,
                          const char* filter_label, char* out, size_t size) {
    return native_open_file_filtered(title, patterns, pattern_count, filter_label, out, size) == 1;
}
bool native_save(const char* title, const char* const* patterns, int pattern_count, const char* filter_label,
                 char* out, size_t size) {
    return native_save_file(title, patterns, pattern_count, filter_label, out, size) == 1;
}
bool native_folder(const char* title, char* out, size_t size) {
    return native_select_folder(title, nullptr, out, size) == 1;
}

// Opens a real dialog when zenity or kdialog is found, and waits for the player to close it. With
// neither, it prints result -1 and a fallback of "yes" without opening anything. Unset, empty, "0"
// and "false" leave the test off.
bool picker_selftest() {
    const char* v = std::getenv("VESPER_UI_PICKER_SELFTEST");
    if (v == nullptr || *v == 0 || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return false;
    if (find_in_path("zenity")) {
        std::printf("[picker-selftest] native_available=%d\n", 1);
    } else {
        const bool k = find_in_path("kdialog");
        std::printf("[picker-selftest] native_available=%d\n", k ? 1 : 0);
        if (!k) {
            std::printf("[picker-selftest] result=%d path=[%s]\n", -1, "");
            std::printf("[picker-selftest] builtin_fallback=%s\n", "yes");
            std::fflush(stdout);
            return true;
        }
    }
    static char path[4096];
    const int r = zenity_kdialog_open_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", r, path);
    // Only -1 counts as needing the fallback; a cancel, 0, prints "no".
    std::printf("[picker-selftest] builtin_fallback=%s\n", r == -1 ? "yes" : "no");
    std::fflush(stdout);
    return true;
}
