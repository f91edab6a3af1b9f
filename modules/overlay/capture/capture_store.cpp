// The capture store: evidence of guest code that ran interpreted from RAM
// (executed words, dispatch entries and their segments, the RAM bytes of the
// pages around them), written as overlay_captures.json for the outside
// compile command. Files are replaced atomically (temporary name, flush,
// fsync, rename); every distinct snapshot is also kept under its hash in the
// history folder beside the store.
#include "modules/overlay/capture/capture_store.h"
#include "config/shared/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/shared/checksum.h"
#include "core/cpu/interp/interpreter.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/run/game_entry.h"
#include "modules/overlay/machine_hooks.h"
#include "modules/overlay/overlay.h"

// Turns the interpreter's execution bitmaps and guest RAM into a JSON store file. A selection
// picks 4 KiB pages that hold executed words; capture_snapshot_persist writes runs of them to a
// temporary file, hashes it, adds it to the history folder and moves it onto the store path, then
// durable_append may log it. Callers either persist live state directly or take a snapshot first,
// so that a thread can write it later. A shared sequence number keeps an older snapshot from
// replacing a newer one. Set the path before initialising history, because the log's folder
// derives from it.
CaptureStore capture_store;

namespace {

constexpr char kSchema[] = "kestrelix overlay capture v3";

struct LoadRecord {
    uint32_t address, length;
    std::vector<uint8_t> bytes;
    uint32_t state;
};
std::vector<LoadRecord> load_records;

// One bit stands for one 32-bit word of RAM. For physical address 0x12344 the word index is
// 0x48D1, which is bit 17 of element 0x246; 65536 elements cover 8 MiB.
bool exec_bit(const uint32_t* words, uint32_t word_index) {
    return (words[word_index >> 5] >> (word_index & 31)) & 1u;
}

void write_list(FILE* f, const std::vector<uint32_t>& v) {
    std::fputc('[', f);
    for (size_t i = 0; i < v.size(); ++i) std::fprintf(f, "%s\"0x%08X\"", i ? ", " : "", v[i]);
    std::fputc(']', f);
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void write_b64(FILE* f, const uint8_t* p, size_t n) {
    char out[4];
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out[0] = kB64[v >> 18];
        out[1] = kB64[(v >> 12) & 63];
        out[2] = kB64[(v >> 6) & 63];
        out[3] = kB64[v & 63];
        std::fwrite(out, 1, 4, f);
    }
    // One or two bytes are left over and get padded to four characters: the single byte 0x4D gives
    // v = 0x4D0000, indices 19 and 16, and so TQ==.
    if (i < n) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0);
        out[0] = kB64[v >> 18];
        out[1] = kB64[(v >> 12) & 63];
        out[2] = i + 1 < n ? kB64[(v >> 6) & 63] : '=';
        out[3] = '=';
        std::fwrite(out, 1, 4, f);
    }
}

