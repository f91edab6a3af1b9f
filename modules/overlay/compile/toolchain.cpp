// Set-up of the outside compile command: the compiler backend, the check
// that the staged toolchain was built for this runtime's code generator,
// the stored command with its working folder and the environment the
// command expects, and the first toolchain warning of the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "modules/overlay/overlay.h"
#include "config/shared/file_kind.h"

namespace {
// Holds 1 (gcc) until resolve_overlay_backend stores its choice, which is then either 1 or 3.
int backend_effective = 1;
std::mutex warn_mutex;
char toolchain_warning[600] = "";
// Set once and not cleared here, so only the first warning of the run is kept.
bool warned = false;
}  // namespace

// Shared with the autocompile driver.
std::string autocompile_command;
std::string autocompile_workdir;
std::string autocompile_cache_dir, autocompile_captures;
// Says that set-up ran to the point of storing a command, not that the command is non-empty;
// autocompile_enabled tests the command itself.
bool autocompile_setup_done = false;

// The lock makes the test and the set of warned one step, so two threads warning together cannot
// both write the buffer. A later text is dropped without notice, and one longer than 599
// characters is cut.
void overlay_toolchain_warn(const char* text) {
    std::lock_guard<std::mutex> lock(warn_mutex);
    if (warned) return;
    warned = true;
    std::snprintf(toolchain_warning, sizeof toolchain_warning, "%s", text);
}

// Null means that nothing has been recorded; otherwise the pointer is to the static buffer, so the
// caller must not free it.
const char* overlay_toolchain_message() { return warned ? toolchain_warning : nullptr; }

// The environment beats the configured name, and an unset or unknown environment value falls
// through to the configured one. For example, configured "tcc" with the environment at "auto" and
// gcc available gives 1, because "auto" looks only at availability. A plain "gcc" gives 1 even
// when gcc_available is false.
int resolve_overlay_backend(const char* configured, bool gcc_available) {
    int request = 0;
    const std::string name = configured ? configured : "";
    if (name == "gcc")
        request = 1;
    else if (name == "tcc")
        request = 3;
    else if (name == "auto-no-gcc")
        request = 4;
    // Request 4 collapses into result 3 below, so callers only have to tell 1 from 3.
    int result;
    const char* env = std::getenv("PSX_OVERLAY_BACKEND");
    const std::string e = env ? env : "";
    if (e == "gcc")
        result = 1;
    else if (e == "tcc" || e == "auto-no-gcc")
        result = 3;
    else if (e == "auto")
        result = gcc_available ? 1 : 3;
    else if (request == 4 || request == 3)
        result = 3;
    else if (request == 1)
        result = 1;
    else
        result = gcc_available ? 1 : 3;
    backend_effective = result;
    return result;
}

const char* overlay_backend_name(int code) {
    switch (code) {
        case 1: return "gcc";
        case 3: return "tcc";
        case 4: return "auto-no-gcc";
        default: return "auto";
    }
}

int overlay_backend_effective() { return backend_effective; }

// Returns 0 only when a hash was read and differs. A missing folder, file, macro name or number,
// or a zero runtime hash, gives 1, so a toolchain without the header is not refused.
int check_codegen_hash(const char* dir, uint32_t hash) {
    if (!dir || !*dir || hash == 0) return 1;
    const std::string path = std::string(dir) + "/overlay_codegen_hash.h";
    FILE* f = fopen_input_file(path.c_str());
    if (!f) return 1;
    char buf[1024];
    // One byte is held back for the terminator that strstr needs, so the macro must appear in the
    // first 1023 bytes of the header.
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* at = std::strstr(buf, "PSX_OVERLAY_CODEGEN_HASH");
    if (!at) return 1;
    char* end = nullptr;
    // 24 is the length of the macro name just found, so parsing starts right behind it. Base 0
    // lets strtoul take both 0x-prefixed hex and decimal, and end staying put means that no digits
    // followed.
    const unsigned long v = std::strtoul(at + 24, &end, 0);
    if (end == at + 24) return 1;
    if (v != hash) {
        char text[600];
        std::snprintf(text, sizeof text,
                      "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, "
                      "so compiled shards would land in a cache directory the runtime never reads and every overlay "
                      "would stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built "
                      "against (kestrelix_cli.py rebuild, or tools/release_stage.py).",
                      path.c_str(), v, hash);
        overlay_toolchain_warn(text);
        return 0;
    }
    return 1;
}

