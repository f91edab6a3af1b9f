// The overlay worker: at start-up, beside the rest of the host's start-up,
// it places the capture store, configures the shard cache, seeds the
// native-block list, checks the staged compile toolchain, chooses the
// compiler and hands the compile command to the autocompile driver.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "cdrom/shards/data_shards.h"
#include "config/shared/file_kind.h"
#include "modules/overlay/overlay.h"

namespace fs = std::filesystem;

namespace {

// Must not be joinable when start_overlay_worker runs again, because assigning over a joinable
// std::thread ends the process.
std::thread worker;
// Written on the worker thread and read by join_overlay_worker only after the join, which gives
// the ordering, so no lock is needed.
std::exception_ptr worker_error;

// Only the first character counts: unset, empty and anything starting with 0 are off, while "no"
// or "false" is on.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The folder of the running executable (or of the AppImage it runs from).
std::string exe_dir(const std::string& location) {
    // Inside an AppImage the executable lives in a temporary mount, so the folder of the image
    // file is used for data that must outlast the run.
    if (const char* app = std::getenv("APPIMAGE"); app && *app) return fs::path(app).parent_path().string();
    std::error_code ec;
    // A location with a slash is made absolute against the current folder. A bare name came from a
    // PATH search and says nothing about the folder, so the /proc link is read instead, with "."
    // if that fails.
    if (location.find('/') != std::string::npos) return fs::absolute(location, ec).parent_path().string();
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// KEY=VALUE lines; only the two capture keys are taken.
void read_env_file(const fs::path& file, std::string& captures, std::string& root) {
    std::ifstream in;
    // A file that cannot be opened leaves both outputs as they were, so the caller simply tries
    // the next one.
    if (!open_input_stream(in, file.string(), std::ios::in)) return;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // Quotes come off only as a matching pair, so a value that is a single quote character
        // stays. Spaces around the equals sign are not trimmed, and a key written with one before
        // it does not match.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // A repeated key overwrites the earlier value, so the last line in the file wins.
        if (key == "PSX_OVERLAY_CAPTURES") captures = value;
        if (key == "PSX_OVERLAY_CAPTURE_ROOT") root = value;
    }
}

}  // namespace

std::string resolve_config_path(const std::string& base, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return (fs::path(base) / path).string();
}

// Keeps a path with spaces as one argument; configure_autocompile also relies on the leading quote
// to find where the interpreter's path ends.
std::string quote_arg(const std::string& text) { return "\"" + text + "\""; }

// Starts with the quoted interpreter, because configure_autocompile takes the first word of the
// command as the program to test. The compiler argument must be exactly "gcc" or "tcc" for its
// path option to be added.
std::string build_overlay_autocompile_command(const OverlayCompileInputs& in, const char* compiler) {
    const fs::path tc(in.toolchain_dir);
    std::string cmd = quote_arg(in.interpreter) + " " + quote_arg((tc / "compile_overlays.py").string());
    cmd += " --captures " + quote_arg(in.captures_path);
    cmd += " --game-toml " + quote_arg(in.game_config_path.empty() ? "game.toml" : in.game_config_path);
    cmd += " --recompiler " + quote_arg((tc / in.recompiler_name).string());
    cmd += " --runtime-include " + quote_arg((tc / "include").string());
    cmd += " --project-root " + quote_arg(in.toolchain_dir);
    // With out_base set to the executable's folder this is the same cache folder that
    // overlay_worker_main gives the runtime, so compiled shards land where they are looked up.
    cmd += " --out-dir " + quote_arg((fs::path(in.out_base) / "cache").string());
    cmd += " --cps";  // the compiled-in unit always runs in continuation-passing form
    cmd += std::string(" --compiler ") + compiler;
    // The option is left out when no compiler path was recorded, whereas the tcc path is passed
    // whenever tcc is chosen.
    if (std::string(compiler) == "gcc" && !in.gcc_path.empty()) cmd += " --gcc " + quote_arg(in.gcc_path);
    if (std::string(compiler) == "tcc") cmd += " --tcc " + quote_arg((tc / "tcc" / in.tcc_name).string());
    return cmd;
}

