// Local UDP port probes and endpoint texts ("host:port") for hosting and
// joining netplay lobbies. A probe keeps no socket: it binds and closes at
// once, so a port reported free may be taken a moment later.
#pragma once

#include <cstddef>

inline constexpr int kDefaultGamePort = 7777;

// True when an IPv4 UDP socket could be bound to 0.0.0.0:port (1..65535).
bool udp_port_free(int port);
// The first free port counting up from start (outside 1..65535: 7777) over
// count tries (0 or less: 32), never past 65535; -1 when none.
int find_free_udp_port(int start, int count);
// Tries 7778..7809; the first free one is written as "0.0.0.0:%d".
// 0 written; -1 none free, or the buffer is missing, below 16 bytes or too small.
int probe_udp_port(char* buffer, size_t size);
// The port after the last ":" (7777 when missing, empty or outside 1..65535).
int endpoint_port(const char* text);
// Rewrites the text as host part + ":" + port (an empty host part becomes
// "0.0.0.0"); -1 for bad arguments or when the text was cut.
int endpoint_set_port(char* text, size_t size, int port);
// Digits only, 1..65535.
bool port_text_valid(const char* text);
