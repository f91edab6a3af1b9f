/*
 * Judges a chosen BIOS image at three moments. check_bios_choice gives a verdict and a message
 * without building or activating anything, prepare_bios_backend builds a module for the image and
 * reports progress, and check_bios_acceptance picks or builds a backend and activates it. All
 * three read the one BiosChoiceState, which has to be filled in beforehand because its module
 * folder decides whether a module can be built. The first two resolve the path against that
 * folder, while the acceptance step takes the path as given.
 */
#include "launcher/model/bios_choice.h"
#include "config/shared/file_kind.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "config/shared/checksum.h"
#include "launcher/model/bios_files.h"
#include "launcher/model/model_text.h"
#include "modules/bios_backend.h"
#include "modules/bios_module.h"
#include "modules/dispatch.h"

namespace {

void say(void (*dialog)(const char*, const char*), const char* title, const char* text) {
    if (dialog)
        dialog(title, text);
    else
        std::fprintf(stderr, "%s: %s\n", title, text);
}

// An empty module folder means set-up has not named one yet, so the builder is not even asked.
bool builder_available() {
    const BiosChoiceState& s = bios_choice_state();
    return !s.module_dir.empty() && bios_module_builder_available(s.module_dir.c_str());
}

// Path must not be null; both callers have tested it with has_text. The fallback keeps the text as
// typed, so a later message can still report a missing file.
std::string resolved(const char* path) {
    const std::string r = resolve_bios_path(path, bios_choice_state().module_dir);
    return r.empty() ? path : r;
}

// Carries the caller's function and its user pointer through the single context pointer that the
// module builder hands back.
struct ProgressRoute {
    ProgressFn fn;
    void* user;
};

void route_progress(void* context, const char* text, float fraction) {
    auto* r = static_cast<ProgressRoute*>(context);
    if (r->fn) r->fn(r->user, text, fraction);
}

}  // namespace

BiosChoiceState& bios_choice_state() {
    static BiosChoiceState state;
    return state;
}

