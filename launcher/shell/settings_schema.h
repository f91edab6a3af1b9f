// The in-game settings catalogue: a host picks the settings it supports with
// feature bits, may append items of its own, and gets a settings tree over
// them. Every setting's id, section, label, help text, kind and range lives
// here, in a fixed order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/shell/settings_tree.h"

enum : uint64_t {
    kSchemaFullscreen = 0x1,
    kSchemaWindowScale = 0x2,
    kSchemaViewMode = 0x4,
    kSchemaWidescreenHud = 0x8,
    kSchemaIntegerScale = 0x10,
    kSchemaLinearFilter = 0x20,
    kSchemaTextureFilter = 0x40,
    kSchemaResolutionScale = 0x80,
    kSchemaColorCorrection = 0x100,
    kSchemaLcdGhosting = 0x200,
    kSchemaAudioEnabled = 0x400,
    kSchemaVolume = 0x800,
    kSchemaResume = 0x1000,
    kSchemaSaveState = 0x2000,
    kSchemaLoadState = 0x4000,
    kSchemaReset = 0x8000,
    kSchemaFmvFilter = 0x10000,
    kSchemaReturnToLauncher = 0x20000,
    kSchemaQuit = 0x40000,
    kSchemaMenuLook = 0x80000,  // two items: game dimming and menu opacity
    kSchemaPauseInMenu = 0x100000,
    kSchemaStateSlot = 0x200000,
};

struct SettingsSchemaRequest {
    SettingsTreeConfig tree;  // its items and item_count are ignored
    uint64_t flags;
    uint32_t view_modes;  // bit 1: fixed widescreen choice; bit 2: adaptive choice
    const char* native_label;    // null: "Native"
    const char* fixed_label;     // null: "16:9 fixed"
    const char* adaptive_label;  // null: "Adaptive"
    int32_t window_scale_max;      // 0 or less: 8
    int32_t resolution_scale_max;  // 0 or less: 8
    const SettingsItem* extra_items;
    size_t extra_count;
    int32_t state_slot_max;  // 0 or less: 10
};

// Null on a null request, when nothing would be in the menu, or when memory
// runs out. The tree owns the item, view-mode and confirm-text arrays; the
// request, its extra items and every string stay the caller's.
SettingsTree* build_ingame_settings_schema(const SettingsSchemaRequest* request);
