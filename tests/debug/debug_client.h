// A small debug-server client for the tests: one request per connection,
// the reply read until the server closes; fields picked out of replies as
// text; every reply checked with python3's JSON parser; PNG files decoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace dbgtest {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();
// Starts the in-process server on a free loopback port (another process may
// take a port between the probe and the bind, so a few are tried): the port,
// or 0 when none could be bound.
int start_server_on_free_port();

// A thread that polls the in-process server, as the host frame would, while
// a test talks to it as a client; stops with the object.
class ServerPoller {
public:
    ServerPoller();
    ~ServerPoller();
    ServerPoller(const ServerPoller&) = delete;
    ServerPoller& operator=(const ServerPoller&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
// Connects to the port, retrying for up to timeout_ms while nothing listens.
int connect_to(int port, int timeout_ms = 5000);
// Sends text as is (the caller adds the newline) and reads until close.
std::string send_text(int port, const std::string& text);
// One request line.
inline std::string request(int port, const std::string& line) { return send_text(port, line + "\n"); }
// One request line served on the calling thread (one that owns the OpenGL
// context, say, as the emulation thread does) while a helper sends it.
std::string request_served_here(int port, const std::string& line);

// The text of a field: a quoted string's content, or a bare token.
std::string field(const std::string& reply, const std::string& key);
long long number(const std::string& reply, const std::string& key);

// Every non-empty reply parses as one JSON value (python3's json module; a
// reply written in pieces spans several lines); on failure the message names
// the offending reply.
std::string json_errors(const std::vector<std::string>& replies);
// The same for one whole document (a report or dump file).
std::string json_document_errors(const std::string& text);

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
// Decodes an 8-bit RGB PNG; an empty image on any fault.
Image decode_png(const std::string& path);

}  // namespace dbgtest