bool files_equal(const std::string& a, const std::string& b) {
    FILE* fa = fopen_input_file(a.c_str());
    FILE* fb = fopen_input_file(b.c_str());
    bool same = fa && fb;
    char ba[65536], bb[65536];
    while (same) {
        const size_t na = std::fread(ba, 1, sizeof ba, fa), nb = std::fread(bb, 1, sizeof bb, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0) same = false;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// Copies src to dst + tmp_suffix, fsyncs and renames it onto dst.
bool copy_atomic(const std::string& src, const std::string& dst, const std::string& tmp) {
    FILE* in = fopen_input_file(src.c_str());
    if (!in) return false;
    FILE* out = std::fopen(tmp.c_str(), "wb");
    bool ok = out != nullptr;
    char buf[65536];
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (out) {
        // The data is forced to disk before the rename, so that after a crash dst does not name a
        // file whose contents were never written. fclose runs whatever came before, and its own
        // failure counts as well.
        ok = ok && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
        ok = (std::fclose(out) == 0) && ok;
    }
    if (ok) ok = std::rename(tmp.c_str(), dst.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void json_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04X", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The snapshot file's JSON with whitespace outside strings removed; false
// when the file ends inside a string.
bool compact_json(const std::string& path, std::string& out) {
    FILE* f = fopen_input_file(path.c_str());
    if (!f) return false;
    bool in_str = false, esc = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        // Inside a string, bytes are copied unchanged, and esc marks the one after a backslash so
        // that an escaped quote does not end the string.
        if (in_str) {
            out += static_cast<char>(c);
            if (esc)
                esc = false;
            else if (c == '\\')
                esc = true;
            else if (c == '"')
                in_str = false;
        } else if (c == '"') {
            in_str = true;
            out += '"';
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            out += static_cast<char>(c);
        }
    }
    std::fclose(f);
    return !in_str;
}

bool append_log_line(const std::string& log, const std::string& line) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return false;
    struct stat st{};
    std::string text;
    // If an earlier append was cut short, the file does not end in a newline; one is put first so
    // that the new record starts on its own line and the damage stays with the old one.
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        int rfd = open(log.c_str(), O_RDONLY);
        char last = '\n';
        if (rfd >= 0) {
            if (pread(rfd, &last, 1, st.st_size - 1) != 1) last = '\n';
            close(rfd);
        }
        if (last != '\n') text += '\n';
    }
    text += line;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    return ok;
}

void durable_append(uint64_t hash, const std::string& history_file, const char* reason) {
    CaptureStore& s = capture_store;
    if (!s.history_enabled) return;
    // Skips a snapshot equal to the last one logged; comparing with the last hash alone means that
    // A, B, A gives three records.
    if (s.has_appended && s.last_appended == hash) return;
    ++s.history_seq;
    char head[512];
    std::snprintf(head, sizeof head, ",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\"",
                  s.game_tag.c_str(), s.run_id.c_str(), s.history_seq, reason && *reason ? reason : "snapshot",
                  static_cast<unsigned long long>(hash));
    bool copy_failed = false;
    std::string line;
    // With an immutable folder, the log line names a copy of the snapshot there. If that copy
    // fails, line stays empty and the contents are embedded below instead, so the record is not
    // lost.
    if (!s.immutable_dir.empty()) {
        char name[1200];
        std::snprintf(name, sizeof name, "%s/%s_%s_%04u_%016llX.json", s.immutable_dir.c_str(), s.game_tag.c_str(),
                      s.run_id.c_str(), s.history_seq, static_cast<unsigned long long>(hash));
        char tmp[1300];
        std::snprintf(tmp, sizeof tmp, "%s.tmp-p%d", name, static_cast<int>(getpid()));
        if (copy_atomic(history_file, name, tmp)) {
            line = std::string("{\"schema\":\"kestrelix overlay capture addendum v2\"") + head + ",\"snapshot\":";
            json_string(line, name);
            line += "}\n";
        } else {
            std::fprintf(stderr, "kestrelix: failed to persist overlay capture snapshot %s\n", name);
            copy_failed = true;
        }
    }
    if (line.empty()) {
        std::string compact;
        // The snapshot file spans many lines, while the log holds one record per line, so it is
        // compacted before being embedded.
        if (!compact_json(history_file, compact)) {
            std::fprintf(stderr, "kestrelix: failed to append overlay capture history %s\n", s.log_path.c_str());
            return;
        }
        line = std::string("{\"schema\":\"kestrelix overlay capture addendum v1\"") + head + ",\"captures\":" +
               compact + "}\n";
    }
    if (!append_log_line(s.log_path, line)) {
        std::fprintf(stderr, "kestrelix: failed to append overlay capture history %s\n", s.log_path.c_str());
        return;
    }
    // After a failed copy the hash is not remembered, so the same snapshot coming again retries
    // the copy rather than being skipped as a duplicate.
    if (!copy_failed) {
        s.last_appended = hash;
        s.has_appended = true;
    }
}

// A store file that is not one this runtime wrote whole: any text that does
// not have the array frame, or an entry of another schema.
bool store_file_sound(const std::string& path, const char** why) {
    FILE* f = fopen_input_file(path.c_str());
    if (!f) return true;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    // Five bytes is the shortest frame, two for the opening and three for the end; the size check
    // comes first because size() - 3 would wrap for a shorter text and compare would throw.
    if (text.size() < 5 || text.compare(0, 2, "[\n") != 0 || text.compare(text.size() - 3, 3, "\n]\n") != 0) {
        *why = "torn or not a capture array";
        return false;
    }
    size_t at = 0;
    int entries = 0;
    while ((at = text.find("\"schema\": \"", at)) != std::string::npos) {
        at += 11;
        if (text.compare(at, sizeof kSchema - 1, kSchema) != 0 || text[at + sizeof kSchema - 1] != '"') {
            *why = "an entry of another schema";
            return false;
        }
        ++entries;
    }
    // A store with no entries is accepted just in the exact form capture_snapshot_persist writes
    // when no page is selected.
    if (entries == 0 && text != "[\n\n]\n") {
        *why = "no capture entries";
        return false;
    }
    return true;
}

void keep_aside_if_foreign(const std::string& path) {
    const char* why = nullptr;
    if (store_file_sound(path, &why)) return;
    std::string aside;
    for (int k = 1; k < 1000; ++k) {
        aside = path + ".refused-" + std::to_string(k);
        if (access(aside.c_str(), F_OK) != 0) break;
    }
    if (std::rename(path.c_str(), aside.c_str()) == 0)
        std::fprintf(stderr, "kestrelix: overlay capture store %s refused (%s); kept aside as %s\n", path.c_str(), why,
                     aside.c_str());
    else
        std::fprintf(stderr, "kestrelix: overlay capture store %s refused (%s) and could not be kept aside: %s\n",
                     path.c_str(), why, std::strerror(errno));
}

}  // namespace

