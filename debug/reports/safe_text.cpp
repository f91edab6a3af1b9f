#include "debug/reports/safe_text.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace {

// Written once by the main thread before anything that reports runs; read
// from a fault handler, so a plain buffer and no allocation.
char report_folder[1024];

}  // namespace

void report_folder_set(const char* folder) {
    size_t n = 0;
    if (folder != nullptr)
        for (; folder[n] != 0 && n + 1 < sizeof report_folder; ++n) report_folder[n] = folder[n];
    // A folder too long to keep whole is not kept at all.
    if (folder != nullptr && folder[n] != 0) n = 0;
    report_folder[n] = 0;
}

bool report_file_path(const char* name, char* out, size_t size) {
    if (name == nullptr || out == nullptr || size == 0) return false;
    SafeText t(out, size);
    if (report_folder[0] != 0 && name[0] != '/') {
        t.str(report_folder);
        size_t n = 0;
        while (report_folder[n] != 0) ++n;
        if (report_folder[n - 1] != '/') t.chr('/');
    }
    t.str(name);
    if (t.size() + 1 >= size) return false;
    out[t.size()] = 0;
    return true;
}

bool safe_write_file(const char* path, const SafeText& text) {
    // Written whole under a name of its own, then renamed over the report:
    // a reader, or a process that ends mid-write, sees the old report or the
    // new one, never half of one. Two writers on one way out (a signal's and
    // the exit's) each have their own temporary file; the later rename wins.
    static std::atomic<uint32_t> serial{0};
    char temporary[1100];
    SafeText name(temporary, sizeof temporary);
    name.str(path).str(".").u64(static_cast<uint64_t>(::getpid())).str(".").u64(serial.fetch_add(1)).str(".tmp");
    if (name.size() + 1 >= sizeof temporary) return false;
    temporary[name.size()] = 0;
    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary, path) != 0) ok = false;
    if (!ok) ::unlink(temporary);
    return ok;
}

void safe_utc_timestamp(int64_t epoch, char out[21]) {
    int64_t days = epoch / 86400;
    int64_t secs = epoch % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    const int64_t parts[6] = {y, m, d, secs / 3600, secs / 60 % 60, secs % 60};
    const char seps[6] = {'-', '-', 'T', ':', ':', 'Z'};
    int at = 0;
    for (int i = 0; i < 6; ++i) {
        const int width = i == 0 ? 4 : 2;
        int64_t v = parts[i];
        for (int k = width - 1; k >= 0; --k) {
            out[at + k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        at += width;
        out[at++] = seps[i];
    }
    out[at] = 0;
}