// The return value says just that a verdict was written. Whether the image can be used is in
// usable, and a refusal also returns 1.
int check_bios_choice(const char* path, BiosCheckResult* v) {
    if (!v) return 0;
    *v = BiosCheckResult{};
    const BiosChoiceState& s = bios_choice_state();
    auto message = [&](const char* format, auto... args) { std::snprintf(v->message, sizeof v->message, format, args...); };
    // Without a path there are three outcomes: a bundled backend is registered and plays now; the
    // registry is empty in built-in mode, so the BIOS comes with the next generation and counts as
    // usable; otherwise a retail image is required.
    if (!has_text(path)) {
        if (s.builtin_mode && bios_backend_find_bundled()) {
            v->usable = 1;
            message("Using bundled OpenBIOS.");
        } else if (s.builtin_mode && bios_backend_count() == 0) {
            v->usable = 1;
            message("OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ "
                    "after rebuild.",
                    kExpectedBiosName);
        } else {
            message("PlayStation BIOS required (%s).", kExpectedBiosName);
        }
        return 1;
    }
    const bool builder = builder_available();
    // Backends exist, none is retail, and neither a rebuild nor the module builder can add one. No
    // file could change that, so the path is not opened.
    if (!s.rebuild_possible && !builder && bios_backend_count() != 0 && !bios_backend_have_retail()) {
        message("This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field "
                "to play.");
        return 1;
    }
    try {
        const std::string file = resolved(path);
        std::ifstream f;
        // Opened at the end so that tellg gives the size; seekg goes back to the start before the
        // read.
        if (!open_input_stream(f, file, std::ios::binary | std::ios::ate)) {
            message("BIOS file not found.");
            return 1;
        }
        const long long size = f.tellg();
        const KnownBiosModel& expected = known_bios_models[0];
        // The first model's size stands for all four, since each table entry has 524288 bytes. The
        // test also comes before the allocation: a failed tellg gives -1, which stops here instead
        // of becoming a huge vector size.
        if (size != expected.size) {
            message("BIOS must be exactly %lld bytes (got %lld). Use %s.", (long long)expected.size, size,
                    kExpectedBiosName);
            return 1;
        }
        std::vector<uint8_t> image(static_cast<size_t>(size));
        f.seekg(0);
        if (!f.read(reinterpret_cast<char*>(image.data()), size)) {
            message("Failed to read BIOS file.");
            return 1;
        }
        const uint32_t crc = crc32_buffer(image.data(), image.size());
        if (crc == expected.crc32) {
            message("%s (CRC OK).", kExpectedBiosName);
        } else {
            // Provisional: the builder branch below clears the flag again when the CRC belongs to
            // another known model.
            v->crc_mismatch = 1;
            message("CRC32 %08X (this build expects %s, CRC32 %08X).", crc, expected.id, expected.crc32);
        }
        // With an empty registry, an image of the right size is usable whatever its CRC, and
        // crc_mismatch stays set as a warning. With backends registered, size and CRC must both
        // match one of them. The message written above is kept in both cases.
        if (bios_backend_count() == 0 || bios_backend_find_image(uint32_t(size), crc)) {
            v->usable = 1;
            return 1;
        }
        // Left null without a builder, so that a known model then falls through to the rebuild
        // offer or the refusal.
        const char* model = builder ? bios_model_for_crc(crc, uint32_t(size)) : nullptr;
        if (model) {
            v->crc_mismatch = 0;
            // A module already built makes the image usable at once; otherwise the preparation job
            // is offered and usable stays 0.
            if (bios_module_cached_path(file.c_str(), s.module_dir.c_str())) {
                v->usable = 1;
                message("%s (CRC OK, ready).", model);
            } else {
                v->action_offered = 1;
                message("%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.",
                        model);
            }
        } else if (s.rebuild_possible) {
            v->action_offered = 1;
            message("This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
                    "OpenBIOS).");
        } else {
            message("This BIOS is not compiled into this build and cannot be added to it. Use one this build "
                    "accepts, or clear the field for OpenBIOS.");
        }
    } catch (const std::filesystem::filesystem_error& e) {
        *v = BiosCheckResult{};
        // The verdict was reset just before, so flags set ahead of the exception do not stand
        // beside this message.
        if (e.what()[0])
            message("BIOS check failed: %s", e.what());
        else
            message("BIOS check failed.");
    }
    return 1;
}

// Builds the backend but does not activate it; that is left to check_bios_acceptance. The error
// text is written on failure only.
int prepare_bios_backend(const char* path, char* error, size_t error_size, ProgressFn progress, void* user) {
    if (!has_text(path)) {
        copy_text(error, error_size, "No BIOS selected.");
        return 0;
    }
    const std::string file = resolved(path);
    ProgressRoute route{progress, user};
    // The route lives on this stack frame, so the callback has to be removed after the build and
    // before either return. Left registered, it would point at a dead object.
    bios_module_set_progress_callback(route_progress, &route);
    char message[256] = "";
    const BiosBackend* b = ensure_bios_backend(file.c_str(), bios_choice_state().module_dir.c_str(), 1, message,
                                               sizeof message);
    bios_module_set_progress_callback(nullptr, nullptr);
    if (!b) {
        copy_text(error, error_size, message);
        return 0;
    }
    if (progress) progress(user, "BIOS ready.", 1.0f);
    return 1;
}

