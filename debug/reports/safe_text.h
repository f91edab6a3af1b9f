// A text builder for the reports that may be written from a fault-signal
// handler: fixed storage, no allocation, no stdio formatting, so it is
// async-signal-safe. A part that does not fit is dropped whole.
#pragma once

#include <cstddef>
#include <cstdint>

class SafeText {
public:
    SafeText(char* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}

    size_t size() const { return len_; }
    const char* data() const { return buf_; }
    void clear() { len_ = 0; over_ = false; }

    // Parts: begin() marks, end() keeps the part only when it fitted whole.
    size_t begin() const { return len_; }
    void end(size_t mark) {
        if (over_) len_ = mark;
        over_ = false;
    }

    SafeText& str(const char* s) {
        while (s && *s) chr(*s++);
        return *this;
    }
    SafeText& chr(char c) {
        if (len_ + 1 < cap_) buf_[len_++] = c;
        else over_ = true;
        return *this;
    }
    SafeText& u64(uint64_t v) {
        char tmp[24];
        int n = 0;
        do { tmp[n++] = static_cast<char>('0' + v % 10); v /= 10; } while (v);
        while (n) chr(tmp[--n]);
        return *this;
    }
    SafeText& i64(int64_t v) {
        if (v < 0) { chr('-'); return u64(static_cast<uint64_t>(0) - static_cast<uint64_t>(v)); }
        return u64(static_cast<uint64_t>(v));
    }
    // "0x%08X"
    SafeText& hex32(uint32_t v) {
        str("0x");
        for (int i = 7; i >= 0; --i) chr("0123456789ABCDEF"[(v >> (i * 4)) & 15]);
        return *this;
    }
    // "0x%04X"
    SafeText& hex16(uint16_t v) {
        str("0x");
        for (int i = 3; i >= 0; --i) chr("0123456789ABCDEF"[(v >> (i * 4)) & 15]);
        return *this;
    }
    // "0x%llX"
    SafeText& hex64(uint64_t v) {
        str("0x");
        int i = 15;
        while (i > 0 && ((v >> (i * 4)) & 15) == 0) --i;
        for (; i >= 0; --i) chr("0123456789ABCDEF"[(v >> (i * 4)) & 15]);
        return *this;
    }
    // Quoted "0x%08X".
    SafeText& qhex32(uint32_t v) { return chr('"').hex32(v).chr('"'); }
    // Bytes as lower-case hexadecimal pairs.
    SafeText& hex_bytes(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n && !over_; ++i) {
            chr("0123456789abcdef"[p[i] >> 4]);
            chr("0123456789abcdef"[p[i] & 15]);
        }
        return *this;
    }
    // JSON string content: '"' and '\' escaped, other control characters
    // left out, at most max characters of output.
    SafeText& escaped(const char* s, size_t max) {
        size_t out = 0;
        for (; s && *s; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            if (c < 0x20) continue;
            const size_t need = (c == '"' || c == '\\') ? 2 : 1;
            if (out + need > max) break;
            if (need == 2) chr('\\');
            chr(static_cast<char>(c));
            out += need;
        }
        return *this;
    }

private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
    bool over_ = false;
};

// Writes the whole text to a new file at path with write(2), replacing what
// was there. False when the file cannot be created or written.
bool safe_write_file(const char* path, const SafeText& text);
// UTC "%Y-%m-%dT%H:%M:%SZ" of epoch seconds, without the C library's time zone code.
void safe_utc_timestamp(int64_t epoch, char out[21]);

// The folder the run's reports (last-run report, freeze dumps, crash text,
// exit trace) go to: set once the program knows where it keeps its own
// files, so they never land in whatever folder it was started from. Unset
// (or empty), a report's bare name is used as it is.
void report_folder_set(const char* folder);
// name inside the report folder, into out; false when it does not fit.
// Async-signal-safe.
bool report_file_path(const char* name, char* out, size_t size);
