// Pad-bind stores: the launcher's in-memory copy of one system's input.ini
// (a shared [mapping], one [mapping.<guid>] per known pad keyed by its SDL
// joystick GUID, and the [gamepads] list of pads seen before), described by
// a constant binding layout. Every edit is written to the file at once, through
// a temporary file; lines of other sections survive each rewrite.
#pragma once

#include <cstddef>
#include <string>

constexpr int kPadBindControls = 24;
constexpr int kPadBindMappings = 16;
constexpr int KVQ_PAD_MAX_STORES = 4;

struct BindingLayout {
    const char* const* control_names;     // lower case, in order
    const char* const* default_bindings;  // may hold empty texts
    int control_count;                    // only the first 24 are used
    int repair_group_size;
    int default_deadzone;   // percent, for a pad without a mapping of its own
    int name_column_width;  // <= 0: the larger of 11 and the longest name
    const char* header;     // written when the file is created, or null
    const char* const* marker_prefixes;  // null-terminated, or null
    int repair_group_start;
};

struct PadMapping {
    std::string guid;  // at most 39 characters, lower case
    std::string name;  // at most 63
    int custom_name = 0;
    int deadzone = 0;
    std::string bindings[kPadBindControls];  // empty: the shared mapping applies
    bool in_use = false;
};

struct PadBindStore {
    const BindingLayout* layout = nullptr;
    std::string shared[kPadBindControls];
    PadMapping mappings[kPadBindMappings];
    std::string path;
    bool loaded = false;
};

extern const BindingLayout kPlayStationBindingLayout;
extern const BindingLayout kN64BindingLayout;
extern const BindingLayout kGbaBindingLayout;

// Claims the layout's store and loads the file again even when loaded.
PadBindStore* pad_bind_store_for_spec(const BindingLayout* layout, const char* path);
// The layout's store, loaded from the path (null: "input.ini") unless it is
// loaded from that path already; null when every store is taken.
PadBindStore* parse_gamepad_map(const BindingLayout* layout, const char* path);
void write_gamepad_map(PadBindStore* store);
// The in-use mapping of the GUID, or a free slot claimed for it; null for an
// empty GUID or when all slots are taken.
PadMapping* pad_mapping_for_guid(PadBindStore* store, const char* guid);
// Puts the controls of the layout's repair group that duplicate a neighbour's
// default binding back to their own defaults; true when anything changed.
bool pad_bindings_repair(const BindingLayout* layout, std::string bindings[kPadBindControls]);

void pad_store_binding_text(const BindingLayout* layout, const char* path, const char* guid, int control, char* out,
                            int out_size);
void pad_store_set_binding(const BindingLayout* layout, const char* path, const char* guid, int control, int kind,
                           int index, int direction);
void pad_store_reset_mapping(const BindingLayout* layout, const char* path, const char* guid);
void pad_store_set_name(const BindingLayout* layout, const char* path, const char* guid, const char* name, int deadzone);
void pad_store_save_profile(const BindingLayout* layout, const char* path, const char* guid, const char* name,
                            int custom, int deadzone);
void pad_store_rename(const BindingLayout* layout, const char* path, const char* guid, const char* name);
void pad_store_forget(const BindingLayout* layout, const char* path, const char* guid);
int pad_store_mapping_count(const BindingLayout* layout, const char* path);
int pad_store_mapping_at(const BindingLayout* layout, const char* path, int n, char* guid_out, size_t guid_size,
                         char* label_out, size_t label_size);
void pad_store_mapping_name(const BindingLayout* layout, const char* path, const char* guid, char* out, size_t out_size);
int pad_store_name_is_custom(const BindingLayout* layout, const char* path, const char* guid);
int pad_store_deadzone(const BindingLayout* layout, const char* path, const char* guid);