void overlay_worker_main(const OverlayWorkerArgs& a) {
    const std::string exe = exe_dir(a.executable_location);
    std::string captures = env_or_empty("PSX_OVERLAY_CAPTURES");
    std::string capture_root = env_or_empty("PSX_OVERLAY_CAPTURE_ROOT");
    // The env files are read only when neither variable is set in the environment, so a real
    // variable is not mixed with file values.
    if (captures.empty() && capture_root.empty()) {
        std::vector<fs::path> files = {fs::path(a.project_root) / ".kestrelix.env", fs::path(a.project_root) / ".env"};
        fs::path d = exe;
        // Walks up from the executable's folder, at most eight levels. From /opt/game/bin it adds
        // four files: one each for that folder, /opt/game, /opt and the root, where the loop
        // stops.
        for (int i = 0; i < 8; ++i) {
            files.push_back(d / ".kestrelix.env");
            if (d == d.root_path() || d.parent_path() == d) break;
            d = d.parent_path();
        }
        for (const fs::path& f : files) {
            read_env_file(f, captures, capture_root);
            // The first file that yields either key ends the search, so project files beat those
            // near the executable, and nearer folders beat their parents.
            if (!captures.empty() || !capture_root.empty()) break;
        }
    }
    const std::string fallback = (fs::path(exe) / "overlay_captures.json").string();
    std::string store;
    // A capture file path wins over a capture root. Only the root form adds the game id as a
    // folder, which keeps the stores of different games apart.
    if (!captures.empty())
        store = resolve_config_path(a.project_root, captures);
    else if (!capture_root.empty())
        store = (fs::path(resolve_config_path(a.project_root, capture_root)) / a.game_id / "overlay_captures.json")
                    .string();
    else
        store = fallback;
    {
        std::error_code ec;
        const fs::path folder = fs::path(store).parent_path();
        if (!folder.empty()) fs::create_directories(folder, ec);
        // A folder that cannot be created is not fatal; the store moves beside the executable
        // instead.
        if (ec) {
            std::fprintf(stderr, "kestrelix: cannot create overlay capture store %s: %s\n", folder.string().c_str(),
                         ec.message().c_str());
            store = fallback;
        }
    }
    // A refused path gets one more try with the fallback. If that is refused too, the exception
    // leaves the worker and resurfaces in join_overlay_worker.
    if (!capture_store_set_path(store.c_str())) {
        store = fallback;
        if (!capture_store_set_path(store.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    capture_set_load_tracking(true);
    std::printf("kestrelix: additive overlay capture store = %s (+ .d history)\n", store.c_str());

    // Stays empty when history is off, no folder is configured or the folder cannot be created,
    // and the history is then initialised with a null folder.
    std::string immutable;
    if (a.capture_history && !a.capture_persist_dir.empty()) {
        const fs::path dir = fs::path(a.project_root) / a.capture_persist_dir;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            std::fprintf(stderr, "kestrelix: cannot create overlay capture history %s: %s\n", dir.string().c_str(),
                         ec.message().c_str());
        else
            immutable = dir.string();
    }
    capture_history_init(a.capture_history, immutable.empty() ? nullptr : immutable.c_str(), a.game_id.c_str());

    // This one string goes to the native loader, the data shards and later the compile
    // environment, so all three agree on the cache location.
    const std::string cache_root = (fs::path(exe) / "cache").string();
    overlay_native_config(cache_root.c_str(), a.game_id.c_str(), a.config_fingerprint);
    datashard_set_root(cache_root.c_str(), a.game_id.c_str());
    for (uint32_t addr : a.native_block) native_block_add(addr);
    if (!a.native_block.empty())
        std::printf("kestrelix: overlay native blocklist seeded with %zu entr%s\n", a.native_block.size(),
                    a.native_block.size() == 1 ? "y" : "ies");
    // Capture on demand stays off until a compile command has been configured at the end; each
    // early return below leaves it off.
    autocapture_set_enabled(false);

    const fs::path tc = fs::path(exe) / "overlay_toolchain";
    const fs::path interp = tc / "python" / "bin" / "python3";
    std::error_code ec;
    // The hash check runs only when the interpreter exists, so a missing toolchain raises no
    // stale-toolchain warning. The override variable skips the check altogether, and its warning
    // with it.
    const bool usable = fs::exists(interp, ec) && (env_on("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
                                                   check_codegen_hash((tc / "include").c_str(), overlay_codegen_hash()));
    std::string gcc_path;
    {
        std::ifstream in;
        open_input_stream(in, (tc / "compiler.txt").string(), std::ios::in);
        std::string first;
        if (in && std::getline(in, first)) {
            // getline already removed the newline; this also drops the carriage return of a CRLF
            // file and trailing spaces, which would make the existence test fail.
            while (!first.empty() && (first.back() == ' ' || first.back() == '\r' || first.back() == '\n'))
                first.pop_back();
            if (!first.empty() && fs::exists(first, ec)) gcc_path = first;
        }
    }
    // Having gcc is not enough: there must also be a way to drive it, either the staged toolchain
    // or a configured gcc command.
    const bool gcc_available = (usable || a.has_gcc_cmd) && (have_c_compiler() || !gcc_path.empty());
    const int tier = resolve_overlay_backend(a.backend.empty() ? nullptr : a.backend.c_str(), gcc_available);
    // The values are matched to the fields by position, so a change to the order in
    // OverlayCompileInputs must be repeated here.
    OverlayCompileInputs in{interp.string(), tc.string(), store, a.game_config_path, "kestrelix-game", exe,
                            gcc_path, "tcc"};
    std::string command;
    if (tier == 3) {
        // A configured command wins over the bundled toolchain in both tiers and needs no usable
        // toolchain. With neither, command stays empty and the function ends before autocompile is
        // set up.
        if (a.has_tcc_cmd) {
            command = a.tcc_cmd;
        } else if (usable) {
            command = build_overlay_autocompile_command(in, "tcc");
            std::printf("kestrelix: tcc tier using bundled toolchain (%s)\n", tc.string().c_str());
        } else {
            std::printf("kestrelix: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        tc.string().c_str());
        }
    } else {
        if (a.has_gcc_cmd) {
            command = a.gcc_cmd;
        } else if (usable) {
            command = build_overlay_autocompile_command(in, "gcc");
            std::printf("kestrelix: gcc tier using bundled toolchain (%s) with %s\n", tc.string().c_str(),
                        gcc_path.empty() ? "gcc from PATH" : gcc_path.c_str());
        }
    }
    // Checked after the tier choice so that it replaces whatever command was picked and also
    // supplies one where none was found.
    if (const char* o = std::getenv("PSX_OVERLAY_AUTOCOMPILE_CMD"); o && *o) {
        command = o;
        std::printf("kestrelix: overlay autocompile command overridden by environment\n");
    }
    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("kestrelix: overlay autocompile disabled by environment\n");
        return;
    }
    if (command.empty()) return;
    // Has to come before configure_autocompile, which exports the cache and capture paths only if
    // they are already stored.
    set_autocompile_paths(cache_root.c_str(), store.c_str());
    // The compile script names the shard folder as the runtime does.
    char config_hash[16];
    std::snprintf(config_hash, sizeof config_hash, "0x%08X", a.config_fingerprint);
    setenv("PSX_OVERLAY_GAME_ID", a.game_id.c_str(), 1);
    setenv("PSX_OVERLAY_CONFIG_HASH", config_hash, 1);
    std::string cwd = a.project_root;
    if (const char* w = std::getenv("PSX_OVERLAY_AUTOCOMPILE_CWD"); w && *w) cwd = w;
    configure_autocompile(command.c_str(), cwd.c_str());
    // Turned on last, once a command and its environment are in place to make use of the captures.
    autocapture_set_enabled(true);
    std::printf("kestrelix: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(tier),
                cache_root.c_str(), store.c_str());
    std::fflush(stdout);
}

// The thread keeps only a reference to args, so the caller must keep that object alive and
// unchanged until join_overlay_worker returns.
void start_overlay_worker(const OverlayWorkerArgs& args) {
    worker_error = nullptr;
    try {
        worker = std::thread([&args] {
            try {
                overlay_worker_main(args);
            } catch (...) {
                // An exception that left the thread function would end the process, so it is
                // stored here and carried over to the joining thread.
                worker_error = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    }
}

// Does nothing when no worker was started. The stored error is cleared before it is rethrown, so a
// second call returns normally instead of failing again.
void join_overlay_worker() {
    if (worker.joinable()) worker.join();
    if (worker_error) {
        std::exception_ptr e = worker_error;
        worker_error = nullptr;
        std::rethrow_exception(e);
    }
}
