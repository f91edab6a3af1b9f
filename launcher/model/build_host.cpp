/*
 * Finds the project this launcher can rebuild and offers its generate and rebuild jobs to the
 * launcher. setup_host_configure drives the rest: it installs a host config, then finds the
 * project root, the command line tool, the config file, Python, the disc set and the build folder,
 * and at the end decides whether set-up is required. The results live in one BuildPipelineState,
 * with the root copied into BuildToolsState. The order matters, because the config supplies the
 * names the searches look for and later paths are joined onto the root.
 */
#include "launcher/model/build_host.h"
#include "config/shared/file_kind.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "launcher/model/build_jobs.h"
#include "launcher/model/build_tools.h"
#include "launcher/model/pipeline_paths.h"

using pipeline::env;
using pipeline::first_line;
using pipeline::is_file;
using pipeline::is_folder;
using pipeline::join;
using pipeline::store;

namespace {

// kestrelix-game builds itself: the project is this repository (game.toml
// at its root beside kestrelix/kestrelix_cli.py), the product is the
// program's own target, and the game dispatch source takes the name the
// generator is told with --gen-marker.
const CodegenHostConfig kLinked = {
    "kestrelix",
    "KESTRELIX_PROJECT_ROOT",
    "KESTRELIX_BUILD_DIR",
    "KESTRELIX_FORCE_SETUP",
    "kestrelix/kestrelix_cli.py",
    "game.toml",
    "game.toml",
    "generated/kestrelix_game_dispatch.c",
    "build",
    "kestrelix-game",
    "kestrelix-game",
    nullptr,
    nullptr,
};

// Null and "" both mean not configured and give the fallback.
const char* field(const char* value, const char* fallback) {
    return value != nullptr && value[0] != 0 ? value : fallback;
}

// Null until use_codegen_host_config has accepted a config, which is why the accessors below test
// it before reading a field.
const CodegenHostConfig* current() { return build_pipeline().config; }

const char* cfg_project_root_env() {
    return field(current() ? current()->project_root_env : nullptr, "KESTRELIX_PROJECT_ROOT");
}
const char* cfg_build_dir_env() {
    return field(current() ? current()->build_dir_env : nullptr, "KESTRELIX_BUILD_DIR");
}
const char* cfg_force_setup_env() {
    return field(current() ? current()->force_setup_env : nullptr, "KESTRELIX_FORCE_SETUP");
}
const char* cfg_codegen_cli() {
    return field(current() ? current()->codegen_cli : nullptr, "kestrelix/kestrelix_cli.py");
}
const char* cfg_root_marker() { return field(current() ? current()->root_marker : nullptr, "game.toml"); }
const char* cfg_config_file() { return field(current() ? current()->config_file : nullptr, "game.toml"); }

// Keeps the two copies of the root equal: the tools' copy changes only once the path has fitted
// the pipeline's buffer.
bool set_root(const std::string& dir) {
    BuildPipelineState& s = build_pipeline();
    if (!store(s.project_root, sizeof s.project_root, dir)) return false;
    build_tools_state().project_root = dir;
    return true;
}

// A line of the file holding `needle` (lines read in pieces of up to 4096
// bytes).
bool file_has_line_with(const std::string& path, const std::string& needle) {
    std::FILE* f = fopen_input_file(path.c_str(), "r");
    if (f == nullptr) return false;
    char buf[4096];
    bool found = false;
    while (!found && std::fgets(buf, sizeof buf, f) != nullptr) found = std::strstr(buf, needle.c_str()) != nullptr;
    std::fclose(f);
    return found;
}

// For OpenBIOS this needs OpenBIOS_full.c, and the text OpenBIOS_psx_bios_backend inside
// OpenBIOS_dispatch.c. A dispatch file without that text does not count.
bool backend_present(const std::string& root, const std::string& name) {
    const std::string dir = join(root, "kestrelix/generated");
    return is_file(join(dir, name + "_full.c")) &&
           file_has_line_with(join(dir, name + "_dispatch.c"), name + "_psx_bios_backend");
}

// Just the first character decides: unset, "" and "0" are off, while "1" and "yes" are on.
bool force_setup() {
    const std::string v = env(cfg_force_setup_env());
    return !v.empty() && v[0] != '0';
}

// An empty string is handled too, since its zero byte is no letter and the second byte is then not
// read.
bool drive_path(const char* p) {
    return std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

}  // namespace

const CodegenHostConfig* linked_codegen_host_config() { return &kLinked; }

bool codegen_setup_forced() { return force_setup(); }

// These two fields have no fallback, and the product's path and its name file are formed from
// them. The other fields may stay null.
bool codegen_host_config_linked(const CodegenHostConfig* config) {
    return config != nullptr && config->build_target != nullptr && config->build_target[0] != 0 &&
           config->exe_basename != nullptr && config->exe_basename[0] != 0;
}

// Static storage matters here: the launcher's host record keeps pointers to the disc entries and
// the diagnosis text in this object after set-up has returned.
BuildPipelineState& build_pipeline() {
    static BuildPipelineState state{};
    return state;
}

// Keeps the pointer itself, so the config must outlive its use here. A config that is refused
// leaves the earlier one in place.
bool use_codegen_host_config(const CodegenHostConfig* config) {
    if (!codegen_host_config_linked(config)) return false;
    BuildPipelineState& s = build_pipeline();
    s.config = config;
    pipeline::put(s.display_name, sizeof s.display_name, field(config->display_name, "Game"));
    pipeline::put(s.build_target, sizeof s.build_target, config->build_target);
    pipeline::put(s.exe_basename, sizeof s.exe_basename, config->exe_basename);
    return true;
}

const char* codegen_game_dispatch() {
    return field(current() ? current()->game_dispatch : nullptr, "generated/game_dispatch.c");
}

// The configured location is tried before the default one. The length limit matches the 1100-byte
// buffer is_project_root passes in.
bool find_codegen_cli(const char* dir, char* out, size_t size) {
    if (dir == nullptr) return false;
    for (const std::string& candidate : {join(dir, cfg_codegen_cli()), join(dir, "kestrelix/kestrelix_cli.py")})
        if (candidate.size() < 1100 && is_file(candidate) && store(out, size, candidate)) return true;
    return false;
}

// Marker and tool must both be there; a folder with just a game.toml is not a project that can be
// rebuilt.
bool is_project_root(const char* dir) {
    if (dir == nullptr || dir[0] == 0 || !is_file(join(dir, cfg_root_marker()))) return false;
    char cli[1100];
    return find_codegen_cli(dir, cli, sizeof cli);
}

// Tries the start folder and up to nine ancestors, stopping early at the root, whose parent is
// itself. A hit is stored as the project root as well as reported.
bool find_project_root_upward(const char* start) {
    if (start == nullptr || start[0] == 0) return false;
    std::string dir = start;
    for (int i = 0; i < 10; ++i) {
        if (is_project_root(dir.c_str()) && set_root(dir)) return true;
        const std::string up = pipeline::parent(dir);
        if (up == dir) break;
        dir = up;
    }
    return false;
}

// Covers a program started from a release folder whose sources lie beside it. From
// /w/releases/v5/bin the first step finds nothing; the second, at /w/releases/v5, sees that its
// parent is named releases and tries /w/src/current.
bool find_release_project_root(const char* start) {
    if (start == nullptr || start[0] == 0) return false;
    std::string dir = start;
    for (int i = 0; i < 8; ++i) {
        const std::string up = pipeline::parent(dir);
        std::string candidate;
        if (pipeline::last_component(dir) == "releases") candidate = join(up, "src/current");
        else if (pipeline::last_component(up) == "releases") candidate = join(pipeline::parent(up), "src/current");
        if (!candidate.empty() && is_project_root(candidate.c_str()) && set_root(candidate)) return true;
        if (up == dir) break;
        dir = up;
    }
    return false;
}

// Inside an AppImage, /proc/self/exe leads into the temporary mount, so the APPIMAGE variable,
// which names the file the user started, goes first.
bool running_executable_path(char* out, size_t size) {
    const std::string appimage = env("APPIMAGE");
    if (is_file(appimage)) return store(out, size, appimage);
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = 0;
    return store(out, size, buf);
}

bool running_executable_dir(char* out, size_t size) {
    char path[PATH_MAX];
    if (!running_executable_path(path, sizeof path)) return false;
    return store(out, size, pipeline::parent(path));
}

// Searches from the environment variable, then the current folder, then the executable's folder.
// Both copies of the root are cleared first, so a failed search does not leave an earlier project
// in place.
bool resolve_project_root() {
    BuildPipelineState& s = build_pipeline();
    s.project_root[0] = 0;
    build_tools_state().project_root.clear();
    const std::string from_env = env(cfg_project_root_env());
    // The variable must name the root itself; its ancestors are not searched, and an unsuitable
    // value is passed over without a message.
    if (is_project_root(from_env.c_str()) && set_root(from_env)) return true;
    char cwd[1024];
    if (::getcwd(cwd, sizeof cwd) != nullptr && cwd[0] != 0 &&
        (find_project_root_upward(cwd) || find_release_project_root(cwd)))
        return true;
    char exe_dir[1100];
    return running_executable_dir(exe_dir, sizeof exe_dir) &&
           (find_project_root_upward(exe_dir) || find_release_project_root(exe_dir));
}

// The variables must hold the path of an existing file. Otherwise the bare name found on PATH is
// stored, not its full path.
bool select_python() {
    BuildPipelineState& s = build_pipeline();
    for (const char* var : {"TOLVANE_PYTHON", "PYTHON"}) {
        const std::string v = env(var);
        if (is_file(v) && store(s.python, sizeof s.python, v)) return true;
    }
    for (const char* name : {"python3", "python"})
        if (find_tool_on_path(name, nullptr, 0) && store(s.python, sizeof s.python, name)) return true;
    return false;
}

// The environment variable is taken as it stands, without a check that the folder exists.
// Otherwise the first existing folder wins, the configured name ahead of the usual ones.
bool resolve_build_dir() {
    BuildPipelineState& s = build_pipeline();
    s.build_dir[0] = 0;
    s.product_exe_path[0] = 0;
    std::string build = env(cfg_build_dir_env());
    if (build.empty()) {
        const std::string root = s.project_root;
        const char* name = current() ? current()->build_dir_name : nullptr;
        for (const char* n : {field(name, "build"), "build-release", "build", "build-ci"})
            if (is_folder(join(root, n))) {
                build = join(root, n);
                break;
            }
        // No candidate exists yet, so this merely names the folder; nothing is created here.
        if (build.empty()) build = join(root, field(name, "build-release"));
    }
    if (!store(s.build_dir, sizeof s.build_dir, build)) return false;
    std::string exe = s.exe_basename;
    std::string named;
    // The build folder may hold a text file whose first line names the program, which then
    // replaces exe_basename. For the target kestrelix-game that file is
    // kestrelix_exe_name-kestrelix-game.txt.
    if (first_line(join(build, std::string("kestrelix_exe_name-") + s.build_target + ".txt"), 255, named) &&
        !named.empty())
        exe = named;
    // Both paths are set or neither: if the program's path does not fit, the build folder is
    // cleared as well.
    if (!store(s.product_exe_path, sizeof s.product_exe_path, join(build, exe))) {
        s.build_dir[0] = 0;
        return false;
    }
    return true;
}

// One complete backend of those listed is enough. Without a project root the answer is true, as
// nothing can be found.
bool bios_backends_missing() {
    const std::string root = build_pipeline().project_root;
    if (root.empty()) return true;
    // This project's own build translates the open BIOS from guest/bios
    // into every program, so it has no generated OpenBIOS source to keep.
    if (!root.empty() && is_file(join(root, "guest/bios/bios.cmake"))) return false;
    const std::string names = "OpenBIOS|SCPH1001";
    size_t start = 0;
    // Splits at the bars. The list has 17 characters: the first name is 0 to 8 and start becomes
    // 9; the second ends at 17 and start becomes 18, which ends the loop.
    while (start <= names.size()) {
        size_t end = names.find('|', start);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(start, end - start);
        if (!name.empty() && name.size() <= 511 && backend_present(root, name)) return false;
        start = end + 1;
    }
    return true;
}

namespace {

// {root}/game_dispatch is a regular file (a path that cannot be formed
// counts as missing).
bool dispatch_present() {
    const char* root = build_pipeline().project_root;
    const std::string path = join(root, codegen_game_dispatch());
    return root[0] != 0 && path.size() < 1100 && is_file(path);
}

}  // namespace

// Not a plain query: it installs the config and may search for the project root. False also comes
// back when the config is refused or no root is found, so it does not prove that the sources
// exist.
bool generated_sources_missing(const CodegenHostConfig* config) {
    if (!use_codegen_host_config(config)) return false;
    if (build_pipeline().project_root[0] == 0 && !resolve_project_root()) return false;
    return !dispatch_present() || bios_backends_missing();
}

// Names come in directory order, separated by commas. The text is "" when the folder cannot be
// opened or holds no match.
void list_dispatch_sources(char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = 0;
    const char* root = build_pipeline().project_root;
    DIR* dir = root[0] != 0 ? ::opendir(join(root, "generated").c_str()) : nullptr;
    if (dir == nullptr) return;
    std::string text;
    static const std::string suffix = "_dispatch.c";
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The suffix has 11 characters, so 12 asks for at least one before it and keeps the start
        // position of the comparison from going below zero.
        if (name.size() < 12 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const std::string next = text.empty() ? name : text + ", " + name;
        // Stops at the first name that would not fit with its terminating zero, so no name is cut
        // in the middle.
        if (next.size() >= size) break;
        text = next;
    }
    ::closedir(dir);
    pipeline::put(out, size, text);
}

// Explains why set-up is asked for again soon after a Generate, or returns null when there is
// nothing to explain. The text lives in the pipeline state and is overwritten by the next
// diagnosis.
const char* generate_loop_diagnosis() {
    BuildPipelineState& s = build_pipeline();
    const std::string root = s.project_root;
    std::string line;
    if (root.empty() || !first_line(join(root, ".kestrelix_last_generate"), 63, line) || line.empty()) return nullptr;
    errno = 0;
    char* end = nullptr;
    const long long when = std::strtoll(line.c_str(), &end, 10);
    // The whole line must be one positive number; an overflow, trailing characters or zero make
    // the marker count as absent.
    if (errno != 0 || end == line.c_str() || *end != 0 || when <= 0) return nullptr;
    const long long now = static_cast<long long>(std::time(nullptr));
    // Ages from 0 to 21600 seconds, six hours, count as recent. A time in the future, as after the
    // clock was set back, is ignored.
    if (when > now || now - when >= 21601) return nullptr;
    const bool dispatch = dispatch_present();
    const bool bios = !bios_backends_missing();
    if (dispatch && bios) return nullptr;
    char listed[512];
    list_dispatch_sources(listed, sizeof listed);
    // The text names what is missing, joined by "and" when it is both. The advice follows the game
    // dispatch first: the hint about a retail BIOS appears only when the dispatch source is there.
    std::snprintf(s.loop_diagnosis, sizeof s.loop_diagnosis,
                  "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ "
                  "contains: %s. Running Generate again will very likely loop — %s.",
                  dispatch ? "" : codegen_game_dispatch(), !dispatch && !bios ? " and " : "",
                  bios ? "" : "the BIOS backends under kestrelix/generated/", listed[0] != 0 ? listed : "no *_dispatch.c at all",
                  !dispatch ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                            : "Generate produced the game code but no BIOS backend, which normally means it had no "
                              "retail BIOS to work from. Select the PlayStation BIOS dump this port requires (named "
                              "in the README; it must be exactly 512 KB) in the launcher, then run Generate again");
    std::fprintf(stderr, "kestrelix-codegen: %s\n", s.loop_diagnosis);
    return s.loop_diagnosis;
}

// Called by set-up once nothing is missing, so that sources removed later are not blamed on that
// earlier Generate.
void clear_generate_marker() {
    const char* root = build_pipeline().project_root;
    if (root[0] != 0) std::remove(join(root, ".kestrelix_last_generate").c_str());
}

// A small line scanner for the discs array of the [game] table, not a full TOML reader. The array
// may span lines. Returns the number of paths kept in the state, 0 when the file cannot be opened.
int read_config_disc_set(const char* config_path) {
    BuildPipelineState& s = build_pipeline();
    s.toml_disc_count = 0;
    std::FILE* f = config_path != nullptr ? fopen_input_file(config_path, "r") : nullptr;
    if (f == nullptr) return 0;
    bool in_game = false, in_array = false, done = false;
    char buf[1600];
    while (!done && std::fgets(buf, sizeof buf, f) != nullptr) {
        const char* p = buf;
        if (!in_array) {
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == '[') {
                // The closing bracket is part of the comparison, so a table such as [game.extra]
                // does not count as [game].
                in_game = std::strncmp(p, "[game]", 6) == 0;
                continue;
            }
            if (!in_game || *p == 0 || *p == '\n' || *p == '\r' || *p == '#') continue;
            if (std::strncmp(p, "discs", 5) != 0) continue;
            p += 5;
            while (*p == ' ' || *p == '\t') ++p;
            // Rejects longer keys that begin the same way: in discs_extra an underscore follows
            // where the equals sign is expected.
            if (*p != '=') continue;
            ++p;
            // From here on, lines are read as array content without looking for tables or keys,
            // until a closing bracket is met.
            in_array = true;
        }
        // Inside the array: quoted strings (no escapes, closed on the same
        // line); "#" or the line's end ends this line, "]" the whole read.
        while (*p != 0 && *p != '\n' && *p != '#') {
            if (*p == ']') {
                done = true;
                break;
            }
            // Steps over the opening bracket, commas and blanks between the strings.
            if (*p != '"') {
                ++p;
                continue;
            }
            const char* close = std::strchr(p + 1, '"');
            const char* eol = std::strchr(p + 1, '\n');
            // A string not closed on its own line drops the rest of that line; reading goes on
            // with the next one.
            if (close == nullptr || (eol != nullptr && close > eol)) break;
            const size_t len = static_cast<size_t>(close - p - 1);
            // Longer paths, and those beyond the size of the set, are left out whole and not
            // shortened. The paths kept stay in file order without gaps.
            if (len <= 1023 && s.toml_disc_count < kMaxDiscSet) {
                std::memcpy(s.toml_disc_set[s.toml_disc_count], p + 1, len);
                s.toml_disc_set[s.toml_disc_count][len] = 0;
                ++s.toml_disc_count;
            }
            p = close + 1;
        }
    }
    std::fclose(f);
    // Relative paths are meant from the project root: with the root /w, discs/a.cue becomes
    // /w/discs/a.cue. Paths starting with a slash, a backslash or a drive letter stay as they are,
    // as does one that would grow past 1023 bytes.
    for (int i = 0; i < s.toml_disc_count; ++i) {
        char* path = s.toml_disc_set[i];
        if (path[0] == '/' || path[0] == '\\' || drive_path(path)) continue;
        const std::string absolute = join(s.project_root, path);
        if (absolute.size() <= 1023) store(path, sizeof s.toml_disc_set[i], absolute);
    }
    return s.toml_disc_count;
}

