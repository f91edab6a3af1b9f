/*
 * Decides whether this machine can build the product, by finding programs and then running them.
 * Two paths share the helpers: native_build_tools_present tries the system's tools one after
 * another, while toolchain_ready settles on a CMake, locates a pack through toolchain_dir, checks
 * its manifest version and compiles a tiny program with it. What they find goes into the one
 * BuildToolsState; native_tools_status and job_check_native_tools answer 0 until its project_root
 * is set. toolchain_ready keeps a toolchain_bin once found and does not search again.
 */
#include "launcher/model/build_tools.h"
#include "config/shared/file_kind.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "launcher/model/pipeline_paths.h"

extern char** environ;

using pipeline::env;
using pipeline::is_file;
using pipeline::is_folder;
using pipeline::join;
using pipeline::put;

namespace {

// Starts argv with its output discarded; the exit status, or -1.
int run_quiet(const std::vector<std::string>& argv, const std::vector<std::string>* extra_env = nullptr) {
    // posix_spawnp wants writable char pointers ending in null, so args and envs own copies of the
    // text and must outlive the call. Pointers into envs are taken after it has stopped growing,
    // because growth could move its strings.
    std::vector<char*> v;
    std::vector<std::string> args = argv;
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool replaced = false;
        // The comparison runs through the '=', so an extra "PATH=..." replaces PATH but not a
        // variable whose name merely begins that way. Dropping the inherited entry keeps one name
        // from appearing twice.
        if (extra_env != nullptr)
            for (const std::string& x : *extra_env)
                if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
        if (!replaced) envs.emplace_back(*e);
    }
    if (extra_env != nullptr) envs.insert(envs.end(), extra_env->begin(), extra_env->end());
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, v[0], &actions, nullptr, v.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int st = 0;
    // An interrupted wait is repeated so that the child is still collected. A child ended by a
    // signal has no exit status and yields -1, which the callers' comparison with 0 takes as
    // failure.
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool present(const char* name) { return find_tool_on_path(name, nullptr, 0); }

// The first of the names present on PATH, or "".
std::string first_present(std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (present(n)) return n;
    return {};
}

// A folder accepted as the toolchain: D/bin/cmake, or E/bin/cmake for the
// first entry E of D (in directory order) whose name does not start with ".".
bool accept_toolchain(const std::string& d) {
    if (!is_folder(d)) return false;
    if (is_file(join(d, "bin/cmake"))) {
        build_tools_state().toolchain_bin = join(d, "bin");
        return true;
    }
    DIR* dir = ::opendir(d.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string sub = join(d, e->d_name);
        if (is_folder(sub) && is_file(join(sub, "bin/cmake"))) {
            build_tools_state().toolchain_bin = join(sub, "bin");
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Splits at the dots and reads the digits at the start of each part; a part without them counts as
// 0 and what follows the digits is dropped. "v1.0.14-rc2" gives {1, 0, 14}, "1.x.3" gives {1, 0,
// 3} and an empty string gives an empty list.
std::vector<unsigned long> version_numbers(std::string v) {
    if (v.size() > 1 && (v[0] == 'v' || v[0] == 'V') && std::isdigit(static_cast<unsigned char>(v[1]))) v.erase(0, 1);
    std::vector<unsigned long> out;
    size_t i = 0;
    while (i < v.size()) {
        size_t j = i;
        while (j < v.size() && std::isdigit(static_cast<unsigned char>(v[j]))) ++j;
        out.push_back(j > i ? std::strtoul(v.substr(i, j - i).c_str(), nullptr, 10) : 0);
        i = v.find('.', j);
        if (i == std::string::npos) break;
        ++i;
    }
    return out;
}

// The "version" member of the manifest (read as text: the value after the
// member name up to the next double quote).
std::string manifest_version(const std::string& root) {
    // A manifest that cannot be opened reads as empty text and gives "". Only its first 4095 bytes
    // are searched, and a value that is empty or longer than 63 characters gives "" as well.
    std::ifstream f;
    open_input_stream(f, join(root, "tolvane-toolchain.json"));
    std::string text(4095, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(f.gcount()));
    size_t at = text.find("\"version\"");
    if (at == std::string::npos) return {};
    at = text.find('"', at + 9);
    if (at == std::string::npos) return {};
    const size_t end = text.find('"', at + 1);
    if (end == std::string::npos || end == at + 1 || end - at - 1 > 63) return {};
    return text.substr(at + 1, end - at - 1);
}

}  // namespace

BuildToolsState& build_tools_state() {
    static BuildToolsState state;
    return state;
}

bool find_tool_on_path(const char* name, char* out, size_t size) {
    if (name == nullptr || name[0] == 0) return false;
    bool found = false;
    if (std::strchr(name, '/') != nullptr) {
        found = is_file(name) && ::access(name, X_OK) == 0;
    } else {
        const std::string path = env("PATH");
        size_t start = 0;
        // An empty entry stands for the working directory. The <= lets the last entry be empty
        // too: "/bin:" has size 5, so the loop runs once more with start at 5, and an empty PATH
        // is treated as one empty entry.
        while (!found && start <= path.size()) {
            size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            const std::string dir = end > start ? path.substr(start, end - start) : ".";
            const std::string candidate = join(dir, name);
            found = is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0;
            start = end + 1;
        }
    }
    if (found) put(out, size, name);
    return found;
}

bool tool_works(const std::string& program) { return run_quiet({program, "--version"}) == 0; }

// Stops at the first tool that is absent or does not run. python is considered only when python3
// is not on PATH, and the compilers follow the same kind of preference. cmake is recorded before
// the other tools are tried, so it can be set even when the answer is false.
bool native_build_tools_present() {
    BuildToolsState& s = build_tools_state();
    if (!present("cmake") || !tool_works("cmake")) return false;
    s.cmake = "cmake";
    const std::string python = first_present({"python3", "python"});
    if (python.empty() || !tool_works(python)) return false;
    if (!present("ninja") || !tool_works("ninja")) return false;
    const std::string cc = first_present({"cc", "gcc", "clang"});
    if (cc.empty() || !tool_works(cc)) return false;
    const std::string cxx = first_present({"c++", "g++", "clang++"});
    return !cxx.empty() && tool_works(cxx);
}

int native_tools_status() {
    BuildToolsState& s = build_tools_state();
    if (s.project_root.empty()) return 0;
    s.note.clear();
    return native_build_tools_present() ? 1 : 0;
}

int job_check_native_tools(int, const char*, char* error, size_t error_size, ProgressFn progress, void* user) {
    if (build_tools_state().project_root.empty()) {
        put(error, error_size, "Project root is not available.");
        return 0;
    }
    if (progress != nullptr) progress(user, "Checking native build tools\xE2\x80\xA6", 0.02f);
    if (native_build_tools_present()) return 1;
    put(error, error_size, kNativeToolsMissing);
    return 0;
}

int toolchain_update_query(char* text, size_t text_size, char* second, size_t second_size) {
    put(text, text_size, "");
    put(second, second_size, "");
    return 0;
}

const char* toolchain_status() {
    const std::string& note = build_tools_state().note;
    return note.empty() ? nullptr : note.c_str();
}

bool toolchain_version_at_least(const std::string& version, const std::string& minimum) {
    const std::vector<unsigned long> v = version_numbers(version), m = version_numbers(minimum);
    for (size_t i = 0; i < m.size(); ++i) {
        if (i >= v.size()) return false;
        if (v[i] != m[i]) return v[i] > m[i];
    }
    return true;
}

// Stops at the first source that holds a cmake: the folder the code generator reported, the
// environment variables, the project's own toolchain folder, then the shared caches. A success
// leaves its bin folder in toolchain_bin; a failure leaves that field as it was.
bool toolchain_dir() {
    BuildToolsState& s = build_tools_state();
    const std::string reported = codegen_reported_toolchain_bin();
    if (is_folder(reported) && is_file(join(reported, "cmake"))) {
        s.toolchain_bin = reported;
        return true;
    }
    for (const char* var : {"TOLVANE_TOOLCHAIN_DIR", "KESTRELIX_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "ZYQ_TOOLCHAIN_DIR"}) {
        const std::string v = env(var);
        if (!v.empty() && accept_toolchain(v)) return true;
    }
    if (!s.project_root.empty()) {
        const std::string pointer = join(s.project_root, "toolchain/.kestrelix-bin");
        if (is_file(pointer)) {
            std::string bin;
            pipeline::first_line(pointer, 1399, bin);
            // The pointer file only vouches for the project's pack: its first line has to name a
            // folder with cmake in it, yet the folder recorded is the one accept_toolchain finds
            // under {root}/toolchain.
            if (is_folder(bin) && is_file(join(bin, "cmake")) && accept_toolchain(join(s.project_root, "toolchain")))
                return true;
        }
    }
    std::vector<std::string> candidates;
    auto add = [&](const char* var, const char* tail) {
        const std::string v = env(var);
        if (v.empty()) return;
        const std::string c = tail[0] != 0 ? join(v, tail) : v;
        if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(c);
    };
    add("TOLVANE_TOOLCHAIN_CACHE", "");
    add("TOLVANE_DATA_HOME", "toolchains/cmake-clang-v1");
    add("XDG_DATA_HOME", "tolvane/toolchains/cmake-clang-v1");
    add("XDG_DATA_HOME", "kestrelix/toolchains/cmake-clang-v1");
    add("HOME", ".local/share/tolvane/toolchains/cmake-clang-v1");
    add("HOME", ".local/share/kestrelix/toolchains/cmake-clang-v1");
    // The candidate folder itself comes last, because accept_toolchain would take the first
    // fitting subfolder in directory order and so could pass over latest.
    for (const std::string& c : candidates)
        for (const std::string& d : {join(c, "latest"), join(c, "offline"), c})
            if (accept_toolchain(d)) return true;
    return false;
}

bool toolchain_ready() {
    BuildToolsState& s = build_tools_state();
    const std::string cmake_env = env("CMAKE");
    std::string cmake = is_file(cmake_env) ? cmake_env : (present("cmake") ? "cmake" : "");
    if (cmake.empty() || !tool_works(cmake)) return false;
    s.cmake = cmake;
    if (s.toolchain_bin.empty() && !toolchain_dir()) return false;
    const std::string bin = s.toolchain_bin;
    const std::string root = pipeline::parent(bin);
    std::string minimum = env("TOLVANE_TOOLCHAIN_MIN_VERSION");
    if (minimum.empty()) minimum = kDefaultToolchainMinVersion;
    std::string lower = minimum;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A minimum of "0", "off" or "none", in any letter case, turns the version check off, so a
    // pack without a manifest can pass. Otherwise a missing version fails just as an older one
    // does.
    if (lower != "0" && lower != "off" && lower != "none") {
        const std::string version = manifest_version(root);
        if (version.empty() || !toolchain_version_at_least(version, minimum)) return false;
    }
    const std::string clang = join(bin, "clang");
    if (!is_file(join(bin, "cmake")) || !tool_works(join(bin, "cmake")) || !is_file(clang) ||
        !is_file(join(bin, "ld.lld")) || !tool_works(clang))
        return false;
    const std::string src = "/tmp/kestrelix-tc-probe-" + std::to_string(::getpid()) + ".c";
    const std::string exe = "/tmp/kestrelix-tc-probe-" + std::to_string(::getpid());
    {
        std::ofstream f(src);
        if (!f) return false;
        f << "int main(void){return 0;}\n";
    }
    // Compiling and linking shows more than --version does, since the linker has to work too. The
    // pack's bin folder goes first in the child's PATH, ahead of system tools with the same names.
    // The source was closed, and so flushed, at the end of the block above.
    const std::vector<std::string> path = {"PATH=" + bin + ":" + env("PATH")};
    const bool ok = run_quiet({clang, "-fuse-ld=lld", src, "-o", exe}, &path) == 0;
    std::remove(src.c_str());
    std::remove(exe.c_str());
    return ok;
}
