/*
 * Runs the launcher's generate and rebuild jobs by starting the code generator's script with
 * Python, and keeps the player's disc and BIOS picks in small cfg files. The pick callbacks write
 * a choice both into the shared build_pipeline() record and to disk; the jobs then take their
 * paths and the staged BIOS from that record and turn them into the script's arguments. The
 * record's paths must therefore be filled in before a job starts. Both jobs check their
 * preconditions first, so a hopeless run ends early, and return 1 with a path in result or 0 on
 * failure.
 */
#include "launcher/model/build_jobs.h"
#include "config/shared/file_kind.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/settings/settings_file_io.h"
#include "config/shared/checksum.h"
#include "launcher/model/build_host.h"
#include "launcher/model/build_tools.h"
#include "launcher/model/pipeline_paths.h"

using pipeline::is_file;
using pipeline::join;
using pipeline::put;
using pipeline::store;

namespace {

// Equal to the size of staged_bios in the pipeline record, so a path resolved into a buffer of
// this size also fits there. The places below that ignore the result of store() when copying into
// staged_bios depend on this; change the two sizes together.
constexpr size_t kPathBytes = 1100;

const char kNoPython[] =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set TOLVANE_PYTHON.";

// A null callback is allowed and makes the report a no-op.
void report(ProgressFn progress, void* user, const char* text, float fraction) {
    if (progress != nullptr) progress(user, text, fraction);
}

bool has_text(const char* s) { return s != nullptr && s[0] != 0; }

// The folder holding the product executable, or "" when it is not known.
std::string product_dir() {
    const char* exe = build_pipeline().product_exe_path;
    return has_text(exe) ? pipeline::parent(exe) : std::string();
}

// Writes one cfg file into every place the rebuilt product may look (the
// project root, beside the product and in the build folder; the working
// folder is the player's and is left alone).
void write_cfg_everywhere(const char* name, const char* value) {
    const BuildPipelineState& s = build_pipeline();
    if (has_text(s.project_root)) write_cfg_file(join(s.project_root, name).c_str(), value);
    if (has_text(s.product_exe_path)) write_cfg_beside(s.product_exe_path, name, value);
    // write_cfg_beside drops the last component of the path it gets, so the executable's name is
    // added here only to make the build folder the parent. When the product already lies in that
    // folder, the same file is simply written twice.
    if (has_text(s.build_dir)) write_cfg_beside(join(s.build_dir, s.exe_basename).c_str(), name, value);
}

// A file of exactly the retail image's size whose CRC-32 is the expected
// image's.
bool is_expected_bios(const std::string& path) {
    // The size test comes first, so files of another size are rejected without being read.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != kBiosImageBytes)
        return false;
    std::FILE* f = fopen_input_file(path.c_str());
    if (f == nullptr) return false;
    std::vector<unsigned char> image(kBiosImageBytes);
    const size_t got = std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    // A short read is rejected before the checksum, since the file may shrink or fail after its
    // size was taken.
    return got == image.size() && crc32(image.data(), image.size()) == kExpectedBiosCrc32;
}

// Looks for the retail image in the usual places at and above a folder.
bool adopt_from(const std::string& start, std::string& found) {
    // The empty entry stands for the folder itself. With 6 places and 4 names a folder costs at
    // most 24 probes, and the climb below at most 144.
    static const char* const places[] = {"bios", "", "system", "firmware", "kestrelix/bios", "kestrelix-v4/bios"};
    static const char* const names[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
    std::string dir = start;
    // Visits the start folder and up to five parents. Each folder is exhausted before its parent
    // is tried, so the nearest image wins; the climb ends early once parent() returns the folder
    // it was given.
    for (int i = 0; i < 6; ++i) {
        for (const char* place : places)
            for (const char* name : names) {
                const std::string candidate = join(place[0] != 0 ? join(dir, place) : dir, name);
                if (is_expected_bios(candidate)) {
                    found = candidate;
                    return true;
                }
            }
        const std::string up = pipeline::parent(dir);
        if (up == dir) break;
        dir = up;
    }
    return false;
}

// The pointers lead into the strings of args, so args must outlive the result and must not grow or
// change while it is in use. The closing null marks the end of the list for the spawned tool.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// Records a multi-disc set in the configuration through the generator's own
// script; a failure only costs the other discs.
void record_disc_set(ProgressFn progress, void* user) {
    const BuildPipelineState& s = build_pipeline();
    // A single disc needs no set.
    if (s.chosen_disc_count < 2 || !has_text(s.python) || !has_text(s.codegen_cli) || !has_text(s.config_path))
        return;
    const std::string script =
        join(pipeline::parent(s.codegen_cli), "tools/new_project_layout/update_disc_set.py");
    if (!is_file(script)) return;
    std::vector<std::string> args = {s.python, script, "--game-toml", s.config_path};
    // The same bound as the quoted command line this stands for.
    size_t length = std::strlen(s.python) + script.size() + std::strlen(s.config_path) + 21;
    for (int i = 0; i < s.chosen_disc_count; ++i) {
        // One empty slot gives up the whole recording rather than closing the gap, which would
        // shift the later discs to other positions. With slots a, empty, c the count is 3 and the
        // loop returns at the second.
        if (s.chosen_disc_set[i][0] == 0) return;
        args.emplace_back(s.chosen_disc_set[i]);
        length += std::strlen(s.chosen_disc_set[i]) + 3;
    }
    if (length >= 4096) return;
    report(progress, user, "Recording the disc set…", 0.03f);
    std::vector<char*> argv = argv_of(args);
    char error[256];
    // The tool gets no progress callback and its error text stays in the local buffer; the player
    // sees only the fixed message, and the generate job goes on.
    if (spawn_tool_with_progress(argv.data(), nullptr, nullptr, error, sizeof error, "update_disc_set") == 0)
        report(progress, user, "Could not record every disc — continuing with the boot disc.", 0.03f);
}

}  // namespace

// An empty or null value deletes the file, so having no pick is stored as an absent cfg and not as
// an empty one.
void write_cfg_file(const char* path, const char* value) {
    if (!has_text(path)) return;
    if (!has_text(value)) {
        std::remove(path);
        return;
    }
    // Replaced whole through a temporary file: a crash leaves the old pick.
    settings_file_io::replace_file(path, std::string(value) + "\n");
}

// The path names a file, not a folder: the cfg goes into its parent, and the file itself need not
// exist.
void write_cfg_beside(const char* path, const char* name, const char* value) {
    if (!has_text(path) || !has_text(name)) return;
    const std::string dir = pipeline::parent(path);
    if (dir.size() > 1099) return;
    write_cfg_file(join(dir, name).c_str(), value);
}

// Stores the current time in seconds. Failure to open the file is ignored, so it cannot turn a
// successful generate into a failed one.
void write_generate_marker() {
    const char* root = build_pipeline().project_root;
    if (!has_text(root)) return;
    std::FILE* f = std::fopen(join(root, ".kestrelix_last_generate").c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "%lld\n", static_cast<long long>(std::time(nullptr)));
    std::fclose(f);
}

// Tries a relative path against the working folder, then the project root, then the product's
// folder; the first regular hit that fits out wins. An absolute path is tried only as it stands.
// The text is copied into candidates before out is written.
bool resolve_existing_file(char* out, size_t size, const char* path) {
    if (!has_text(path)) return false;
    const BuildPipelineState& s = build_pipeline();
    std::vector<std::string> candidates = {path};
    if (path[0] != '/') {
        if (has_text(s.project_root)) candidates.push_back(join(s.project_root, path));
        if (has_text(s.product_exe_path)) candidates.push_back(join(product_dir(), path));
    }
    for (const std::string& c : candidates) {
        if (!is_file(c)) continue;
        char resolved[PATH_MAX];
        // Prefers the absolute path with links resolved, which stays valid if the working folder
        // changes. If that fails or does not fit, the candidate is kept as spelled, and if that
        // does not fit either, the next one is tried.
        if (::realpath(c.c_str(), resolved) != nullptr && store(out, size, resolved)) return true;
        if (c.size() < kPathBytes && store(out, size, c)) return true;
    }
    return false;
}

// Searches in falling order of authority: the staged pick, then the cfg files, then a retail image
// found on disk. On false, out is the empty string.
bool find_bios_for_generate(char* out, size_t size) {
    BuildPipelineState& s = build_pipeline();
    put(out, size, "");
    char resolved[kPathBytes];
    if (has_text(s.staged_bios) && resolve_existing_file(resolved, sizeof resolved, s.staged_bios)) {
        store(s.staged_bios, sizeof s.staged_bios, resolved);
        put(out, size, resolved);
        return true;
    }
    std::vector<std::string> cfgs;
    if (has_text(s.project_root)) cfgs.push_back(join(s.project_root, "bios.cfg"));
    if (has_text(s.product_exe_path)) cfgs.push_back(join(product_dir(), "bios.cfg"));
    cfgs.emplace_back("bios.cfg");
    for (const std::string& cfg : cfgs) {
        std::string line;
        // An unreadable, empty or stale cfg does not end this loop; the next one still gets its
        // turn.
        if (pipeline::first_line(cfg, kPathBytes - 1, line) && !line.empty() && resolve_existing_file(resolved, sizeof resolved, line.c_str())) {
            put(out, size, resolved);
            return true;
        }
    }
    // The player's own choice (OpenBIOS included) and a cfg that names a
    // missing file both stop the search: no image is adopted behind them.
    if (s.bios_pick_made) return false;
    // Mere existence counts here, so an empty cfg file blocks adoption too.
    for (const std::string& cfg : cfgs)
        if (is_file(cfg)) return false;

    std::string found;
    // The project root and its parents are searched before the product's folder.
    for (const std::string& start : {std::string(s.project_root), product_dir()})
        if (!start.empty() && adopt_from(start, found)) break;
    if (found.empty()) return false;
    const std::string chosen = resolve_existing_file(resolved, sizeof resolved, found.c_str()) ? resolved : found;
    if (!store(s.staged_bios, sizeof s.staged_bios, chosen)) return false;
    put(out, size, chosen);
    // With the adopted path on disk, a later call finds it through the cfg files and need not
    // search the folders again.
    if (has_text(s.project_root)) write_cfg_file(join(s.project_root, "bios.cfg").c_str(), s.staged_bios);
    if (has_text(s.product_exe_path)) write_cfg_beside(s.product_exe_path, "bios.cfg", s.staged_bios);
    std::fprintf(stderr, "kestrelix-codegen: setup adopted retail BIOS %s\n", s.staged_bios);
    return true;
}

// A null bios means no change, while an empty one means OpenBIOS. A path that cannot be resolved
// is treated like the empty one: staged_bios is cleared and bios.cfg is removed. A null or empty
// disc leaves disc.cfg as it is.
int generate_persist_picks(void*, const char* disc, const char* bios) {
    BuildPipelineState& s = build_pipeline();
    if (bios != nullptr) {
        s.bios_pick_made = true;
        char resolved[kPathBytes];
        if (!(bios[0] != 0 && resolve_existing_file(resolved, sizeof resolved, bios) &&
              store(s.staged_bios, sizeof s.staged_bios, resolved)))
            s.staged_bios[0] = 0;
        write_cfg_everywhere("bios.cfg", s.staged_bios);
    }
    if (has_text(disc)) write_cfg_everywhere("disc.cfg", disc);
    return 0;
}

int disc_set_callback(void*, const char* const* discs, int count, const char* bios) {
    BuildPipelineState& s = build_pipeline();
    // The BIOS pick is saved before the disc list is checked, so it takes effect even when no
    // discs are passed.
    generate_persist_picks(nullptr, nullptr, bios);
    if (discs == nullptr || count <= 0) return 0;
    const int n = count < kMaxDiscSet ? count : kMaxDiscSet;
    s.chosen_disc_count = 0;
    for (int i = 0; i < n; ++i) {
        // A path too long for its slot is left out, like an absent one.
        if (discs[i] == nullptr || !store(s.chosen_disc_set[i], sizeof s.chosen_disc_set[i], discs[i]))
            s.chosen_disc_set[i][0] = 0;
        // The count is the last filled slot plus one, not the number of filled slots, so gaps keep
        // their position: a, null, c gives 3, and a, null gives 1. Slots past the count may still
        // hold text from an earlier set.
        if (s.chosen_disc_set[i][0] != 0) s.chosen_disc_count = i + 1;
    }
    std::string text;
    // One line per slot, with an empty line for a gap: a, null, c becomes "a", a blank line, then
    // "c".
    for (int i = 0; i < n; ++i) text += (i > 0 ? "\n" : "") + std::string(s.chosen_disc_set[i]);
    if (s.chosen_disc_count == 0 || text.size() > 8237) return 0;
    write_cfg_everywhere("disc.cfg", text.c_str());
    return 0;
}

int job_generate_sources(const char* disc, char* result, size_t result_size, char* error, size_t error_size,
                         ProgressFn progress, void* user) {
    BuildPipelineState& s = build_pipeline();
    if (!s.pipeline_available) {
        put(error, error_size, "Local codegen tools are not available.");
        return 0;
    }
    if (!has_text(disc)) {
        put(error, error_size, "No disc selected.");
        return 0;
    }
    // Creating and removing a small file shows whether the root can be written before the long
    // generator run starts. The probe is skipped when its path would be too long.
    const std::string probe = join(s.project_root, ".kestrelix_write_probe");
    if (probe.size() < kPathBytes) {
        std::FILE* f = std::fopen(probe.c_str(), "w");
        if (f == nullptr) {
            put(error, error_size,
                std::string("The install folder is not writable: ") + s.project_root +
                    ". Move the game folder somewhere writable (e.g. your user folder) or fix its permissions, "
                    "then retry.");
            return 0;
        }
        std::fclose(f);
        std::remove(probe.c_str());
    }

    // Emptied before each select_python call in this file, so that no value left by an earlier
    // step is in place when the interpreter is chosen.
    build_tools_state().toolchain_bin.clear();
    if (!select_python()) {
        if (!has_text(s.project_root)) {
            put(error, error_size, "Project root is not available.");
            return 0;
        }
        // A missing Python is not yet fatal: the native tools are checked and the choice is tried
        // once more. When the first try succeeds, generating skips this check, unlike job_rebuild.
        report(progress, user, "Checking native build tools…", 0.02f);
        if (!native_build_tools_present()) {
            put(error, error_size, kNativeToolsMissing);
            return 0;
        }
        build_tools_state().toolchain_bin.clear();
        if (!select_python()) {
            put(error, error_size, kNoPython);
            return 0;
        }
    }
    report(progress, user, "Starting kestrelix generate…", 0.02f);
    record_disc_set(progress, user);

    if (has_text(s.staged_bios)) {
        char resolved[kPathBytes];
        // A staged image that has vanished fails the job instead of quietly falling back to
        // OpenBIOS. Resolving into a local buffer keeps the old path intact for the message.
        if (!resolve_existing_file(resolved, sizeof resolved, s.staged_bios)) {
            put(error, error_size, std::string("Staged BIOS not found: ") + s.staged_bios);
            return 0;
        }
        store(s.staged_bios, sizeof s.staged_bios, resolved);
    } else if (!s.bios_pick_made) {
        char found[kPathBytes];
        find_bios_for_generate(found, sizeof found);
    }
    // Copied because generate_persist_picks rewrites staged_bios and may clear it, while the
    // arguments below still need this text.
    const std::string bios = s.staged_bios;
    const std::string disc_path = disc;
    generate_persist_picks(nullptr, disc_path.c_str(), bios.c_str());
    std::fprintf(stderr, "kestrelix-codegen: generate disc=%s bios=%s\n", disc_path.c_str(),
                 bios.empty() ? "(OpenBIOS)" : bios.c_str());

    const char* dispatch = codegen_game_dispatch();
    // Ends up just after the last slash or backslash, leaving the bare file name:
    // "generated/game_dispatch.c" gives "game_dispatch.c". Without a separator the whole text is
    // used.
    const char* marker = dispatch;
    for (const char* p = dispatch; *p != 0; ++p)
        if (*p == '/' || *p == '\\') marker = p + 1;
    std::vector<std::string> args = {s.python,   s.codegen_cli, "generate", "--project-root", s.project_root,
                                     "--config", s.config_path, "--disc",   disc_path};
    if (!bios.empty()) args.insert(args.end(), {"--bios", bios});
    args.insert(args.end(), {"--gen-marker", marker, "--json-progress"});
    // Built only after the last insertion, since growing args could move the strings and leave
    // these pointers dangling.
    std::vector<char*> argv = argv_of(args);
    if (spawn_tool_with_progress(argv.data(), progress, user, error, error_size, "kestrelix generate") == 0)
        return 0;
    // Reached only when the generator succeeded, so a failed run leaves any earlier marker
    // untouched.
    write_generate_marker();
    put(result, result_size, disc_path);
    report(progress, user, "Generate complete", 1.0f);
    return 1;
}

int job_rebuild(const char* disc, bool fmv, char* result, size_t result_size, char* error, size_t error_size,
                ProgressFn progress, void* user) {
    BuildPipelineState& s = build_pipeline();
    if (!s.pipeline_available || !has_text(s.build_dir)) {
        put(error, error_size, "CMake build environment is not available.");
        return 0;
    }
    // Video optimizing needs generated sources and an existing disc image. A plain rebuild does
    // without these checks and passes a disc on only if one was given.
    if (fmv) {
        if (generated_sources_missing(s.config)) {
            put(error, error_size, "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        if (!has_text(disc) || !is_file(disc)) {
            put(error, error_size, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    if (!has_text(s.project_root)) {
        put(error, error_size, "Project root is not available.");
        return 0;
    }
    // Unlike generating, a rebuild checks the native tools every time, before Python is chosen.
    report(progress, user, "Checking native build tools…", 0.02f);
    if (!native_build_tools_present()) {
        put(error, error_size, kNativeToolsMissing);
        return 0;
    }
    build_tools_state().toolchain_bin.clear();
    if (!select_python()) {
        put(error, error_size, kNoPython);
        return 0;
    }
    report(progress, user, fmv ? "Starting FMV PGO optimize…" : "Starting rebuild (cmake)…", 0.05f);
    std::vector<std::string> args = {s.python,       s.codegen_cli,  "rebuild",      "--project-root",
                                     s.project_root, "--config",     s.config_path,  "--build-dir",
                                     s.build_dir,    "--target",     s.build_target, "--exe-basename",
                                     s.exe_basename};
    if (has_text(disc)) args.insert(args.end(), {"--disc", disc});
    if (fmv) args.insert(args.end(), {"--force-pgo", "--pgo-video"});
    else args.insert(args.end(), {"--no-pgo", "--prune-after", "build-intermediates"});
    args.emplace_back("--json-progress");
    std::vector<char*> argv = argv_of(args);
    if (spawn_tool_with_progress(argv.data(), progress, user, error, error_size,
                                 fmv ? "kestrelix PGO optimize" : "kestrelix rebuild") == 0)
        return 0;
    // A successful tool run is not taken as proof: the executable must also be at the expected
    // path, because that path is handed back as the result.
    if (!is_file(s.product_exe_path)) {
        put(error, error_size, std::string("Build succeeded but binary missing: ") + s.product_exe_path);
        return 0;
    }
    put(result, result_size, s.product_exe_path);
    report(progress, user, fmv ? "FMV optimize complete" : "Build complete", 1.0f);
    return 1;
}

// This and the next function only fix the fmv flag, giving job_rebuild the same signature as the
// generate job.
int rebuild_callback(const char* disc, char* result, size_t result_size, char* error, size_t error_size,
                     ProgressFn progress, void* user) {
    return job_rebuild(disc, false, result, result_size, error, error_size, progress, user);
}

int fmv_optimize_callback(const char* disc, char* result, size_t result_size, char* error, size_t error_size,
                          ProgressFn progress, void* user) {
    return job_rebuild(disc, true, result, result_size, error, error_size, progress, user);
}
