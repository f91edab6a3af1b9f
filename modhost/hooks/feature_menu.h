// The in-game menu's feature changes as the host hands them over. Live
// application happens here; editing the player's selection and writing
// state.toml belong to the package manager, which the host connects with
// set_mod_feature_editor.
#pragma once

struct ModFeatureEditor {
    bool (*set_option)(const char* package, const char* feature, const char* option, const char* value) = nullptr;
    bool (*set_enabled)(const char* package, const char* feature, bool on) = nullptr;
    bool (*save_state)() = nullptr;
};
void set_mod_feature_editor(const ModFeatureEditor& editor);