// ---- snapshots -----------------------------------------------------------------

void capture_make_selection(const uint32_t* executed, uint32_t lo, uint32_t hi, bool widen, std::vector<uint32_t>& sel) {
    const uint32_t rsize = bus_ram_size();
    // One bit per 4 KiB page, 32 pages per element: 2 MiB of RAM has 512 pages and gets 16
    // elements.
    sel.assign(rsize / 131072, 0);
    const uint32_t end = std::min(hi, rsize);
    if (lo >= end) return;
    int64_t first = lo >> 12, last = (end - 1) >> 12;
    // Widening looks one page past each end, kept inside RAM: lo 0x11000 and hi 0x12000 give page
    // 17 alone, or pages 16 to 18 when widened. Neighbours still need executed words of their own
    // to be selected.
    if (widen) {
        if (first > 0) --first;
        if (uint64_t(last + 1) * 4096 < rsize) ++last;
    }
    for (int64_t p = first; p <= last; ++p) {
        bool any = false;
        for (uint32_t w = 0; w < 32 && !any; ++w) any = executed[p * 32 + w] != 0;
        if (any) sel[p >> 5] |= 1u << (p & 31);
    }
}

CaptureSnapshot* capture_take_snapshot(uint32_t lo, uint32_t hi) {
    auto* s = new (std::nothrow) CaptureSnapshot();
    if (!s) return nullptr;
    try {
        const uint32_t rsize = bus_ram_size();
        // RAM and evidence are copied, so that a writer thread does not read memory the running
        // guest is changing. Running out of memory on the way ends in the catch below and gives
        // null.
        s->ram.assign(bus_ram_base(), bus_ram_base() + rsize);
        s->dispatch.assign(&dirty_exec_bitmap[0][0], &dirty_exec_bitmap[0][0] + 65536);
        // The three segment planes lie one after another behind plane 0 and are copied as one
        // block, which capture_snapshot_persist splits again at 65536 and 2 * 65536.
        s->segments.assign(&dirty_exec_bitmap[1][0], &dirty_exec_bitmap[1][0] + 3 * 65536);
        s->executed.assign(interp_exec_words, interp_exec_words + 65536);
        capture_make_selection(s->executed.data(), lo, hi, true, s->selection);
    } catch (...) {
        delete s;
        return nullptr;
    }
    s->sequence = ++capture_store.sequence;
    return s;
}

