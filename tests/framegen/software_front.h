// A pass front end over the software renderer's VRAM, compiled into the
// tests only: it opens a pass by copying VRAM, puts it back at the close,
// keeps each eye's rectangle as the eye image and reads a pair back as
// RGBA8. Enough to run passes and pairs of guest programs without GL.
#pragma once

#include <cstdint>
#include <vector>

#include "framegen/passes/pass_types.h"

namespace fgtest {

struct SoftwareFront {
    std::vector<uint16_t> backup;
    int rect[4] = {};
    bool open = false;
    std::vector<uint16_t> back[2], front[2];
    int staged = 0;
    uint64_t published_id = 0;
    int eye_view[2][3] = {};
    uint64_t leaks = 0;
    int code = 0;  // what the availability asks answer
    int vram_ok = 1;  // what the VRAM verify answers
};
SoftwareFront& software_front();
void software_front_install();
void software_front_remove();

}  // namespace fgtest
