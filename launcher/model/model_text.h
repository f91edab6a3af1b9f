// The model's text habits: fixed arrays filled by cutting at their size
// minus one, and "not given" meaning null or empty.
#pragma once

#include <cstddef>
#include <cstring>

inline bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

// Copies text (null counts as empty) into out, cut to size - 1 characters.
inline void copy_text(char* out, size_t size, const char* text) {
    if (out == nullptr || size == 0) return;
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n) std::memmove(out, text, n);
    out[n] = '\0';
}
