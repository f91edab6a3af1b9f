/*
 * Gives a setup host its two ways out into a built product executable, plus a report mode for
 * scripts. At start-up the arguments are searched for the self-check flag, which prints one JSON
 * object and ends the process; without it, the process may be replaced by the product. After a
 * rebuild, the relaunch half writes the disc and BIOS choices into cfg files and then starts the
 * target. Both halves take the project root and product path from the shared build pipeline state
 * and change into the root just before execv, which returns only when it fails.
 */
#include "launcher/model/setup_forward.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/build_host.h"
#include "launcher/model/build_jobs.h"
#include "launcher/model/build_tools.h"
#include "launcher/model/model_text.h"
#include "launcher/model/pipeline_paths.h"
#include "launcher/shell/entry.h"

using pipeline::join;

namespace {

// The caller has to set last on the closing member, since nothing here knows whether another one
// follows. String literals pick this overload over the bool one, because array to pointer is the
// better match.
void member(const char* name, const char* text, bool last = false) {
    std::printf("  \"%s\": ", name);
    print_json_string(text);
    std::printf(last ? "\n" : ",\n");
}

// Writes the comma in every case, so a bool cannot be the closing member of the object.
void member(const char* name, bool value) { std::printf("  \"%s\": %s,\n", name, value ? "true" : "false"); }

// game.toml sets overlay_cache (not overlay_cache_dir): the last such line
// decides, true when its value starts with "true".
bool overlay_cache_configured(const std::string& root) {
    std::FILE* f = std::fopen(join(root, "game.toml").c_str(), "r");
    if (f == nullptr) return false;
    bool on = false;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        // A prefix test only: overlay_cache_dir passes it too and is dropped further down, where
        // '_' is found in place of '='.
        if (std::strncmp(p, "overlay_cache", 13) != 0) continue;
        p += 13;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') continue;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        // Only the start of the value is compared, so a comment or line end after true does no
        // harm, while a quoted "true" counts as false.
        on = std::strncmp(p, "true", 4) == 0;
    }
    std::fclose(f);
    return on;
}

