// The debug server: a loopback TCP listener whose requests run on the
// emulation thread at its poll points, and the reply and argument toolkit
// every command handler shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CpuState;

// One row of the command table: a name and its handler (request id, whole
// request line). The table ends with a row whose name is null.
using DbgHandler = void (*)(int id, const char* request);
struct DbgCommand {
    const char* name;
    DbgHandler handler;
};
extern const DbgCommand dbg_command_table[];

// ---- server ----
void dbg_server_start(int port);
void dbg_server_stop();
void dbg_server_info(int* listening, int* port, int* last_error);
void dbg_server_poll();
// Whether dbg_server_poll has anything to do: the server is up or a stop was
// asked for (otherwise the poll only finds nothing).
bool dbg_server_polls_wanted();
// Starts or stops the server as PSX_DEBUG_SERVER and the caller's request
// say: "0" stops it, "1" or `enabled` starts it on `port`, otherwise it stops.
void dbg_server_feature_apply(int port, bool enabled);
// How long a client may take to send its request line, and how long the I/O
// thread waits for the emulation thread before it answers busy.
void dbg_server_set_timeouts(int read_ms, int busy_ms);
uint64_t dbg_send_stall_ms();
uint32_t dbg_clients_dropped();
// The host's on-screen-message image for "host_osd_shot": 1 with 0xAARRGGBB
// pixels the host owns and their size, 0 while no message shows. The host
// installs it at start-up; the debug layer never reaches into the host.
using DbgOsdImageSource = int (*)(const uint32_t** pixels, int* width, int* height);
void dbg_set_host_osd_image_source(DbgOsdImageSource source);
DbgOsdImageSource dbg_host_osd_image_source();

// ---- replies (only kept while a command runs) ----
void dbg_reply(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbg_reply_line(const char* text);
void dbg_reply_ok(int id);
void dbg_reply_error(int id, const char* message);
// Free text as the inside of a JSON string: quotes, backslashes and control
// characters escaped, bytes that are not UTF-8 written as \u00XX.
std::string dbg_json_escape(const char* text);

// ---- request arguments ----
const char* dbg_json_arg(const char* request, const char* key, char* out, size_t size);
long dbg_json_int(const char* request, const char* key, long fallback);
// A hexadecimal word argument ("0x" optional); false when the key is absent.
bool dbg_json_hex(const char* request, const char* key, uint32_t* out);
void dbg_json_hex_word_array(char* buffer, size_t size, size_t* pos, const uint32_t* words, size_t count);
void dbg_parse_seq_addr_window(const char* request, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                               uint32_t* addr_hi, int* count);

// ---- the guest as the debug layer sees it ----
void dbg_attach_cpu(CpuState* cpu);
CpuState* dbg_cpu();
uint32_t dbg_cpu_ra();
uint32_t dbg_cpu_sp();

// ---- pad input from the debug server (commands/session/input.cpp) ----
// The pad word to force on port 1 or 2 this frame, -1 for none; the host
// frame asks once per frame for each port, after the poll.
int dbg_input_route_next(int port);
// Debug input owns the pads (port-1 word, axes, host layer or a port-1 route).
bool dbg_input_override_active();
// Releases a route started to wait for a load.
void dbg_input_route_on_load();
bool dbg_input_axes_override(uint32_t* word);
bool dbg_input_host_layer(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt);
int dbg_input_pad_type();
int dbg_input_connected(int port_index);
// The cold-boot pad of PSX_DEBUG_INITIAL_PAD_TYPE: all released, centred axes.
void dbg_input_cold_boot_pad(int type);
bool dbg_turbo_active();
