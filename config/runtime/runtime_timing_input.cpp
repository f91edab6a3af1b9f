// The [timing], [launcher], [audio] and [controller] sections of game.toml.
#include <fmt/format.h>

#include <stdexcept>

#include "config/shared/config_util.h"
#include "config/runtime/runtime_options.h"
#include "config/runtime/runtime_sections.h"

namespace {

// The error text raised for a longer list spells this limit out as a literal 8, so the two have to
// change together.
constexpr size_t kMaxCycleScaleGates = 8;

}  // namespace

// Reads a required key: toml::find raises when the key is absent, which is why the optional size
// and mask are tested with contains before they come here.
uint32_t read_gate_u32(const toml::value& gate, const std::string& key)
{
    const int64_t v = toml::find(gate, key).as_integer();
    // The test runs on the 64-bit value, before narrowing. Afterwards -1 would read as 0xFFFFFFFF
    // and 0x100000000 as 0, and both would pass for real settings.
    if (v < 0 || v > 0xFFFFFFFFll)
        throw std::runtime_error("[timing] guest_cycle_scale_gate: " + key + " must be 0..0xFFFFFFFF");
    return uint32_t(v);
}

namespace runtime_sections {

namespace {

void read_cycle_scale_gates(GameRuntimeOptions& o, const toml::value& v)
{
    // One [timing.guest_cycle_scale_gate] table is a list of one predicate.
    std::vector<const toml::value*> gates;
    // Both shapes end up as pointers into v, so one loop serves them without copying any table.
    // The pointers stay valid because v outlives this call.
    if (v.is_array()) {
        for (const toml::value& e : v.as_array())
            gates.push_back(&e);
    } else {
        gates.push_back(&v);
    }
    // Counted before any predicate is read: eight pass, nine raise with nothing added. An empty
    // array passes and adds nothing.
    if (gates.size() > kMaxCycleScaleGates)
        throw std::runtime_error("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value* g : gates) {
        CycleScaleGate gate;
        (void)g->contains("addr");  // a predicate that is not a table raises here
        gate.addr = read_gate_u32(*g, "addr");
        gate.value = read_gate_u32(*g, "value");
        // An absent size or mask keeps the value CycleScaleGate starts with, and the checks below
        // then apply to that default size as well.
        if (g->contains("size"))
            gate.size = read_gate_u32(*g, "size");
        if (g->contains("mask"))
            gate.mask = read_gate_u32(*g, "mask");
        // Aligned to its size and inside the 8 MiB main-RAM window (bits 23
        // to 28 clear); the segment prefix in bits 29 to 31 is free.
        const bool size_ok = gate.size == 1 || gate.size == 2 || gate.size == 4;
        // With size 4 the forbidden bits are 0x1F800003, so 0x80010002 is refused because bit 1 is
        // set. With size 2 they are 0x1F800001 and the same address passes. size_ok has to come
        // first, since size - 1 is an alignment mask only for a power of two.
        if (!size_ok || (gate.addr & (0x1F800000u | (gate.size - 1))) != 0)
            throw std::runtime_error(
                "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size "
                "1, 2 or 4");
        o.cycle_scale_gates.push_back(gate);
    }
}

}  // namespace

void read_timing_section(GameRuntimeOptions& o, const toml::value& sec)
{
    if (auto v = get_int(sec, "guest_cycle_scale")) {
        if (*v < 1 || *v > 64)
            throw std::runtime_error("[timing] guest_cycle_scale must be 1..64");
        o.guest_cycle_scale = uint32_t(*v);
    }
    get_bool(sec, "guest_cycle_scale_gated", o.guest_cycle_scale_gated);
    get_bool(sec, "guest_cycle_scale_batch", o.guest_cycle_scale_batch);
    if (sec.contains("guest_cycle_scale_gate"))
        read_cycle_scale_gates(o, sec.at("guest_cycle_scale_gate"));
}

void read_launcher_section(GameRuntimeOptions& o, const toml::value& sec)
{
    get_bool(sec, "quick_controls", o.quick_controls);
}

void read_audio_section(GameRuntimeOptions& o, const toml::value& sec)
{
    // Out of range raises instead of clamping, and the test precedes the unsigned conversion so
    // that a negative length cannot turn into a huge one.
    if (auto v = get_int(sec, "buffer_ms")) {
        if (*v < 30 || *v > 500)
            throw std::runtime_error(fmt::format("[audio] buffer_ms out of range (30..500): {}", *v));
        o.buffer_ms = uint32_t(*v);
    }
    get_bool(sec, "spu_hq", o.spu_hq);
}

void read_controller_section(GameRuntimeOptions& o, const toml::value& sec)
{
    // For each port the last given of default_analog, pN_analog,
    // default_mode and pN_mode decides.
    bool b;
    // These blocks must stay in this order, general key before port key and analog keys before
    // mode keys. With default_analog = false and p1_analog = true, port 1 is analog and port 2
    // digital; a default_mode in the same section then overwrites both. b has no initial value and
    // is read only after get_bool reports that it filled it.
    if (get_bool(sec, "default_analog", b)) {
        o.p1_mode = o.p2_mode = b ? kPadModeAnalog : kPadModeDigital;
        o.has_pad_modes = true;
    }
    if (get_bool(sec, "p1_analog", b)) {
        o.p1_mode = b ? kPadModeAnalog : kPadModeDigital;
        o.has_pad_modes = true;
    }
    if (get_bool(sec, "p2_analog", b)) {
        o.p2_mode = b ? kPadModeAnalog : kPadModeDigital;
        o.has_pad_modes = true;
    }
    std::string text;
    if (get_string(sec, "default_mode", text)) {
        o.p1_mode = o.p2_mode = parse_pad_mode(text, kPadModeAnalog);
        o.has_pad_modes = true;
    }
    if (get_string(sec, "p1_mode", text)) {
        o.p1_mode = parse_pad_mode(text, kPadModeAnalog);
        o.has_pad_modes = true;
    }
    if (get_string(sec, "p2_mode", text)) {
        o.p2_mode = parse_pad_mode(text, kPadModeAnalog);
        o.has_pad_modes = true;
    }
    // The text is stored even when empty, but the flag follows its content: p1_device = "" blanks
    // the name and clears the flag, while an absent key leaves both as they were.
    if (get_string(sec, "p1_device", o.p1_device))
        o.has_p1_device = !o.p1_device.empty();
    if (get_string(sec, "p2_device", o.p2_device))
        o.has_p2_device = !o.p2_device.empty();
    get_bool(sec, "lock_mode", o.lock_mode);
    get_bool(sec, "lock_device", o.lock_device);
    if (auto v = get_int(sec, "deadzone")) {
        if (*v < 0 || *v > 32767)
            throw std::runtime_error(fmt::format("[controller] deadzone out of range (0..32767): {}", *v));
        o.deadzone = uint32_t(*v);
        o.has_deadzone = true;
    }
    if (auto v = get_int(sec, "multitap_port")) {
        if (*v != 1 && *v != 2)
            throw std::runtime_error(fmt::format("[controller] multitap_port must be 1 or 2, got {}", *v));
        o.multitap_port = int32_t(*v);
        o.has_multitap_port = true;
    }
    // The flag records that the key was given, not its value, so multitap = false still sets
    // has_multitap.
    if (get_bool(sec, "multitap", o.multitap))
        o.has_multitap = true;
    if (get_bool(sec, "multitap_analog", o.multitap_analog))
        o.has_multitap_analog = true;
    get_bool(sec, "legacy_pad_config", o.legacy_pad_config);
    // The word is matched exactly, including case, and an empty string is refused too; leaving the
    // key out is the way to ask for no shortcut. s refers to the field itself, which already holds
    // the text when the test runs.
    if (get_string(sec, "direct_shortcut", o.direct_shortcut)) {
        const std::string& s = o.direct_shortcut;
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            throw std::runtime_error(fmt::format(
                "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                "fast_forward_toggle, got '{}'",
                s));
        // Tested here so that a missing button gives a message naming both keys. The button is
        // read only together with direct_shortcut; given alone it is ignored.
        if (!sec.contains("direct_shortcut_button"))
            throw std::runtime_error("[controller] direct_shortcut needs direct_shortcut_button");
        o.direct_shortcut_button = sec.at("direct_shortcut_button").as_string().str;
    }
    get_bool(sec, "select_shortcuts", o.select_shortcuts);
    get_bool(sec, "experimental_jogcon_force_feedback", o.experimental_jogcon_force_feedback);
    get_bool(sec, "experimental_jogcon_force_feedback_invert",
             o.experimental_jogcon_force_feedback_invert);
    // Checked on its own, with no comparison against deadzone.
    if (auto v = get_int(sec, "anti_deadzone")) {
        if (*v < 0 || *v > 32767)
            throw std::runtime_error(
                fmt::format("[controller] anti_deadzone out of range (0..32767): {}", *v));
        o.anti_deadzone = uint32_t(*v);
        o.has_anti_deadzone = true;
    }
}

}  // namespace runtime_sections
