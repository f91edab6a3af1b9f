/*
 * Maps an identifier character by character, then replaces an empty or all-dots result.
 */
#include "core/mem/path_tag.h"

std::string path_safe_tag(std::string_view id) {
    std::string tag;
    for (char c : id.substr(0, kPathTagMax)) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        tag += ok ? c : '_';
    }
    if (tag.empty()) return "UNKNOWN";
    // The length is kept, so ".." becomes "__", while "a.." passes unchanged.
    if (tag.find_first_not_of('.') == std::string::npos) tag.assign(tag.size(), '_');
    return tag;
}