[[noreturn]] void self_check(const CodegenHostConfig* config) {
    if (!codegen_host_config_linked(config)) {
        std::printf("{\"error\": \"no codegen host config linked\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    const bool missing = generated_sources_missing(config);
    const BuildPipelineState& s = build_pipeline();
    const std::string root = s.project_root;
    // Both error exits come before the opening brace is printed, so stdout carries either one
    // error object or the full report.
    if (root.empty()) {
        std::printf("{\"error\": \"project root not found\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", kExpectedBiosCrc32);
    std::printf("{\n");
    member("display_name", s.display_name);
    member("project_root", root.c_str());
    member("expected_bios_stem", "SCPH1001");
    member("expected_bios_id", "SCPH-1001");
    member("expected_bios_crc32", crc);
    member("game_dispatch", codegen_game_dispatch());
    member("game_dispatch_present", pipeline::is_file(join(root, codegen_game_dispatch())));
    member("bios_backends_present", !bios_backends_missing());
    member("sources_missing", missing);
    member("overlay_cache_configured", overlay_cache_configured(root));
    BuildToolsState& tools = build_tools_state();
    // The note is emptied before the toolchain check and printed after it, so the report cannot
    // show text left by an earlier check.
    tools.note.clear();
    tools.toolchain_bin.clear();
    member("toolchain_ready", toolchain_ready());
    member("toolchain_note", tools.note.c_str(), true);
    std::printf("}\n");
    std::fflush(stdout);
    std::exit(missing ? 2 : 0);
}

// Compares device and inode, so a symbolic link or another spelling of the path still counts as
// the same file. If either stat fails the files count as different.
bool same_file(const char* a, const char* b) {
    struct stat sa{}, sb{};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A failed chdir is reported but not fatal: the caller goes on to execv from the old folder. After
// success, a relative path resolves against the root.
void enter_project_root() {
    const char* root = build_pipeline().project_root;
    if (has_text(root) && ::chdir(root) != 0)
        std::fprintf(stderr, "kestrelix-codegen: chdir(%s) failed: %s\n", root, std::strerror(errno));
}

// Each return leaves the setup host running in this process. The configuration must be known to be
// linked before it is put to use, which is why that test comes first.
void forward(const CodegenHostConfig* config, int argc, char** argv) {
    // A value such as "1" or "yes" turns forwarding off; unset, empty, or starting with '0' leaves
    // it on.
    const std::string no_forward = pipeline::env("KESTRELIX_NO_FORWARD");
    if (!codegen_host_config_linked(config) || (!no_forward.empty() && no_forward[0] != '0')) return;
    use_codegen_host_config(config);
    if (codegen_setup_forced()) return;
    if (generated_sources_missing(config) || !has_text(build_pipeline().project_root) || !resolve_build_dir()) return;
    const char* product = build_pipeline().product_exe_path;
    char running[1100];
    // The same_file test stops a product that runs this same start-up code from replacing itself
    // with itself without end.
    if (!pipeline::is_file(product) || !running_executable_path(running, sizeof running) ||
        same_file(running, product))
        return;
    std::fprintf(stderr, "kestrelix-codegen: setup host forwarding to product build:\n  %s\n", product);
    std::vector<char*> args{const_cast<char*>(product)};
    bool launcher = false;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        args.push_back(argv[i]);
        launcher = launcher || std::strcmp(argv[i], "--launcher") == 0;
    }
    if (!launcher) args.push_back(const_cast<char*>("--launcher"));
    args.push_back(nullptr);
    enter_project_root();
    // execv discards the process image along with any unflushed stdio buffers, so pending output
    // must be written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(product, args.data());
    std::fprintf(stderr, "kestrelix-codegen: execv product exe failed: %s\n", std::strerror(errno));
}

// Writes value (empty: removes the file) into `name` in the project root
// (the working folder is the player's and is left alone).
void write_cfg_here_and_root(const char* name, const char* value) {
    const char* root = build_pipeline().project_root;
    if (has_text(root)) write_cfg_file(join(root, name).c_str(), value);
}

// The BIOS the rebuilt product starts with: the player's staged pick, none
// for a chosen OpenBIOS, else what bios.cfg here or in the root names.
void hand_over_bios(const char* place) {
    BuildPipelineState& s = build_pipeline();
    char bios[1100] = "";
    // A staged pick counts only while its file can still be resolved; otherwise the cases below
    // decide.
    bool found = has_text(s.staged_bios) && resolve_existing_file(bios, sizeof bios, s.staged_bios);
    // A pick was made but leaves no usable file, so the old bios.cfg entries are cleared beside
    // the product, in the root and in the build folder.
    if (!found && s.bios_pick_made) {
        write_cfg_beside(place, "bios.cfg", "");
        write_cfg_here_and_root("bios.cfg", "");
        if (has_text(s.build_dir)) std::remove(join(s.build_dir, "bios.cfg").c_str());
        return;
    }
    if (!found) {
        std::string line;
        if ((!pipeline::first_line("bios.cfg", sizeof bios - 1, line) || line.empty()) && has_text(s.project_root))
            pipeline::first_line(join(s.project_root, "bios.cfg"), sizeof bios - 1, line);
        found = !line.empty() && resolve_existing_file(bios, sizeof bios, line.c_str());
    }
    // With nothing found, the existing cfg files stay as they are.
    if (!found) return;
    pipeline::store(s.staged_bios, sizeof s.staged_bios, bios);
    write_cfg_beside(place, "bios.cfg", bios);
    write_cfg_here_and_root("bios.cfg", bios);
}

}  // namespace

// For example, a"b\c is printed as "a\"b\\c".
void print_json_string(const char* text) {
    std::putchar('"');
    for (const char* p = text != nullptr ? text : ""; *p != 0; ++p) {
        if (*p == '"' || *p == '\\') std::putchar('\\');
        std::putchar(*p);
    }
    std::putchar('"');
}

void setup_selfcheck_or_forward_for(const CodegenHostConfig* config, int argc, char** argv) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        if (std::strcmp(argv[i], "--setup-selfcheck") == 0) self_check(config);
    forward(config, argc, argv);
}

void setup_selfcheck_or_forward(int argc, char** argv) {
    setup_selfcheck_or_forward_for(linked_codegen_host_config(), argc, argv);
}

void relaunch_product_to(const char* target, const char* disc) {
    const BuildPipelineState& s = build_pipeline();
    // The cfg files go beside the recorded product, which need not be the executable started here.
    const char* place = has_text(s.product_exe_path) ? s.product_exe_path : target;
    if (has_text(disc)) {
        write_cfg_beside(place, "disc.cfg", disc);
        write_cfg_here_and_root("disc.cfg", disc);
    }
    // Must run before the change of folder: it reads bios.cfg by a relative name, which afterwards
    // would mean the root's file.
    hand_over_bios(place);
    enter_project_root();
    std::fprintf(stderr, "kestrelix-codegen: relaunching %s\n", target);
    std::fflush(stdout);
    std::fflush(stderr);
    char* const args[] = {const_cast<char*>(target), const_cast<char*>("--launcher"), nullptr};
    ::execv(target, args);
    // Unlike a failed forward, which returns to the setup host, a failed relaunch ends the
    // process.
    std::fprintf(stderr, "kestrelix-codegen: execv failed: %s\n", std::strerror(errno));
    std::exit(1);
}

void relaunch_product(const char* disc) {
    char target[512];
    if (!launcher_relaunch_path(target, sizeof target)) {
        std::fprintf(stderr, "kestrelix-codegen: relaunch requested but no path\n");
        std::exit(1);
    }
    relaunch_product_to(target, disc);
}
