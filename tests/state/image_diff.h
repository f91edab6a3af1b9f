// Where two machine images first differ, named by section, for failure
// messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "state/image/savestate.h"

// Where two digests differ: every differing section with its first
// differing offset, for failure messages.
inline std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    if (a.size() < kStateHeaderSize) return a == b ? "equal" : "headers";
    std::string out;
    if (std::memcmp(a.data(), b.data(), kStateHeaderSize) != 0) out = "header";
    size_t pos = kStateHeaderSize;
    uint32_t count;
    std::memcpy(&count, a.data() + 28, 4);
    for (uint32_t n = 0; n < count && pos + kStateSectionHeader <= a.size(); ++n) {
        uint32_t id;
        uint64_t len;
        std::memcpy(&id, a.data() + pos, 4);
        std::memcpy(&len, a.data() + pos + 8, 8);
        const size_t start = pos + kStateSectionHeader;
        for (size_t i = pos; i < start + len && i < a.size(); ++i)
            if (a[i] != b[i]) {
                if (!out.empty()) out += ", ";
                out += "section " + std::to_string(id) + " offset " +
                       (i < start ? "header" : std::to_string(i - start));
                break;
            }
        pos = start + len;
    }
    return out.empty() ? "equal" : out;
}
