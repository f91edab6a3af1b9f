/*
 * Talks to the debug server over loopback TCP and checks what comes back. A request opens its own
 * connection, sends its text and collects bytes until the peer closes, so the close marks the end
 * of a reply. When the server lives in the test process, dbg_server_poll has to run while the
 * client blocks, either on the calling thread or on a background one. Replies are then searched as
 * plain text for single fields or handed to python3 for a syntax check, and PNG files become bare
 * RGB bytes.
 */
#include "debug_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/test_util.h"
#include "debug/server/server.h"

namespace dbgtest {

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so sin_port stays 0 and bind lets the kernel pick an unused port;
    // getsockname then tells which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int start_server_on_free_port() {
    for (int tries = 0; tries < 20; ++tries) {
        const int port = free_port();
        dbg_server_start(port);
        // The flag read back from the server decides success; while it stays 0, the next try
        // probes a new port.
        int listening = 0;
        dbg_server_info(&listening, nullptr, nullptr);
        if (listening) return port;
    }
    return 0;
}

std::string request_served_here(int port, const std::string& line) {
    // The request blocks until its reply is complete, so it runs on a helper thread while this one
    // polls. Capturing by reference is sound because get() finishes before the arguments go away.
    auto reply = std::async(std::launch::async, [&] { return request(port, line); });
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) dbg_server_poll();
    return reply.get();
}