// Must run before configure_autocompile, which exports these two values to the environment. Null
// becomes empty, and anything past 511 characters is cut.
void set_autocompile_paths(const char* cache_dir, const char* captures_path) {
    autocompile_cache_dir = std::string(cache_dir ? cache_dir : "").substr(0, 511);
    autocompile_captures = std::string(captures_path ? captures_path : "").substr(0, 511);
}

// Stores the command and prepares the process environment that a child compile process inherits. A
// null command is taken as empty, which leaves autocompile off although the environment is still
// set.
void configure_autocompile(const char* command, const char* working_dir) {
    const std::string cmd = command ? command : "";
    autocompile_workdir = std::string(working_dir ? working_dir : "").substr(0, 511);
    // A command of 8191 characters is accepted and one of 8192 is refused whole, since a truncated
    // command line could run with wrong arguments. Any earlier command is cleared too.
    if (cmd.size() > 8191) {
        std::fprintf(stderr,
                     "kestrelix: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying on "
                     "truncation.\n",
                     cmd.size(), static_cast<size_t>(8191));
        autocompile_command.clear();
        return;
    }
    autocompile_command = cmd;
    autocompile_setup_done = true;
    // An empty path leaves an existing variable alone, while the final 1 makes setenv replace
    // whatever value was there.
    if (!autocompile_cache_dir.empty()) setenv("PSX_OVERLAY_CACHE_DIR", autocompile_cache_dir.c_str(), 1);
    if (!autocompile_captures.empty()) setenv("PSX_OVERLAY_CAPTURES", autocompile_captures.c_str(), 1);
    setenv("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1", 1);
    setenv("PSX_OVERLAY_FLAVOR", "0", 1);
    setenv("PSX_OVERLAY_ARCH_ABI", "linux-x64", 1);
    std::string interp;
    // A quoted interpreter may contain spaces, so it ends at the next quote of the same kind. With
    // "/opt/py 3/python3" the closing quote is at index 18, so 17 characters are taken from index
    // 1. Without a closing quote the rest of the command is used.
    if (!cmd.empty() && (cmd[0] == '"' || cmd[0] == '\'')) {
        const size_t close = cmd.find(cmd[0], 1);
        interp = cmd.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        interp = cmd.substr(0, cmd.find_first_of(" \t"));
    }
    if (interp.size() > 1023) interp.resize(1023);
    // Only a name with a slash can be tested as a file; a bare name such as python3 is left to the
    // PATH search when the command runs.
    if (!interp.empty() && interp.find('/') != std::string::npos) {
        // A failed test only reports: the command stays stored and autocompile_enabled still
        // answers 1.
        if (access(interp.c_str(), X_OK) != 0) {
            char text[600];
            std::snprintf(text, sizeof text,
                          "overlay autocompile interpreter \"%s\" is missing or not executable; every compile run "
                          "will fail and overlay execution will stay in the interpreter.",
                          interp.c_str());
            overlay_toolchain_warn(text);
            std::printf("kestrelix: overlay autocompile interpreter '%s' is missing or not executable — every compile "
                        "run will fail.\n",
                        interp.c_str());
        } else {
            std::printf("kestrelix: overlay autocompile interpreter: %s\n", interp.c_str());
        }
    }
}

int autocompile_enabled() { return autocompile_command.empty() ? 0 : 1; }