// Tries in order: an unreadable file, a registered backend, a module built on the spot, and last a
// refusal that says why. Each refusal is shown through the warning dialog or on standard error.
bool check_bios_acceptance(const std::string& path) {
    const BiosChoiceState& s = bios_choice_state();
    // A file that cannot be read is named as such, not as an image of 0
    // bytes that does not match.
    if (const int fd = open_input_file(path.c_str()); fd < 0) {
        // errno is read first, before building the strings can change it.
        const std::string why = input_file_error(errno);
        const std::string text =
            "Cannot read the BIOS " + path + ": " + why + ".\n\nThis build accepts: " + bios_accepts_text();
        say(s.warning_dialog, "BIOS Unreadable", text.c_str());
        return false;
    } else {
        ::close(fd);
    }
    uint32_t crc = 0;
    uint64_t size = 0;
    // Besides looking for a backend, this fills crc and size, which the model lookup and both
    // refusal texts below use. For an empty or unreadable file they stay 0 and no model is looked
    // up.
    if (const BiosBackend* b = bios_catalog_match(path, &crc, &size)) return activate_bios_backend(b) != 0;
    const char* model = size ? bios_model_for_crc(crc, uint32_t(size)) : nullptr;
    if (model && builder_available()) {
        // The notice appears only when no cached module is found, because then the next call may
        // take a minute.
        if (!bios_module_cached_path(path.c_str(), s.module_dir.c_str())) {
            const std::string text = std::string(model) +
                                     " is not part of this build, so it will be compiled from your own image now. "
                                     "This happens once and can take a minute; the game starts when it finishes.";
            say(s.info_dialog, "Preparing your BIOS", text.c_str());
        }
        char message[256] = "";
        if (const BiosBackend* b = ensure_bios_backend(path.c_str(), s.module_dir.c_str(), 1, message, sizeof message))
            return activate_bios_backend(b) != 0;
        const std::string text = std::string("Could not build a backend for this BIOS: ") + message +
                                 "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                                 "OpenBIOS.";
        say(s.warning_dialog, "BIOS Not Prepared", text.c_str());
        return false;
    }
    // Shorter than any image this build or its builder takes: not a BIOS
    // image at all, whatever its bytes.
    uint32_t smallest = 0;
    // Here 0 means no size seen yet, so backends without a size are passed over. The known models
    // cap the result at 524288: a file of 1000 bytes is called too short, while one of 524288
    // bytes with an unknown CRC gets the mismatch text.
    for (uint32_t i = 0; i < bios_backend_count(); ++i)
        if (const BiosBackend* b = bios_backend_at(i); b && b->descriptor && b->descriptor->size)
            smallest = smallest == 0 ? b->descriptor->size : std::min(smallest, b->descriptor->size);
    for (const KnownBiosModel& m : known_bios_models) smallest = smallest == 0 ? m.size : std::min(smallest, m.size);
    char text[1024];
    if (size < smallest)
        std::snprintf(text, sizeof text,
                      "That BIOS (%llu bytes) is too short to be a BIOS image (%u bytes).\n\nThis build accepts: %s",
                      (unsigned long long)size, smallest, bios_accepts_text().c_str());
    else
        std::snprintf(text, sizeof text,
                      "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                      "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                      (unsigned long long)size, crc, bios_accepts_text().c_str());
    say(s.warning_dialog, "BIOS Mismatch", text);
    return false;
}

std::string bios_accepts_text() {
    std::string text;
    // The tail brings the unit and the closing bracket, so 524288 bytes with the first tail reads
    // "(512 KB)".
    auto add = [&](const char* id, uint32_t size, const char* tail) {
        if (!text.empty()) text += ", ";
        text += std::string(id) + " (" + std::to_string(size / 1024) + tail;
    };
    for (uint32_t i = 0; i < bios_backend_count(); ++i) {
        const BiosBackend* b = bios_backend_at(i);
        if (!b || !b->descriptor || b->descriptor->bundled) continue;
        add(b->descriptor->image_id ? b->descriptor->image_id : "", b->descriptor->size, " KB)");
    }
    // Models the builder can add follow the compiled-in ones. An id already in the text is
    // skipped, so a registered SCPH-1001 is not listed again as built on first use.
    if (builder_available())
        for (const KnownBiosModel& m : known_bios_models)
            if (text.find(m.id) == std::string::npos) add(m.id, m.size, " KB, built on first use)");
    return text.empty() ? "(this build ships its own BIOS)" : text;
}