// Fills the launcher's host record step by step and returns early where a step fails, so the jobs
// set further down are not offered. Nothing is touched when the host is null or the config is
// refused.
void setup_host_configure(LauncherHostConfig* host, const CodegenHostConfig* config) {
    if (host == nullptr || !use_codegen_host_config(config)) return;
    BuildPipelineState& s = build_pipeline();
    // Results of an earlier call are dropped first; after an early return the state then shows no
    // paths from another project.
    s.pipeline_available = false;
    s.project_root[0] = s.codegen_cli[0] = s.config_path[0] = s.python[0] = 0;
    s.build_dir[0] = s.product_exe_path[0] = 0;
    s.toml_disc_count = 0;
    BuildToolsState& tools = build_tools_state();
    tools.project_root.clear();
    tools.cmake.clear();
    tools.toolchain_bin.clear();
    codegen_forget_reported_toolchain();

    const bool forced = force_setup();
    // Set before the searches, so it holds even when no project is found.
    host->setup_host = 1;
    auto require_setup = [&]() {
        host->setup_required = 1;
        host->toolchain_required = 1;
    };
    // Without a project there is nothing to generate or build from, so set-up is demanded only
    // when the environment forces it.
    if (!resolve_project_root()) {
        if (forced) require_setup();
        return;
    }
    if (!find_codegen_cli(s.project_root, s.codegen_cli, sizeof s.codegen_cli)) {
        if (forced || generated_sources_missing(config)) require_setup();
        return;
    }
    // The config file may differ from the root marker, so a valid root can still lack it. The
    // stored path is then cleared and the pipeline stays unavailable.
    if (!store(s.config_path, sizeof s.config_path, join(s.project_root, cfg_config_file())) ||
        !is_file(s.config_path)) {
        s.config_path[0] = 0;
        return;
    }

    s.pipeline_available = true;
    tools.toolchain_bin.clear();
    select_python();
    host->persist_picks = generate_persist_picks;
    host->persist_picks_context = nullptr;

    // A single disc needs no choice, so a set is offered from two on. The entries are numbered
    // from 1 and point at the path strings in the static state, which stay valid after this
    // returns.
    if (read_config_disc_set(s.config_path) >= 2) {
        for (int i = 0; i < s.toml_disc_count; ++i) s.disc_entries[i] = {i + 1, nullptr, s.toml_disc_set[i]};
        host->discs = s.disc_entries;
        host->disc_count = s.toml_disc_count;
        host->disc_set_changed = disc_set_callback;
    }

    // Generating does not depend on a build folder. The finished text announces a build and is
    // replaced below if no such folder can be resolved.
    host->generate = job_generate_sources;
    host->generate_offered = 1;
    host->generate_title = "Generate BIOS + game C & rebuild";
    host->generate_progress = "Generating BIOS + game sources…";
    host->generate_done_text = "Sources ready — building…";

    // Rebuild, toolchain and video optimization are offered together, since they make sense only
    // with a known build folder and program path.
    if (resolve_build_dir()) {
        host->rebuild = rebuild_callback;
        host->rebuild_offered = 1;
        host->relaunch_after_rebuild = 1;
        host->rebuild_progress = "Building…";
        host->rebuild_done_text = "Build complete — restarting…";
        host->toolchain_offered = 1;
        host->toolchain_probe = native_tools_status;
        host->toolchain_ensure = job_check_native_tools;
        host->toolchain_update_query = toolchain_update_query;
        host->toolchain_status = toolchain_status;
        host->fmv_optimize = fmv_optimize_callback;
        host->fmv_optimize_progress = "Optimizing FMV (instrument → train → rebuild)…";
        host->fmv_optimize_done_text = "FMV optimize complete — restarting…";
        host->tool_label = "Generate & rebuild…";
        host->tool_help = field(config->generate_help,
                                "Uses your disc with the local kestrelix SDK to regenerate generated/, then runs cmake "
                                "--build and restarts.");
    } else {
        host->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
        host->tool_label = "Generate sources…";
        host->tool_help = field(config->generate_help_manual,
                                "Regenerates generated/ with the local kestrelix SDK. Build dir could not be resolved "
                                "— rebuild manually, then relaunch.");
    }

    // Everything is in place and nothing forces set-up, so the record of the last Generate has
    // served its purpose.
    if (!forced && !generated_sources_missing(config)) {
        clear_generate_marker();
        return;
    }
    require_setup();
    // Comes last because it replaces the help text chosen above. Forced set-up skips it, as there
    // the sources need not be missing.
    if (!forced)
        if (const char* why = generate_loop_diagnosis()) host->tool_help = why;
}