uint64_t capture_snapshot_persist(const std::vector<uint32_t>& selection, const uint32_t* dispatch,
                                  const uint32_t* segments, const uint32_t* executed, const uint8_t* ram,
                                  uint32_t rsize, const char* reason, uint64_t sequence) {
    CaptureStore& st = capture_store;
    char tmp[900];
    // Process id and sequence make the name distinct, so two writer threads working at once do not
    // share a temporary file.
    std::snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", st.path.c_str(), static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long long>(sequence));
    FILE* f = std::fopen(tmp, "wb");
    if (!f) return 0;
    std::fputs("[\n", f);
    bool first = true;
    const uint32_t pages = rsize >> 12;
    // Runs are cut at page 16 and at this floor, which is held between 16 and the page count so
    // that the bounds below cannot go backwards. For an overlay_region_floor of 0x98000 it is page
    // 152.
    const uint32_t floor_page = std::min<uint32_t>(std::max<uint32_t>(overlay_region_floor >> 12, 16), pages);
    auto selected = [&](uint32_t p) { return p < pages && ((selection[p >> 5] >> (p & 31)) & 1u); };
    auto write_run = [&](uint32_t p, uint32_t q) {
        const uint32_t start = p * 4096, bytes = (q - p) * 4096;
        // Adds the word after the run unless the run ends at the end of RAM: pages 16 and 17 give
        // 8192 bytes plus 4, while in 2 MiB a run up to page 511 gets none, as 2097152 exceeds
        // 2097148.
        const bool guard = uint64_t(q) * 4096 <= uint64_t(rsize) - 4;
        std::vector<uint32_t> exec_pcs, entry_pcs, kuseg, kseg0, kseg1;
        for (uint32_t a = start; a < start + bytes; a += 4) {
            const uint32_t w = a >> 2;
            if (exec_bit(executed, w)) exec_pcs.push_back(0x80000000u | a);
            if (exec_bit(dispatch, w)) {
                entry_pcs.push_back(0x80000000u | a);
                // Entries keep the segment they were entered through: word 0x10040 is listed as
                // 0x00010040, 0x80010040 or 0xA0010040, and in more than one list if it was
                // reached in several ways.
                if (exec_bit(segments, w)) kuseg.push_back(a);
                if (exec_bit(segments + 65536, w)) kseg0.push_back(0x80000000u | a);
                if (exec_bit(segments + 2 * 65536, w)) kseg1.push_back(0xA0000000u | a);
            }
        }
        // Returning before the separator is written keeps the array valid JSON: no comma appears
        // without an entry.
        if (exec_pcs.empty() && entry_pcs.empty()) return;
        if (!first) std::fputs(",\n", f);
        first = false;
        std::fprintf(f, "  {\n    \"schema\": \"%s\",\n    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n"
                        "    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                     kSchema, 0x80000000u | start, bytes + (guard ? 4 : 0), guard ? 4u : 0u);
        write_b64(f, ram + start, bytes + (guard ? 4 : 0));
        std::fputs("\",\n    \"executed_pcs\": ", f);
        write_list(f, exec_pcs);
        std::fputs(",\n    \"dispatch_entry_pcs\": ", f);
        write_list(f, entry_pcs);
        std::fputs(",\n    \"dispatch_entry_segments\": {\"kuseg\": ", f);
        write_list(f, kuseg);
        std::fputs(", \"kseg0\": ", f);
        write_list(f, kseg0);
        std::fputs(", \"kseg1\": ", f);
        write_list(f, kseg1);
        std::fputs("},\n    \"function_entry_pcs\": [],\n    \"seeds\": ", f);
        write_list(f, entry_pcs);
        std::fputs("\n  }", f);
    };
    const uint32_t bounds[4] = {0, std::min<uint32_t>(16, pages), floor_page, pages};
    for (int r = 0; r < 3; ++r) {
        uint32_t p = bounds[r];
        while (p < bounds[r + 1]) {
            if (!selected(p)) {
                ++p;
                continue;
            }
            uint32_t q = p;
            while (q < bounds[r + 1] && selected(q)) ++q;
            write_run(p, q);
            p = q;
        }
    }
    std::fputs("\n]\n", f);
    bool ok = !std::ferror(f) && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(tmp);
        return 0;
    }
    uint64_t hash = 0x14650FB0739D0383ull;
    {
        // Hashes the finished file by reading it back chunk by chunk, passing the running value
        // on. A hash of 0 is treated as an error because 0 is the failure return.
        FILE* in = fopen_input_file(tmp);
        if (!in) {
            std::remove(tmp);
            return 0;
        }
        std::vector<uint8_t> buf(65536);
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) hash = capture_fnv64(buf.data(), n, hash);
        const bool err = std::ferror(in);
        std::fclose(in);
        if (err || hash == 0) {
            std::remove(tmp);
            return 0;
        }
    }
    bool history_ok = false;
    std::string history_name;
    {
        // One lock covers both the search for a free history name and the move, so two writers
        // cannot pick the same name or move their files out of order.
        std::lock_guard<std::mutex> lock(st.mutex);
        const std::string dir = st.path + ".d";
        mkdir(dir.c_str(), 0755);
        // The same contents reuse their existing file; other contents under an equal hash go on to
        // names with -1, -2 and so on.
        for (unsigned k = 0; k < 100000; ++k) {
            char name[64];
            if (k == 0)
                std::snprintf(name, sizeof name, "%016llX.json", static_cast<unsigned long long>(hash));
            else
                std::snprintf(name, sizeof name, "%016llX-%u.json", static_cast<unsigned long long>(hash), k);
            const std::string p = dir + "/" + name;
            if (access(p.c_str(), F_OK) != 0) {
                char t[64];
                std::snprintf(t, sizeof t, ".%lu.%llu.tmp", static_cast<unsigned long>(getpid()),
                              static_cast<unsigned long long>(sequence));
                history_ok = copy_atomic(tmp, p, p + t);
                if (!history_ok) std::fprintf(stderr, "kestrelix: ERROR: additive capture history write failed: %s\n", p.c_str());
                history_name = p;
                break;
            }
            if (files_equal(p, tmp)) {
                history_ok = true;
                history_name = p;
                break;
            }
        }
        // If snapshot 8 was moved before snapshot 7 finished, 7 stays in the history folder but
        // does not replace the newer store. An equal number passes, which lets a retried snapshot
        // move again.
        if (sequence < st.highest_moved) {
            std::remove(tmp);
        } else if (std::rename(tmp, st.path.c_str()) != 0) {
            std::remove(tmp);
            std::fprintf(stderr, "kestrelix: ERROR: latest capture write failed: %s\n", st.path.c_str());
        } else {
            st.highest_moved = sequence;
        }
    }
    // Without a history copy the snapshot counts as not saved, even when the store itself was
    // replaced, and the writer threads then retry it.
    if (!history_ok) return 0;
    durable_append(hash, history_name, reason);
    return hash;
}