// The thread reads stop_ at once, so stop_ must stay declared before thread_ in the class: members
// are initialised in that order.
ServerPoller::ServerPoller()
    : thread_([this] {
          while (!stop_) {
              dbg_server_poll();
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      }) {}

ServerPoller::~ServerPoller() {
    // Must precede the join, which would otherwise wait forever on the loop.
    stop_ = true;
    thread_.join();
}

int connect_to(int port, int timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Each attempt takes a new socket, since one whose connect failed can't be portably
        // reused.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        // Checked only after a failed attempt, so even a timeout of 0 tries once.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms)) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string send_text(int port, const std::string& text) {
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    // Limits each recv to 40 seconds of silence; on expiry the loop ends and whatever arrived is
    // returned.
    timeval tv{40, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would kill the test.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

// Finds the first textual match at any nesting depth, with no space allowed after the colon. In
// {"id":1,"ok":true}, "ok" gives true.
std::string field(const std::string& reply, const std::string& key) {
    const std::string pattern = "\"" + key + "\":";
    const size_t at = reply.find(pattern);
    if (at == std::string::npos) return "<absent>";
    size_t p = at + pattern.size();
    if (reply[p] == '"') {
        std::string out;
        for (++p; p < reply.size() && reply[p] != '"'; ++p) {
            // Drops the backslash and keeps the next character, so \" doesn't end the string, but
            // \n comes out as a plain n.
            if (reply[p] == '\\' && p + 1 < reply.size()) ++p;
            out += reply[p];
        }
        return out;
    }
    size_t end = p;
    while (end < reply.size() && reply[end] != ',' && reply[end] != '}' && reply[end] != ']') ++end;
    return reply.substr(p, end - p);
}

long long number(const std::string& reply, const std::string& key) {
    const std::string v = field(reply, key);
    // Base 0 accepts decimal and 0x-prefixed text alike: "0x10" gives 16. An absent or empty field
    // gives -999999.
    return v.empty() || v[0] == '<' ? -999999 : std::strtoll(v.c_str(), nullptr, 0);
}

std::string json_errors(const std::vector<std::string>& replies) {
    kxtest::TempDir dir;
    std::string all;
    // NUL separates the replies because they may contain newlines; the script drops the empty
    // piece after the last one.
    for (const std::string& r : replies) all += r + '\0';
    kxtest::write_text(dir / "replies.txt", all);
    // A reply written in pieces spans several lines; joined they form one value.
    const kxtest::RunResult r = kxtest::run_command(
        {"python3", "-c",
         "import json,sys\n"
         "for n,l in enumerate(open(sys.argv[1],encoding='utf-8').read().split('\\0')[:-1],1):\n"
         "    if l.strip():\n"
         "        try: json.loads(l)\n"
         "        except Exception as e: print('reply %d: %s: %r' % (n, e, l[:200]))\n",
         (dir / "replies.txt").string()},
        true);
    // Empty means every reply parsed; a failed python3 run returns text, so it can't pass for
    // success.
    return r.status == 0 ? r.out : "python3 failed: " + r.out;
}

std::string json_document_errors(const std::string& text) {
    kxtest::TempDir dir;
    kxtest::write_text(dir / "doc.json", text);
    const kxtest::RunResult r = kxtest::run_command(
        {"python3", "-c",
         "import json,sys\n"
         "try: json.load(open(sys.argv[1],encoding='utf-8'))\n"
         "except Exception as e: print(e)\n",
         (dir / "doc.json").string()},
        true);
    return r.status == 0 ? r.out : "python3 failed: " + r.out;
}

namespace {
// Big-endian; widening before the shift keeps a high top byte out of the sign bit of int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
}  // namespace

Image decode_png(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() < 8 || std::memcmp(d.data(), sig, 8) != 0) return {};
    Image img;
    std::vector<uint8_t> idat;
    size_t p = 8;
    bool ended = false;
    // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each.
    while (p + 12 <= d.size()) {
        const uint32_t len = be32(&d[p]);
        const std::string type(reinterpret_cast<const char*>(&d[p + 4]), 4);
        if (p + 12 + len > d.size()) return {};
        const uint8_t* data = &d[p + 8];
        // The CRC covers type and data but not the length, so the two pieces are chained.
        const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, &d[p + 4], 4), data, len));
        if (crc != be32(data + len)) return {};
        if (type == "IHDR") {
            img.width = be32(data);
            img.height = be32(data + 4);
            // Only 8-bit depth, truecolour and no interlacing are handled below.
            if (data[8] != 8 || data[9] != 2 || data[12] != 0) return {};
        } else if (type == "IDAT") {
            // The IDAT chunks together hold one zlib stream, so they are joined before inflating.
            idat.insert(idat.end(), data, data + len);
        } else if (type == "IEND") {
            ended = true;
        }
        p += 12 + len;
    }
    if (!ended) return {};
    const size_t row = size_t(img.width) * 3;
    // Each row has a leading filter byte: 320x240 needs 961 * 240 = 230640 bytes.
    std::vector<uint8_t> raw((row + 1) * img.height);
    uLongf raw_len = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_len, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
        raw_len != raw.size())
        return {};
    img.rgb.resize(row * img.height);
    for (uint32_t y = 0; y < img.height; ++y) {
        const uint8_t* src = &raw[y * (row + 1)];
        uint8_t* dst = &img.rgb[y * row];
        // Filters refer to decoded bytes, so rows must be rebuilt from top to bottom.
        const uint8_t* up = y ? &img.rgb[(y - 1) * row] : nullptr;
        for (size_t x = 0; x < row; ++x) {
            // Left, above and upper left, three bytes back being the same channel of the previous
            // pixel; neighbours outside the image count as 0.
            const uint8_t a = x >= 3 ? dst[x - 3] : 0, b = up ? up[x] : 0, c = (up && x >= 3) ? up[x - 3] : 0;
            uint8_t pred = 0;
            switch (src[0]) {
            case 0: pred = 0; break;
            case 1: pred = a; break;
            case 2: pred = b; break;
            // The sum is an int, so 200 and 100 average to 150 without wrapping first.
            case 3: pred = static_cast<uint8_t>((a + b) / 2); break;
            case 4: {
                // Paeth: picks the neighbour nearest to a + b - c, ties going to a, then b. With
                // a=10, b=20, c=10 the distances are 10, 0, 10, so b wins.
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: return {};
            }
            // Wraps modulo 256 as the filters require: 250 + 10 gives 4.
            dst[x] = static_cast<uint8_t>(src[1 + x] + pred);
        }
    }
    return img;
}

}  // namespace dbgtest
