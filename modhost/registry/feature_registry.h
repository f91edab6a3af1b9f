// The process-wide table through which native code (the built-in features
// and game modules linked into the program) offers behaviour to mod
// packages: per plugin id, five callbacks and three lists of guest hooks.
// Registration and reads happen on the main thread; the table has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CpuState;

using FeatureCallback = void (*)();
// Sees each block of SPU output: interleaved stereo frames and their count.
using FeatureAudioObserver = void (*)(const int16_t* frames, uint64_t count);
using EntryObserver = void (*)(CpuState* cpu, uint32_t address);
using EntryPredicate = int (*)(CpuState* cpu, uint32_t address);
using CallTargetHandler = void (*)(CpuState* cpu, uint32_t address);
using SiteHandler = void (*)(CpuState* cpu, uint32_t address);
// Returns the effective address the load or store is to use.
using AddressHandler = uint32_t (*)(CpuState* cpu, uint32_t site, uint32_t word, uint32_t effective);

struct FunctionEntryHook {
    uint32_t address = 0;   // as registered; the low 29 bits take part in matching
    EntryObserver observer = nullptr;
    EntryPredicate predicate = nullptr;
};

struct CallTarget {
    uint32_t address = 0;   // physical
    CallTargetHandler handler = nullptr;
};

struct SiteHook {
    uint32_t address = 0;   // physical
    uint32_t word = 0;
    SiteHandler site_handler = nullptr;
    AddressHandler address_handler = nullptr;
};

struct FeatureHooks {
    FeatureCallback on_state_restored = nullptr;
    FeatureCallback on_activate = nullptr;
    FeatureCallback on_reset = nullptr;
    FeatureCallback on_vblank = nullptr;
    FeatureAudioObserver audio_observer = nullptr;
    std::vector<FunctionEntryHook> function_entry_hooks;
    std::vector<CallTarget> call_targets;
    std::vector<SiteHook> site_hooks;
    bool has_function_overrides = false;
};

// 1..96 bytes of 0-9 a-z - . _, neither first nor last a dot.
bool plugin_id_valid(const std::string& id);

bool register_feature_activation(const std::string& id, FeatureCallback f);
bool register_feature_reset(const std::string& id, FeatureCallback f);
bool register_feature_vblank(const std::string& id, FeatureCallback f);
bool register_feature_restore(const std::string& id, FeatureCallback f);
bool register_feature_audio_observer(const std::string& id, FeatureAudioObserver f);
bool register_function_entry_observer(const std::string& id, uint32_t address, EntryObserver f);
bool register_function_entry_predicate(const std::string& id, uint32_t address, EntryPredicate f);
bool register_call_target(const std::string& id, uint32_t address, CallTargetHandler f);
bool register_site_hook(const std::string& id, uint32_t address, uint32_t word, SiteHandler f);
bool register_memory_address_hook(const std::string& id, uint32_t address, uint32_t word, AddressHandler f);
bool mark_function_overrides(const std::string& id);

void run_feature_resets();
void run_feature_activation(const std::string& id);
void run_feature_vblank(const std::string& id);
void run_feature_restore(const std::string& id);
FeatureAudioObserver feature_audio_observer(const std::string& id);
std::vector<FunctionEntryHook> feature_function_entry_hooks(const std::string& id);
std::vector<CallTarget> feature_call_targets(const std::string& id);
std::vector<SiteHook> feature_site_hooks(const std::string& id);
bool feature_id_known(const std::string& id);
// builtin_feature_ids (the listed ids) is declared in host/neighbours.h.
void clear_feature_hooks();

// C entry points for native code: 1 on success, 0 on failure.
extern "C" {
int feature_hooks_register(const char* id, void (*f)());
int feature_hooks_register_reset(const char* id, void (*f)());
int feature_hooks_register_vblank(const char* id, void (*f)());
int feature_hooks_register_restore(const char* id, void (*f)());
int feature_hooks_register_audio(const char* id, void (*f)(const int16_t*, uint64_t));
}
