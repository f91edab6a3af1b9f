/*
 * Filters a fixed catalogue of settings by the request's feature bits, appends the caller's extra
 * items and hands the resulting array to settings_tree_create. The arrays are sized from the flags
 * before anything is copied, so the sizing and the catalogue have to agree. Until the tree exists
 * this function holds the arrays and releases them on failure; afterwards settings_tree_destroy
 * frees them. Catalogue order becomes row order, and the first item of a section fixes that
 * section's place in the menu.
 */
#include "launcher/shell/settings_schema.h"

#include <bit>
#include <cstdlib>

namespace {

// The position in these arrays is the setting's value: 1 for fullscreen shows "Borderless".
// Reordering one changes what an existing value means, and the maximum and count in the catalogue
// must follow a change in length.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// The item goes into the menu when `bit` is set in the request's flags; two entries may share a
// bit, as the menu look pair does. A non-null `confirm` makes the action wait for a second press.
struct Entry {
    uint64_t bit;
    SettingsItem item;
    const char* confirm;
};

// These helpers fill SettingsItem by position, so the initialisers must follow the order of its
// fields.
SettingsItem toggle(const char* id, const char* section, const char* label, const char* help) {
    return {id, section, label, help, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr};
}
SettingsItem integer(const char* id, const char* section, const char* label, const char* help, int32_t min,
                     int32_t max, int32_t step) {
    return {id, section, label, help, kSettingsInteger, min, max, step, nullptr, 0, nullptr};
}
// Values run from 0 to `max`, so a plain list needs `max` equal to `count` - 1.
SettingsItem choice(const char* id, const char* section, const char* label, const char* help, int32_t max,
                    const char* const* choices, size_t count) {
    return {id, section, label, help, kSettingsChoice, 0, max, 1, choices, count, nullptr};
}
SettingsItem action(const char* id, const char* label, const char* help) {
    return {id, "System", label, help, kSettingsAction, 0, 0, 0, nullptr, 0, nullptr};
}

}  // namespace

