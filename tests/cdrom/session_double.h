// Test double of the session state, mod hooks and diagnostics that the disc
// code calls (cdrom/neighbours.h) or reaches through its hooks
// (cdrom/image/access/disc_hooks.h), with knobs the tests turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/image/access/disc_hooks.h"
#include "cdrom/neighbours.h"

namespace kxdisc {

struct HookCall {
    uint32_t lba;
    int raw;
    size_t length;
};

struct SessionDouble {
    bool plan_armed = false;
    bool overlay_disabled = false;
    std::string selected;
    std::string effective;
    DiscPathProvider path_provider = nullptr;
    DiscNumberProvider number_provider = nullptr;
    DiscKeepaliveCallback keepalive = nullptr;
    std::vector<HookCall> cd_hook_calls;    // the read hook
    std::vector<HookCall> edit_calls;       // the disc edits
    int edit_xor_first_byte = 0;            // non-zero: edits XOR the buffer's byte 0 with it
    std::vector<uint32_t> starv_values;     // starvation records of kind 16: their values
};

// Reset to the default (no plan, no disc, no providers) by every fixture.
SessionDouble& session_double();
void reset_session_double();

}  // namespace kxdisc