// FNV-1a: xor first, then multiply, modulo 2^64. Feeding a file in pieces gives the same value as
// hashing it at once, provided h carries the previous result.
uint64_t capture_fnv64(const uint8_t* data, size_t n, uint64_t h) {
    for (size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// ---- set-up ----------------------------------------------------------------------

bool capture_store_set_path(const char* path) {
    const std::string p = (path && *path) ? path : "overlay_captures.json";
    // The limit leaves room in the 900-byte buffer where capture_snapshot_persist adds the process
    // id, sequence and suffix.
    if (p.size() >= 768) {
        std::fprintf(stderr, "kestrelix: overlay capture path is too long (%zu bytes)\n", p.size());
        return false;
    }
    capture_store.path = p;
    // Done ahead of starting the writer, because a finished snapshot renames its file over
    // whatever is at the path.
    keep_aside_if_foreign(p);
    capture_preserve_writer_start();
    return true;
}

bool capture_store_set_dir(const char* dir) {
    const std::string d = (dir && *dir) ? dir : ".";
    return capture_store_set_path((d + "/overlay_captures.json").c_str());
}

const char* capture_store_path() { return capture_store.path.c_str(); }
void capture_set_load_tracking(bool on) {
    capture_store.load_tracking = on;
    if (on) overlay_register_machine_hooks();
}
bool capture_store_armed() { return capture_store.armed; }
void capture_store_set_armed(bool on) { capture_store.armed = on; }

void capture_history_init(bool enabled, const char* immutable_dir, const char* game_id) {
    CaptureStore& s = capture_store;
    s.history_seq = 0;
    s.has_appended = false;
    s.last_appended = 0;
    // The tag goes into file names and, unescaped, into JSON, so characters other than letters,
    // digits and hyphens become underscores: AB 12/3 turns into AB_12_3.
    std::string tag = game_id ? game_id : "";
    for (char& c : tag)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    if (tag.size() > 63) tag.resize(63);
    s.game_tag = tag.empty() ? "UNKNOWN" : tag;
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &tm);
    s.run_id = std::string(when) + "-p" + std::to_string(getpid());
    s.log_path = folder_of(s.path) + "/overlay_captures.addendum.jsonl";
    s.immutable_dir = immutable_dir ? immutable_dir : "";
    s.history_enabled = enabled;
    if (enabled)
        std::printf("kestrelix: durable overlay capture history enabled (%s%s%s)\n", s.log_path.c_str(),
                    s.immutable_dir.empty() ? "" : "; immutable dir=", s.immutable_dir.c_str());
}

uint64_t capture_persist_range(const char* reason, uint32_t lo, uint32_t hi, bool widen) {
    if (!capture_store.armed) return 0;
    std::vector<uint32_t> sel;
    capture_make_selection(interp_exec_words, lo, hi, widen, sel);
    // Draws from the same counter as the snapshots, so a direct write and a queued one are ordered
    // against each other.
    const uint64_t seq = ++capture_store.sequence;
    return capture_snapshot_persist(sel, &dirty_exec_bitmap[0][0], &dirty_exec_bitmap[1][0], interp_exec_words,
                                    bus_ram_base(), bus_ram_size(), reason, seq);
}

void capture_clear_evidence(uint32_t first_page, uint32_t last_page) {
    for (uint32_t p = first_page; p <= last_page && p < 2048; ++p) {
        // Clearing works on whole pages: executed words, the four dispatch planes and the page's
        // summary bit go together so that they do not disagree.
        for (uint32_t w = 0; w < 32; ++w) {
            const uint32_t i = p * 32 + w;
            interp_exec_words[i] = 0;
            for (int b = 0; b < 4; ++b) dirty_exec_bitmap[b][i] = 0;
        }
        interp_exec_pages[p >> 5] &= ~(1u << (p & 31));
    }
    ++interp_target_generation;
}

// ---- bulk writes -------------------------------------------------------------------

void capture_preserve_before_overwrite(uint32_t address, uint32_t length) {
    CaptureStore& s = capture_store;
    if (length == 0 || !s.load_tracking || !s.armed) return;
    const uint32_t rsize = bus_ram_size();
    const uint32_t offset = address & ram_mask;
    if (offset >= rsize) return;
    const uint64_t end = std::min<uint64_t>(uint64_t(offset) + length, rsize);
    const uint32_t first = offset >> 12, last = static_cast<uint32_t>((end - 1) >> 12);
    bool executed = false;
    // Works on whole pages: a load of 0x1000 bytes at offset 0x10800 touches pages 16 and 17, and
    // one executed word in either is enough.
    for (uint32_t w = first * 32; w < (last + 1) * 32 && !executed; ++w) executed = interp_exec_words[w] != 0;
    if (!executed) return;
    bool queued = false;
    if (capture_preserve_writer_start()) {
        if (CaptureSnapshot* snap = capture_take_snapshot(first * 4096, (last + 1) * 4096))
            queued = capture_preserve_push(snap);
    }
    if (!queued && capture_persist_range("preserve-sync-fallback", first * 4096, (last + 1) * 4096, true) == 0)
        std::fprintf(stderr, "kestrelix: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    // Cleared even if saving failed, as the evidence describes code about to be replaced and would
    // otherwise be paired with the new bytes.
    capture_clear_evidence(first, last);
}

void capture_note_overlay_load(uint32_t address, uint32_t length, const uint8_t* bytes) {
    CaptureStore& s = capture_store;
    if (length == 0 || !s.load_tracking) return;
    // While unarmed, loads are ignored until the game entry is reached; the first one after that
    // arms the store.
    if (!s.armed) {
        if (!dispatch_game_entry_reached()) return;
        s.armed = true;
    }
    for (LoadRecord& r : load_records) {
        // One record per start address: a repeat of the same bytes changes nothing, other bytes
        // replace the old ones.
        if (r.address != address) continue;
        if (r.length == length && std::memcmp(r.bytes.data(), bytes, length) == 0) return;
        try {
            r.bytes.assign(bytes, bytes + length);
        } catch (...) {
            return;
        }
        r.length = length;
        r.state = 0;
        return;
    }
    if (load_records.size() >= 4096) return;
    try {
        load_records.push_back({address, length, std::vector<uint8_t>(bytes, bytes + length), 0});
    } catch (...) {
    }
}

int capture_entry_count() { return static_cast<int>(load_records.size()); }

uint32_t capture_loads_crc32(uint32_t address, uint32_t length) {
    // Gaps that no load covered stay zero and count in the CRC. A load running past the end is
    // cut: for address 0x1000 and length 0x100, a record at 0x10C0 of 0x80 bytes gives off 0xC0
    // and n 0x40.
    std::vector<uint8_t> buf(length, 0);
    for (const LoadRecord& r : load_records) {
        if (r.address < address || uint64_t(r.address) >= uint64_t(address) + length) continue;
        const uint32_t off = r.address - address;
        const uint32_t n = std::min<uint32_t>(r.length, length - off);
        std::memcpy(buf.data() + off, r.bytes.data(), n);
    }
    return crc32(buf.data(), buf.size());
}

// Widening is left off because the range already spans the whole of RAM.
void capture_flush_shutdown() { capture_persist_range("shutdown-or-manual", 0, bus_ram_size(), false); }
