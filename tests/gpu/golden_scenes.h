// The scenes of the golden VRAM images (tests/gpu/golden/<name>.png).
#pragma once

#include <cstddef>
#include <ostream>

namespace gputest {

struct GoldenCase {
    const char* name;
    void (*draw)();
};
extern const GoldenCase kGoldenCases[];
extern const size_t kGoldenCaseCount;
inline void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

}  // namespace gputest
