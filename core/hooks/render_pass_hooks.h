// Render passes (framegen/): while one re-simulates guest code (bus_set_resim_mode),
// the machine asks it about every device read and hands it every store
// that leaves RAM. Frame generation registers these before it turns the
// mode on; with nothing registered the mode is never on.
#pragma once

#include <cstdint>

struct RenderPassSandbox {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    bool isolated;
    void (*io_write)(uint32_t address, uint32_t value, uint32_t width);
};

struct RenderPassHooks {
    bool (*device_read)(uint32_t address, uint32_t width);  // false: the read returns 0
    // -1 done, else the class of the refusal
    int32_t (*sandbox_store)(const RenderPassSandbox* sandbox, uint32_t address, uint32_t value, uint32_t width);
};

extern RenderPassHooks render_pass_hooks;

inline bool render_pass_device_read(uint32_t address, uint32_t width) {
    return render_pass_hooks.device_read == nullptr || render_pass_hooks.device_read(address, width);
}
inline int32_t render_pass_store(const RenderPassSandbox* sandbox, uint32_t address, uint32_t value, uint32_t width) {
    return render_pass_hooks.sandbox_store != nullptr ? render_pass_hooks.sandbox_store(sandbox, address, value, width)
                                                      : -1;
}
