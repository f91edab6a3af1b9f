/*
 * Chooses the BIOS image at start-up, fills the launcher's host record with PlayStation defaults,
 * runs the disc preparation script and maps a disc serial to a region label. The BIOS choice tries
 * the player's image first and the bundled one second, and explains a failure through the dialogs
 * in the shared BiosChoiceState or on stderr. It also stores module_dir in that state, where the
 * host defaults and the disc tool read it. The host record receives pointers into static storage
 * held here and callbacks into the disc and BIOS checks.
 */
#include "launcher/model/setup_host.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "input/cards/card_service.h"
#include "launcher/model/bios_choice.h"
#include "launcher/model/bios_files.h"
#include "launcher/model/disc_checks.h"
#include "launcher/model/model_text.h"
#include "modules/bios_backend.h"
#include "modules/bios_module.h"
#include "modules/dispatch.h"

// Declared by hand because POSIX leaves this to the program; posix_spawnp needs it to give the
// child the same environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The open BIOS image shipped beside the program. It carries the demo in its
// program slot, and that translation is registered beside the bundled one:
// the image is accepted when it maps to any backend compiled into the program.
constexpr const char* kBundledBiosPath = "bios/openbios.bin";

void say(void (*dialog)(const char*, const char*), const char* title, const std::string& text) {
    if (dialog)
        dialog(title, text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", title, text.c_str());
}

// The error_code overload keeps a failed lookup, such as an unreadable folder, from throwing; it
// then counts as no file.
bool is_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Runs argv (the program looked up on PATH, no shell) and waits: its exit
// status, 1 when a signal ended it, -1 when it could not start.
int run_and_wait(const std::vector<std::string>& args) {
    // Holds borrowed pointers into args, which outlives the call. The list must end in a null
    // pointer, and the const_cast is needed only for the signature, as the strings are not
    // modified.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A failed wait also gives -1, so that value does not prove that the program never ran.
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

// One object for the whole process, returned by reference, so what a caller sets here is what
// identify_disc_entry uses on its next call.
DiscCheckConfig& launcher_disc_check_config() {
    static DiscCheckConfig config;
    return config;
}

// Has no parameter for a configuration, since it is stored as a plain callback in the host record;
// the shared object supplies it.
int identify_disc_entry(const char* path, DiscIdentity* out) {
    return check_launcher_disc(path, launcher_disc_check_config(), out);
}

// Returns the first usable choice in this order: the image named by the player, the one in
// bios.cfg, then the bundled image in a built-in build. An empty result has in some cases been
// explained by a dialog here and in others by a line on stderr.
std::string run_first_setup_host(const char* exe_dir, const char* given_bios, bool explicit_bios) {
    BiosChoiceState& s = bios_choice_state();
    s.module_dir = exe_dir ? exe_dir : "";
    s.refused_bios.clear();
    const BiosBackend* bundled = bios_backend_find_bundled();
    // True when no retail backend is compiled in and none could be built from a module folder
    // either. An empty module_dir counts as having no builder.
    const bool only_openbios =
        !bios_backend_have_retail() && (s.module_dir.empty() || !bios_module_builder_available(s.module_dir.c_str()));
    // Without any backend no image could run, so this returns before a candidate is even looked
    // at.
    if (bios_backend_count() == 0) {
        say(s.warning_dialog, "Setup host — finish Generate & rebuild",
            "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & rebuild in the "
            "launcher. After that succeeds, open this same shortcut again — it starts the game from build-release/ "
            "(where bios/, mods/, and settings live).\n\nOr run build-release/<game>.exe directly.");
        return {};
    }
    // Requires the backend as well as the mode, which is what allows bundled to be dereferenced
    // further down without another null test.
    const bool builtin = s.builtin_mode && bundled;
    std::string candidate;
    // A built-in build that can run nothing but OpenBIOS skips the player's choice completely,
    // even an explicit one, and goes straight to the bundled image.
    if (!(builtin && only_openbios)) {
        // An explicit path shuts out bios.cfg, even when the named file does not exist. A stale
        // bios.cfg entry is dropped silently, whereas a missing explicit file ends the choice with
        // a message.
        if (explicit_bios && has_text(given_bios))
            candidate = resolve_bios_path(given_bios, s.module_dir);
        else if (const std::string cfg = read_cfg_path(s.module_dir, "bios.cfg"); is_file(cfg))
            candidate = cfg;
    }
    std::error_code ec;
    std::string refused;
    if (is_file(candidate)) {
        if (check_bios_acceptance(candidate)) return candidate;
        // Without a bundled image to fall back on, a refused candidate ends the choice. Otherwise
        // its path is kept so that the replacement can be announced once it really happens.
        if (!builtin) return {};
        refused = candidate;
    } else if (!candidate.empty() && fs::exists(candidate, ec)) {
        // Not a regular file (a folder, a FIFO): reading it could block, so
        // it goes to the loader, which refuses it by its kind.
        return candidate;
    } else if (explicit_bios && !candidate.empty()) {
        // A BIOS the player named that is not there is said by name; another
        // image is never run in its place.
        std::fprintf(stderr, "kestrelix: BIOS image %s not found\n", given_bios);
        return {};
    }
    if (builtin) {
        std::string path = resolve_bios_path(kBundledBiosPath, s.module_dir);
        // Anchors a relative result to the program's folder, so the bundled image does not depend
        // on the working directory.
        if (!path.empty() && fs::path(path).is_relative() && !s.module_dir.empty())
            path = (fs::path(s.module_dir) / path).string();
        uint32_t crc = 0;
        uint64_t size = 0;
        // Three things must hold: the file exists, its content matches a backend in the catalog,
        // and that backend can be activated. If one fails, control drops to the warning below.
        if (is_file(path))
            if (const BiosBackend* match = bios_catalog_match(path, &crc, &size); match && activate_bios_backend(match)) {
                // The bundled OpenBIOS stands in for the player's choice,
                // which is said; the run then does not pass for one on the
                // BIOS asked for.
                if (!refused.empty()) {
                    // Set only once the bundled image is certain to run, and cleared at the top of
                    // each call, so a non-empty value means a substitution took place in the
                    // latest choice.
                    s.refused_bios = refused;
                    std::fprintf(stderr, "kestrelix: the BIOS %s cannot be used; the bundled OpenBIOS runs instead\n",
                                 refused.c_str());
                }
                return path;
            }
        const char* id = bundled->descriptor && bundled->descriptor->image_id ? bundled->descriptor->image_id : "";
        say(s.warning_dialog, "Bundled BIOS Missing",
            std::string("This build ships its own BIOS (") + id +
                "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n" +
                (path.empty() ? "(default path)" : path) + "\n\nReinstall or rebuild.");
        return {};
    }
    // Reached only outside built-in mode and with no candidate left. The dialog explains what is
    // needed, and the line on stderr then tells how to supply it on the command line.
    const std::string accepts = bios_accepts_text();
    say(s.info_dialog, (s.game_title + " — PlayStation BIOS needed").c_str(),
        s.game_title +
            " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select your "
            "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
            accepts + ". Usually named " + kExpectedBiosName +
            " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT the game "
            "disc — that is asked for next.)");
    const std::string title = s.game_title + " — Step 1 of 2: select PlayStation BIOS (" + accepts + ")";
    if (s.headless)
        std::fprintf(stderr,
                     "kestrelix: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   "
                     "(or set it in game.toml).\n",
                     title.c_str(), "--bios");
    else
        std::fprintf(stderr,
                     "kestrelix: no graphical file picker on this platform — '%s'\n  must be supplied on the command "
                     "line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN --disc "
                     "/path/to/game.cue\n  (or set the path in game.toml). See the game's README, \"Building From "
                     "Source\".\n",
                     title.c_str(), "--bios");
    return {};
}

void launcher_host_defaults(LauncherHostConfig* host, const char* title, const char* subtitle, int player_count,
                            bool pad_type_locked, int player_tab_flag, int pad_type, const char* const* languages,
                            int language_count) {
    (void)player_tab_flag;  // read by the player tabs of the shell
    static const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    host->system_id = "psx";
    host->system_name = "PLAYSTATION";
    host->content_noun = "Disc";
    host->title = title;
    host->subtitle = subtitle;
    host->player_count = player_count;
    // An empty list leaves the record's own languages untouched. The pointer is stored as given,
    // so the array has to outlive the record.
    if (languages && language_count > 0) {
        host->languages = languages;
        host->language_count = language_count;
    }
    // The binding files beside the program (made there when the launcher
    // first writes them, never in the working folder) and the artwork
    // folder where it exists; the texts stay valid for the launcher's run.
    static std::string bindings, input, artwork;
    const BiosChoiceState& s = bios_choice_state();
    // These strings are static because the record keeps their c_str() pointers. A second call
    // assigns them anew, which can invalidate the pointers held by a record filled earlier.
    bindings = s.module_dir.empty() ? "" : (fs::path(s.module_dir) / "config.ini").string();
    input = s.module_dir.empty() ? "" : (fs::path(s.module_dir) / "keybinds.ini").string();
    artwork = s.package_dir.empty() ? "" : (fs::path(s.package_dir) / "artwork").string();
    std::error_code ec;
    host->bindings_path = bindings.empty() ? nullptr : bindings.c_str();
    host->input_path = input.empty() ? nullptr : input.c_str();
    // Only the artwork folder has to exist already; the two binding paths are passed on whether or
    // not their files are there.
    host->artwork_dir = !artwork.empty() && fs::is_directory(artwork, ec) ? artwork.c_str() : nullptr;
    host->pad_types_enabled = 1;
    host->pad_type_selectable = pad_type_locked ? 0 : 1;
    host->default_pad_type = pad_type;
    host->window_size_available = 1;
    host->renderer_choice_available = 1;
    host->renderer_names = kRenderers;
    host->renderer_count = 2;
    host->vsync_available = 1;
    host->vrr_available = 1;
    host->linear_filter_hidden = 1;
    host->smooth_motion_hidden = 1;
    host->hotkeys_editable = 1;
    // The host shortcuts and their default keys (F8, F7, Tab, F9; SDL
    // scancodes) and controller codes (none).
    static const char* const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    static const int32_t kShortcutKeys[] = {65, 64, 43, 66};
    // Names and keys are paired by index, so the two tables, the count and the loop limit have to
    // change together.
    host->hotkey_table = kShortcuts;
    host->hotkey_count = 4;
    for (int i = 0; i < 4; i++) {
        host->default_hotkey_keys[i] = kShortcutKeys[i];
        host->default_hotkey_pads[i] = 0;
    }
    host->fast_forward_min = 10;
    host->fast_forward_max = 50;
    host->fast_forward_gate = 10;
    host->card_slot_count = 2;
    host->card_service = file_card_service();
    host->companion_name = "BIOS";
    // A build with no retail backend does not demand a BIOS from the player.
    host->bios_required = bios_backend_have_retail();
    host->identify_disc = identify_disc_entry;
    host->read_bios_choice = check_bios_choice;
    host->netplay_enabled = 0;
    host->netplay_ops = nullptr;
}

// Returns 1 with a path in result, or 0 with the reason in error. Missing arguments return 0
// without touching either buffer.
int run_prepare_disc_tool(const char* source, char* result, size_t result_size, char* error, size_t error_size) {
    if (!has_text(source) || !result || result_size == 0) return 0;
    result[0] = '\0';
    if (error && error_size) error[0] = '\0';
    if (!is_file(source)) {
        copy_text(error, error_size, "Source dump not found.");
        return 0;
    }
    const std::string base = find_dir_containing(bios_choice_state().module_dir, "tools/prepare_disc.py");
    if (base.empty()) {
        copy_text(error, error_size, "tools/prepare_disc.py not found near the executable.");
        return 0;
    }
    const std::string script = (fs::path(base) / "tools" / "prepare_disc.py").string();
    const fs::path out_dir = fs::path(base) / "vosk";
    std::error_code ec;
    // The error code only keeps this call from throwing. Success is judged at the end, by whether
    // an output file exists.
    fs::create_directories(out_dir, ec);
    // The arguments go to the program as a list, so spaces and quotes in the source path reach the
    // script unchanged.
    int status = run_and_wait({"python3", script, source, "--out-dir", out_dir.string()});
    // The second name is tried after any failure, including a script that ran and gave up. The
    // status reported is then the second one: if python3 ends with 3 and python cannot start, the
    // text says exit -1.
    if (status != 0) status = run_and_wait({"python", script, source, "--out-dir", out_dir.string()});
    if (status != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                      status);
        copy_text(error, error_size, text);
        return 0;
    }
    // The script has to name its output after the game title for it to be found: a title of Foo is
    // looked up as "Foo (USA)" in the output folder.
    const std::string stem = (out_dir / (bios_choice_state().game_title + " (USA)")).string();
    // The order matters: when both files exist, the .cue is the one returned.
    for (const char* ext : {".cue", ".bin"})
        if (is_file(stem + ext)) {
            copy_text(result, result_size, (stem + ext).c_str());
            return 1;
        }
    copy_text(error, error_size, "prepare_disc finished but no .cue/.bin was written.");
    return 0;
}

const char* region_from_serial(const char* serial) {
    if (!serial || std::strlen(serial) <= 2) return "";
    // Holds seven characters and a terminator, enough for the prefixes below, the longest of which
    // has four.
    char up[8] = {};
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // hold.
    for (size_t i = 0; i < sizeof up - 1 && serial[i]; ++i) up[i] = char(std::toupper(static_cast<unsigned char>(serial[i])));
    auto starts = [&](const char* p) { return std::strncmp(up, p, std::strlen(p)) == 0; };
    // For example, "slus_012.34" is cut and raised to "SLUS_01", matches SLUS and gives "(USA)". A
    // serial with no known prefix gives an empty label.
    if (starts("SCUS") || starts("SLUS") || starts("LSP")) return "(USA)";
    if (starts("SCES") || starts("SLES")) return "(Europe)";
    if (starts("SCPS") || starts("SLPS") || starts("SLPM")) return "(Japan)";
    return "";
}