SettingsTree* build_ingame_settings_schema(const SettingsSchemaRequest* r) {
    if (r == nullptr) return nullptr;
    // An upper bound: one slot per set bit, plus one because the menu look bit has two entries.
    // Menu look and quit together give 2 + 1 = 3. Another bit with several entries needs the same
    // correction, or the copy loop would run past the arrays.
    const size_t capacity = static_cast<size_t>(std::popcount(r->flags)) + ((r->flags & kSchemaMenuLook) ? 1 : 0) +
                            (r->extra_items != nullptr ? r->extra_count : 0);
    if (capacity == 0) return nullptr;

    auto* items = static_cast<SettingsItem*>(std::calloc(capacity, sizeof(SettingsItem)));
    const char** confirms = nullptr;
    const char** view_labels = nullptr;
    int32_t* view_values = nullptr;
    // Can be called at any stage up to the hand-over, since the pointers start as null and
    // std::free ignores null.
    auto fail = [&]() -> SettingsTree* {
        std::free(items);
        std::free(confirms);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    };
    if (items == nullptr) return fail();
    // This mask must name the bits of the entries that carry a confirm text. The copy loop writes
    // to `confirms` without testing it, so a confirming entry whose bit is absent here would write
    // through null.
    if (r->flags & (kSchemaReturnToLauncher | kSchemaQuit)) {
        confirms = static_cast<const char**>(std::calloc(capacity, sizeof(const char*)));
        if (confirms == nullptr) return fail();
    }
    size_t view_count = 0;
    if (r->flags & kSchemaViewMode) {
        view_labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
        view_values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
        if (view_labels == nullptr || view_values == nullptr) return fail();
        // Native is offered whatever `view_modes` says. Labels and values are filled in step
        // because the modes can leave a gap: `view_modes` of 4 gives Native and Adaptive with the
        // values 0 and 2, so position 1 stands for value 2.
        view_labels[view_count] = r->native_label != nullptr ? r->native_label : "Native";
        view_values[view_count++] = 0;
        if (r->view_modes & 2u) {
            view_labels[view_count] = r->fixed_label != nullptr ? r->fixed_label : "16:9 fixed";
            view_values[view_count++] = 1;
        }
        if (r->view_modes & 4u) {
            view_labels[view_count] = r->adaptive_label != nullptr ? r->adaptive_label : "Adaptive";
            view_values[view_count++] = 2;
        }
    }
    const int32_t window_max = r->window_scale_max > 0 ? r->window_scale_max : 8;
    const int32_t resolution_max = r->resolution_scale_max > 0 ? r->resolution_scale_max : 8;
    const int32_t slot_max = r->state_slot_max > 0 ? r->state_slot_max : 10;
    // Built even when the view mode is not requested; its arrays are then null, but the copy loop
    // leaves the entry out.
    SettingsItem view_mode = choice("display.view_mode", "Display", "View mode",
                                    "Native, fixed widescreen, or live window aspect.", 2, view_labels, view_count);
    view_mode.choice_values = view_values;

    const Entry catalogue[] = {
        {kSchemaFullscreen,
         choice("display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", 2,
                kFullscreenChoices, 3),
         nullptr},
        {kSchemaWindowScale,
         integer("display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", 1,
                 window_max, 1),
         nullptr},
        {kSchemaViewMode, view_mode, nullptr},
        {kSchemaWidescreenHud,
         toggle("display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges."),
         nullptr},
        {kSchemaMenuLook,
         integer("display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", 0, 100, 10),
         nullptr},
        {kSchemaMenuLook,
         integer("display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", 0, 100,
                 10),
         nullptr},
        {kSchemaIntegerScale,
         toggle("graphics.integer_scale", "Graphics", "Integer scaling",
                "Snap output to whole native-pixel multiples."),
         nullptr},
        {kSchemaLinearFilter,
         toggle("graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image."), nullptr},
        {kSchemaTextureFilter,
         choice("graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", 1,
                kTextureFilterChoices, 2),
         nullptr},
        {kSchemaFmvFilter,
         choice("graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", 3,
                kFmvFilterChoices, 4),
         nullptr},
        {kSchemaResolutionScale,
         integer("graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
                 1, resolution_max, 1),
         nullptr},
        {kSchemaColorCorrection,
         toggle("graphics.color_correction", "Graphics", "Color correction",
                "Use display-aware handheld color correction."),
         nullptr},
        {kSchemaLcdGhosting,
         toggle("graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response."), nullptr},
        {kSchemaAudioEnabled, toggle("audio.enabled", "Audio", "Audio", "Enable or mute game audio output."), nullptr},
        {kSchemaVolume, integer("audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 0, 100, 5),
         nullptr},
        {kSchemaResume, action("system.resume", "Resume game", "Close settings and return to the game."), nullptr},
        {kSchemaStateSlot,
         integer("system.state_slot", "System", "State slot", "The slot Save state and Load state use.", 1, slot_max,
                 1),
         nullptr},
        {kSchemaSaveState, action("system.save_state", "Save state", "Save the current state."), nullptr},
        {kSchemaLoadState, action("system.load_state", "Load state", "Load the current state slot."), nullptr},
        {kSchemaPauseInMenu,
         toggle("system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open."), nullptr},
        {kSchemaReset, action("system.reset", "Reset game", "Reset the emulated machine."), nullptr},
        {kSchemaReturnToLauncher,
         action("system.return_to_launcher", "Return to launcher", "Close the game, open the launcher. Press twice."),
         "Press again for the launcher"},
        {kSchemaQuit, action("system.quit", "Quit game", "Close the game. Press twice."), "Press again to quit"},
    };
    size_t n = 0;
    for (const Entry& e : catalogue) {
        if ((r->flags & e.bit) == 0) continue;
        // Stored at the item's own index, before `n` advances, because the tree finds the text by
        // the item's offset in the array.
        if (e.confirm != nullptr) confirms[n] = e.confirm;
        items[n++] = e.item;
    }
    // An extra item that names a catalogue section shows up after that section's own rows. Its
    // confirm slot stays null, so it runs on the first press.
    if (r->extra_items != nullptr)
        for (size_t i = 0; i < r->extra_count; i++) items[n++] = r->extra_items[i];

    SettingsTreeConfig config = r->tree;
    config.items = items;
    config.item_count = n;
    SettingsTree* tree = settings_tree_create(&config);
    // Flags without a known bit end here when there are no extras: `n` is 0 and
    // settings_tree_create refuses an empty list. A failed create has not taken the arrays, so
    // they are freed here.
    if (tree == nullptr) return fail();
    // From here on the tree frees the arrays, so `fail` must not run any more.
    tree->owned_items = items;
    tree->owned_view_labels = view_labels;
    tree->owned_view_values = view_values;
    tree->confirm_texts = confirms;
    return tree;
}
