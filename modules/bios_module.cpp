// BIOS modules built at run time: the profiles they can be built for, the
// toolchain beside the executable, the build child process, the cache and
// the loader with its checks.
#include "modules/bios_module.h"
#include "config/shared/file_kind.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bios_codegen_hash.h"
#include "config/shared/checksum.h"
#include "core/mem/track/code_track.h"
#include "core/run/game_entry.h"
#include "modules/bios_backend.h"
#include "modules/dispatch_call.h"
#include "modules/neighbours.h"
#include "modules/overlay/overlay.h"

// Turns a BIOS image file into a registered backend. ensure_bios_backend reads the image's size
// and CRC-32, maps them to a profile, and then tries the registry, the cached shared object and
// finally a fresh build. A module from the cache or from a build passes through load_bios_module,
// which checks its tags before handing it the host's callbacks and registering it. The build runs
// as a child process whose output feeds the progress callback. The profile table, the callback and
// the last log line are file-wide state with no locking, so callers on several threads must
// serialise.
extern char** environ;
extern uint64_t host_frame_counter_value;  // host: the count of host frames (the word itself)

namespace {

// ---- profiles ------------------------------------------------------------------

struct BiosProfile {
    char stem[32];
    char model[32];
    uint32_t crc32;
    uint32_t size;
    bool crc_known;  // a row without the image's CRC-32 matches nothing
};

constexpr size_t kMaxProfiles = 16;
// The retail models a module can be built for. The CRC-32 of each model's
// image is not part of this build: those rows match no image until a build
// that knows them fills them in (bios_profile_add with the same stem).
BiosProfile profiles[kMaxProfiles] = {
    {"SCPH1001", "SCPH-1001", 0, 524288, false},
    {"SCPH5500", "SCPH-5500", 0, 524288, false},
    {"SCPH5501", "SCPH-5501", 0, 524288, false},
    {"SCPH5552", "SCPH-5552", 0, 524288, false},
};
// Must equal the number of rows initialised above. The rows from this index up to kMaxProfiles are
// free, and bios_profile_add takes them in order.
size_t profile_count = 4;

const BiosProfile* profile_for(uint32_t crc, uint32_t size) {
    // Without the crc_known test, an image of 524288 bytes whose CRC-32 happened to be 0 would
    // match the first shipped row.
    for (size_t i = 0; i < profile_count; ++i)
        if (profiles[i].crc_known && profiles[i].crc32 == crc && profiles[i].size == size) return &profiles[i];
    return nullptr;
}

// The stem becomes part of the cache file name and an argument of the build script, so separators,
// dots and spaces are refused. The length test leaves room for the terminator: 31 characters pass,
// 32 do not.
bool stem_ok(const char* s) {
    if (s == nullptr || *s == 0 || std::strlen(s) >= sizeof(BiosProfile::stem)) return false;
    for (; *s; ++s)
        if (!((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z') || (*s >= '0' && *s <= '9') || *s == '_' ||
              *s == '-'))
            return false;
    return true;
}

// ---- small helpers ---------------------------------------------------------------

bool is_regular(const char* path) {
    struct stat st {};
    return path != nullptr && *path != 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void put_msg(char* msg, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void put_msg(char* msg, size_t size, const char* format, ...) {
    // Callers may pass no buffer when they don't want the reason; a message that is too long is
    // cut to fit.
    if (msg == nullptr || size == 0) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(msg, size, format, ap);
    va_end(ap);
}

// The image: 1 byte to 8 MiB, read whole; its size and CRC-32.
bool read_image(const char* path, uint32_t* size, uint32_t* crc) {
    if (path == nullptr || *path == 0) return false;
    FILE* f = fopen_input_file(path);
    if (f == nullptr) return false;
    std::vector<uint8_t> data;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long n = ok ? std::ftell(f) : -1;
    // When the first seek or ftell fails, n is -1, so the lower bound rejects that case together
    // with the empty file. The upper bound is tested before the buffer is allocated.
    ok = ok && n >= 1 && n <= 0x800000 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        data.resize(static_cast<size_t>(n));
        ok = std::fread(data.data(), 1, data.size(), f) == data.size();
    }
    std::fclose(f);
    if (!ok) return false;
    *size = static_cast<uint32_t>(data.size());
    *crc = crc32(data.data(), data.size());
    return true;
}

// Every folder on the way to the file, from the second character on.
void make_parent_dirs(const char* path) {
    const size_t n = std::strlen(path);
    if (n >= 1200) return;
    char buf[1200];
    // Starting at 1 skips the leading slash of an absolute path, which would give an empty folder
    // name. For "a/b/c.so" the loop makes "a" and then "a/b". The result of mkdir is ignored
    // because the folders usually exist already.
    for (size_t i = 1; i < n; ++i) {
        if (path[i] != '/' && path[i] != '\\') continue;
        std::memcpy(buf, path, i);
        buf[i] = 0;
        mkdir(buf, 0755);
    }
}

BiosModuleProgressFn progress_fn = nullptr;
void* progress_ctx = nullptr;
char last_log[512] = "";

// Runs the callback synchronously on the thread doing the build. The text may belong to a local
// string of the caller, so a receiver that wants to keep it must copy it.
void report(const char* text, float progress) {
    if (progress_fn != nullptr) progress_fn(progress_ctx, text, progress);
}

// ---- the host callbacks -------------------------------------------------------------
// Predicates answer as int: a module compiled as C reads the whole register.

// A miss of the module's table: the translated game's table first (the
// module knows nothing of it), as the program's own dispatcher looks up the
// game's text there; then the dispatch miss (overlays, the interpreter).
int cb_dispatch_miss(CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    const GameModule* g = active_game_module();
    // Dropping the top three bits makes the cached and uncached views of an address equal:
    // 0x80010000 and 0xA0010000 both give 0x00010000. The RAM mask then folds mirrors of RAM onto
    // one key.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const uint32_t key = phys & ram_mask;
    // The subtraction is unsigned, so a key below the text start wraps to a huge value and fails
    // the same comparison that rejects keys past the end.
    if (g != nullptr && phys < 0x800000u && key - g->text_phys < g->text_size) {
        if (const DispatchEntry* e = dispatch_table_find(g->table, g->count, key)) {
            // The span of bytes to verify. With code ranges it is the exact range of the entry.
            // Without them it is the distance to the next key, held between 256 and 0x10000: a
            // next key 0x40 away still checks 256 bytes, one 0x400 away checks 0x400, and the last
            // entry uses 256.
            uint32_t start = key, extent = 256;
            if (g->code_ranges != nullptr) {
                start = g->code_ranges[e - g->table][0];
                extent = g->code_ranges[e - g->table][1] - start;
            } else if (e + 1 < g->table + g->count && uint32_t(e[1].key) - key > extent) {
                extent = uint32_t(e[1].key) - key < 0x10000u ? uint32_t(e[1].key) - key : 0x10000u;
            }
            // Keys below 0x10000 run without the range check. Above that, a range that fails it
            // falls through to dispatch_miss instead of running the translated body.
            if (key < 0x10000u || bus_text_range_native_ok(start, extent)) {
                // These are set before the body runs so that whatever it calls sees the right
                // function. current_func takes the masked key, while current_guest_function keeps
                // the address as the guest used it.
                current_func = key;
                current_guest_function = pc;
                dbg_dispatch_tap(key);
                dispatch_body_run(e->fn, cpu);
                static_dispatch_hits += 1;
                return 1;
            }
        }
    }
    return dispatch_miss(cpu, pc, stop_pc) ? 1 : 0;
}
int cb_must_interpret(uint32_t a) { return bus_must_interpret(a) ? 1 : 0; }
int cb_text_ok(uint32_t phys, uint32_t length) { return bus_text_range_native_ok(phys, length) ? 1 : 0; }
int cb_bless(uint32_t phys) { return bus_kernel_bless_lookup(phys) ? 1 : 0; }
// Gives the module a function it can call where the host has no trace hook to offer; 0 is the
// answer for each address.
int cb_trace_none(CpuState*, uint32_t) { return 0; }
void cb_exception_none(CpuState*) {}
// The dispatcher's hooks before the table: the HLE BIOS call hook and, for
// anything but the call vectors (which the module performs itself next),
// the guest function overrides (either returns to ra) and the wait
// routine's skip-ahead (which only charges time and lets the code run).
int cb_call_hook(CpuState* cpu, uint32_t phys) {
    if (hle_bios_call_hook(cpu, phys)) return 1;
    if (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) return 0;
    if (override_dispatch(cpu, phys) != 0) return 1;
    horizon_try(cpu, phys);
    return 0;
}
// The callback field is a pointer to a function pointer, so it needs a variable to point at. A
// local in fill_callbacks would be gone before the module's init is even called.
int (*call_hook_ptr)(CpuState*, uint32_t) = cb_call_hook;

// The caller's struct starts uninitialised, so a field added to BiosHostCallbacks must be set here
// too or the module receives garbage. The entries taken with & are addresses of live host
// variables, through which the module sees later changes.
void fill_callbacks(BiosHostCallbacks* cb) {
    cb->size = sizeof(BiosHostCallbacks);
    cb->exc_overflow = exc_overflow;
    cb->exc_break = exc_break;
    cb->exc_address_error_load = exc_address_error_load;
    cb->exc_return_from_handler = exc_return_from_handler;
    cb->dispatch_miss = cb_dispatch_miss;
    cb->bus_must_interpret = cb_must_interpret;
    cb->text_range_native_ok = cb_text_ok;
    cb->bus_kernel_bless_lookup = cb_bless;
    cb->trace_hook = cb_trace_none;
    cb->dispatch_game_entry_reached = dispatch_game_entry_reached;
    cb->dispatch_call_hook = dispatch_call_hook;
    cb->dbg_dispatch_tap = dbg_dispatch_tap;
    cb->exception_hook = cb_exception_none;
    cb->dispatch_trace = dispatch_trace_segment_miss;
    cb->hle_call_hook = &call_hook_ptr;
    cb->dispatch_depth = &dispatch_depth;
    cb->static_dispatch_hits = &static_dispatch_hits;
    cb->current_func = &current_func;
    cb->return_pending_resumed = &dispatch_return_pending_resumed;
    cb->ram_mask = &ram_mask;
    cb->host_frame_counter = &host_frame_counter_value;
    cb->mod_override_armed = &mod_override_armed;
    cb->mod_override_at_entry = mod_override_at_entry;
    cb->mod_call_target_count = mod_call_target_count();
    cb->dispatch_call_target = dispatch_call_target;
}

}  // namespace

// ---- profiles ------------------------------------------------------------------

bool bios_profile_add(const char* stem, const char* model, uint32_t crc, uint32_t size) {
    // A known stem overwrites its row in place, so adding SCPH1001 with a CRC-32 completes the
    // shipped row and uses up none of the free ones. The arguments are checked before the table is
    // touched, so a refused call changes nothing.
    if (!stem_ok(stem) || model == nullptr || *model == 0) return false;
    BiosProfile* row = nullptr;
    for (size_t i = 0; i < profile_count && row == nullptr; ++i)
        if (std::strcmp(profiles[i].stem, stem) == 0) row = &profiles[i];
    if (row == nullptr) {
        if (profile_count >= kMaxProfiles) return false;
        row = &profiles[profile_count++];
    }
    std::snprintf(row->stem, sizeof row->stem, "%s", stem);
    // A model name over 31 characters is cut here. The stem can't be, since stem_ok has already
    // limited its length.
    std::snprintf(row->model, sizeof row->model, "%s", model);
    row->crc32 = crc;
    row->size = size;
    row->crc_known = true;
    return true;
}

const char* bios_model_for_crc(uint32_t crc, uint32_t size) {
    const BiosProfile* p = profile_for(crc, size);
    // The pointer leads into the profile table, so a later bios_profile_add with the same stem
    // changes the text behind it.
    return p != nullptr ? p->model : nullptr;
}

uint32_t bios_module_codegen_hash() { return KX_BIOS_CODEGEN_HASH; }

// ---- log and progress --------------------------------------------------------------

void bios_module_log(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The line is kept without the prefix and cut at 511 characters. Since the buffer is reused, a
    // pointer from bios_module_last_log shows the newest line rather than the one it was fetched
    // for.
    std::vsnprintf(last_log, sizeof last_log, format, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", last_log);
    std::fflush(stdout);
}

const char* bios_module_last_log() { return last_log; }

void bios_module_set_progress_callback(BiosModuleProgressFn fn, void* context) {
    progress_fn = fn;
    progress_ctx = context;
}

bool bios_build_progress_for_line(const char* line, std::string* text, float* progress) {
    while (*line == ' ') ++line;
    std::string own(line);
    while (!own.empty() && (own.back() == '\n' || own.back() == '\r')) own.pop_back();
    // Blank lines and lines holding this opcode text are echoed by the caller but never reach the
    // progress callback.
    if (own.empty() || own.find("opcode 0x2F") != std::string::npos) return false;
    if (own.size() > 199) own.resize(199);
    struct Row {
        const char* start;
        float progress;
        const char* shown;  // null: the line itself
    };
    // Matched by prefix. A line starting with "emit:" reports 0.15 with the fixed text, one
    // starting with "dump:" reports 0.05 with its own text, and a line that matches no row is
    // shown as it is with -1.
    static const Row rows[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image…"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)…"},
        {"self-check:", 0.90f, "Checking the built backend…"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    *progress = -1.0f;
    *text = own;
    for (const Row& r : rows) {
        // compare limits the count to the line's own length, so a line shorter than the prefix,
        // such as "emit", is unequal and not an error.
        if (own.compare(0, std::strlen(r.start), r.start) != 0) continue;
        *progress = r.progress;
        if (r.shown != nullptr) *text = r.shown;
        break;
    }
    return true;
}

// ---- the toolchain ------------------------------------------------------------------

int locate_overlay_toolchain(const char* exe_dir, BiosToolchain* out) {
    // Clearing first means an early return leaves empty strings and zero flags. The later test of
    // compiler[0] relies on this too.
    std::memset(out, 0, sizeof *out);
    if (exe_dir == nullptr || *exe_dir == 0) return 0;
    // This is the one join whose length needs testing. dir holds at most 1023 characters, and the
    // longest suffix added below, the 21 of "/bios_module_build.py", still fits in 1100.
    if (std::snprintf(out->dir, sizeof out->dir, "%s/overlay_toolchain", exe_dir) >= int(sizeof out->dir)) return 0;
    std::snprintf(out->python, sizeof out->python, "%s/python/bin/python3", out->dir);
    std::snprintf(out->script, sizeof out->script, "%s/bios_module_build.py", out->dir);
    std::snprintf(out->translator, sizeof out->translator, "%s/kestrelix-bios", out->dir);
    std::snprintf(out->tcc, sizeof out->tcc, "%s/tcc/tcc", out->dir);
    // The interpreter, the script and the translator are all required. tcc is optional because a
    // gcc can do its work.
    if (!is_regular(out->python) || !is_regular(out->script) || !is_regular(out->translator)) return 0;
    out->tcc_usable = is_regular(out->tcc) ? 1 : 0;
    char path[1100];
    std::snprintf(path, sizeof path, "%s/compiler.txt", out->dir);
    if (FILE* f = fopen_input_file(path, "r")) {
        char line[1101] = "";
        if (std::fgets(line, sizeof line, f) != nullptr) {
            size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = 0;
            // Only the first line of the file counts, and it must name an existing regular file. A
            // bare command name isn't searched for in PATH, so it is normally ignored and the
            // choice falls to the tests below.
            if (n > 0 && is_regular(line)) std::snprintf(out->compiler, sizeof out->compiler, "%s", line);
        }
        std::fclose(f);
    }
    if (out->compiler[0] != 0) {
        out->use_gcc = 1;
        return 1;
    }
    // A compiler found on the system is preferred to the staged tcc. With neither, the toolchain
    // counts as unusable even though its scripts are present.
    out->use_gcc = have_c_compiler() ? 1 : 0;
    return out->use_gcc || out->tcc_usable ? 1 : 0;
}

int bios_module_builder_available(const char* exe_dir) {
    BiosToolchain tc;
    return bios_backend_find_bundled() != nullptr && locate_overlay_toolchain(exe_dir, &tc) ? 1 : 0;
}

// ---- the cache ------------------------------------------------------------------------

int bios_module_cache_path(const char* exe_dir, const char* stem, uint32_t crc, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    const size_t cap = size < 1400 ? size : 1400;
    // The ABI number and the generator hash are part of the folder name, so a program with a
    // different generator looks in another folder and builds afresh. With ABI 3 the folder reads
    // bm3_, the hash and _f0, and the file is the stem, the image's CRC-32 and .so.
    const int n = std::snprintf(buf, cap, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", exe_dir, "linux-x64",
                                int(kBiosModuleAbi), bios_module_codegen_hash(), 0, stem, crc);
    // snprintf returns the length it wanted to write, so a value at or over the capacity means the
    // path was cut. The buffer is emptied so that a shortened path can't be mistaken for a real
    // one.
    if (n < 0 || size_t(n) >= cap) {
        buf[0] = 0;
        return 0;
    }
    return n;
}

int bios_module_cached_path(const char* image_path, const char* exe_dir) {
    uint32_t size = 0, crc = 0;
    if (!read_image(image_path, &size, &crc)) return 0;
    const BiosProfile* p = profile_for(crc, size);
    char path[1400];
    if (p == nullptr || !bios_module_cache_path(exe_dir, p->stem, crc, path, sizeof path)) return 0;
    // Tests just that the file exists. The module's tags are checked when it is loaded, so a 1
    // here doesn't promise that load_bios_module will accept it.
    return is_regular(path) ? 1 : 0;
}

// ---- loading ----------------------------------------------------------------------------

const BiosBackend* load_bios_module(const char* path, char* msg, size_t msg_size) {
    if (!is_regular(path)) {
        put_msg(msg, msg_size, "module file missing");
        return nullptr;
    }
    char err[256] = "";
    void* h = shard_dlopen(path, err, sizeof err);
    if (h == nullptr) {
        put_msg(msg, msg_size, "%s", err);
        return nullptr;
    }
    auto abi = reinterpret_cast<uint32_t (*)()>(shard_dlsym(h, "psx_bios_module_abi"));
    auto hash = reinterpret_cast<uint32_t (*)()>(shard_dlsym(h, "psx_bios_module_codegen_hash"));
    auto init = reinterpret_cast<int (*)(const uintptr_t*, const BiosHostCallbacks*)>(
        shard_dlsym(h, "psx_bios_module_init"));
    auto backend_fn = reinterpret_cast<const BiosBackend* (*)()>(shard_dlsym(h, "psx_bios_module_backend"));
    // The common exit for a module that opened but failed a check: it writes the message and
    // closes the handle, after which none of the function pointers above may be called. Messages
    // without placeholders pass two zeros, which the formatter ignores.
    auto refuse = [&](const char* format, uint32_t a, uint32_t b) -> const BiosBackend* {
        put_msg(msg, msg_size, format, a, b);
        shard_dlclose(h);
        return nullptr;
    };
    if (!abi || !hash || !init || !backend_fn) return refuse("not a BIOS module (exports missing)", 0, 0);
    const uint32_t module_abi = abi();
    // Both tags are compared before init is called. The module reads the callback table by fixed
    // offsets, so one built for another layout would pick up the wrong pointers.
    if (module_abi != kBiosModuleAbi) return refuse("ABI tag %08x != host %08x", module_abi, kBiosModuleAbi);
    const uint32_t module_hash = hash();
    if (module_hash != bios_module_codegen_hash())
        return refuse("codegen hash %08x != host %08x", module_hash, bios_module_codegen_hash());
    BiosHostCallbacks cb;
    fill_callbacks(&cb);
    if (init(build_shard_services_table(), &cb) == 0) return refuse("module init refused the callback tables", 0, 0);
    const BiosBackend* b = backend_fn();
    if (b == nullptr || b->descriptor == nullptr || b->dispatch == nullptr || b->dispatch_until == nullptr)
        return refuse("module descriptor incomplete", 0, 0);
    // From here on the handle stays open on purpose: the registry holds the module's backend,
    // whose dispatch functions live in the loaded object.
    if (!register_bios_backend(b)) return refuse("backend registry full", 0, 0);
    const char* id = b->descriptor->image_id;
    bios_module_log("loaded %s (%s, CRC %08X)", path, id != nullptr ? id : "?", b->descriptor->crc32);
    return b;
}

// ---- building -----------------------------------------------------------------------------

std::vector<std::string> bios_build_arguments(const BiosToolchain* tc, const char* image_path, const char* stem,
                                              const char* module_path) {
    std::vector<std::string> a = {tc->python,  tc->script, "--dump",   image_path, "--toolchain", tc->dir,
                                  "--stem",    stem,       "--out",    module_path, "--flavor",   "0",
                                  "--arch-abi", "linux-x64", "--compiler", tc->use_gcc ? "gcc" : "tcc"};
    // The script always receives the kind of compiler. A path follows for tcc, or for a gcc named
    // in compiler.txt; a gcc found on the system is passed by kind alone.
    if (!tc->use_gcc) {
        a.insert(a.end(), {"--tcc", tc->tcc});
    } else if (tc->compiler[0] != 0) {
        a.insert(a.end(), {"--gcc", tc->compiler});
    }
    return a;
}

int run_bios_build_process(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that adddup2 places on
    // descriptor 1 doesn't carry the flag, so the child still has its standard output; its
    // standard error isn't redirected.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    // The array borrows the strings' own buffers, so argv must stay unchanged until the spawn has
    // returned. The null added after the loop ends the list, as posix_spawn requires.
    for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. While it is open the pipe never reports
    // end of file, and the read loop below would wait forever after the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    FILE* out = fdopen(fds[0], "r");
    if (out == nullptr) {
        close(fds[0]);
    } else {
        char line[1024];
        // The output is drained before waitpid because a child blocked on a full pipe would never
        // exit. A line over 1023 characters arrives in pieces, and each piece is judged as a line
        // of its own.
        while (std::fgets(line, sizeof line, out) != nullptr) {
            std::fputs(line, stdout);
            std::string text;
            float progress = -1.0f;
            if (bios_build_progress_for_line(line, &text, &progress)) report(text.c_str(), progress);
        }
        std::fclose(out);
    }
    std::fflush(stdout);
    int status = 0;
    // A signal can interrupt the wait, in which case it is repeated; any other error gives up.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child that exits with 2 yields 2, while one killed by a signal yields -1, which
    // build_bios_module also treats as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int build_bios_module(const BiosToolchain* tc, const char* image_path, const char* stem, const char* module_path,
                      char* msg, size_t msg_size) {
    const std::vector<std::string> argv = bios_build_arguments(tc, image_path, stem, module_path);
    // The command as it is shown: each argument quoted, so the line reads as
    // one could type it; the child gets the arguments themselves.
    std::string shown;
    for (const std::string& a : argv) {
        if (!shown.empty()) shown += ' ';
        // An option such as --dump is shown bare, while a path goes through quote_arg because the
        // slash isn't in the list.
        const bool plain = a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                           std::string::npos;
        shown += plain ? a : quote_arg(a);
    }
    // Measured on the displayed form, so the separating spaces count towards the limit too.
    if (shown.size() > 6142) {
        put_msg(msg, msg_size, "build command too long");
        return 0;
    }
    bios_module_log("building %s backend from %s with %s (one-time; this can take a while)", stem, image_path,
                    tc->use_gcc ? "gcc" : "tcc");
    report("Starting the BIOS build…", 0.02f);
    std::printf("psx_bios_module: %s\n", shown.c_str());
    std::fflush(stdout);
    const int status = run_bios_build_process(argv);
    if (status != 0) {
        put_msg(msg, msg_size, "bios_module_build.py exited %d (see log above)", status);
        return 0;
    }
    // An exit status of 0 isn't taken as proof: the module must also be at the expected path.
    if (!is_regular(module_path)) {
        put_msg(msg, msg_size, "builder reported success but wrote no module");
        return 0;
    }
    return 1;
}

const BiosBackend* ensure_bios_backend(const char* image_path, const char* exe_dir, int build_allowed, char* msg,
                                       size_t msg_size) {
    if (bios_backend_find_bundled() == nullptr) {
        put_msg(msg, msg_size, "no bundled backend (setup host)");
        return nullptr;
    }
    uint32_t size = 0, crc = 0;
    if (!read_image(image_path, &size, &crc)) {
        put_msg(msg, msg_size, "cannot read the BIOS file");
        return nullptr;
    }
    const BiosProfile* p = profile_for(crc, size);
    if (p == nullptr) {
        put_msg(msg, msg_size, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    // Comes before any look at the disk, so a module already loaded is reused. The profile test
    // comes earlier still, so an image without a row gets null even if a registered backend would
    // match it.
    if (const BiosBackend* b = bios_backend_find_image(size, crc)) return b;
    // No folder given: the working directory, never the file system's root.
    if (exe_dir == nullptr || *exe_dir == 0) exe_dir = ".";
    char path[1400];
    if (!bios_module_cache_path(exe_dir, p->stem, crc, path, sizeof path)) {
        put_msg(msg, msg_size, "cache path too long");
        return nullptr;
    }
    if (is_regular(path)) {
        char why[256] = "";
        // The reason goes into a local buffer because a rejected cache file isn't yet a failure
        // for the caller. The file is logged and removed; if building isn't allowed, the caller
        // then gets "not built yet".
        if (const BiosBackend* b = load_bios_module(path, why, sizeof why)) return b;
        bios_module_log("cached module %s rejected: %s (rebuilding)", path, why);
        std::remove(path);
    }
    if (!build_allowed) {
        put_msg(msg, msg_size, "not built yet");
        return nullptr;
    }
    BiosToolchain tc;
    if (!locate_overlay_toolchain(exe_dir, &tc)) {
        put_msg(msg, msg_size, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    // Done before the build so that the script is given an output path whose folders already
    // exist.
    make_parent_dirs(path);
    if (!build_bios_module(&tc, image_path, p->stem, path, msg, msg_size)) return nullptr;
    char why[256] = "";
    // The new module faces the same checks as a cached one. If it is refused, the file stays on
    // disk, and the next call tries it again and removes it if it fails once more.
    if (const BiosBackend* b = load_bios_module(path, why, sizeof why)) return b;
    put_msg(msg, msg_size, "freshly built module rejected: %s", why);
    return nullptr;
}
