// The netplay session record and the texts a failed start is reported with.
// NetplayConfig is handed whole, by address, to the netplay library's start
// operation, so its layout is fixed byte for byte (312 bytes, little-endian
// 32-bit words).
#pragma once

#include <cstddef>
#include <cstdint>

struct NetplayConfig {
    int32_t enabled;            //   0
    int32_t slot;               //   4: this machine's seat
    int32_t handoff_flag;       //   8
    int32_t handoff_value;      //  12
    int32_t host_spectates;     //  16
    int32_t seat_map_valid;     //  20
    int32_t seat_map[8];        //  24
    int32_t seat_extra;         //  56
    int32_t slots;              //  60: number of seats
    int32_t players;            //  64
    uint32_t seat_mask;         //  68
    int32_t input_player;       //  72: -1 = not fixed
    int32_t delay;              //  76
    int32_t prediction;         //  80
    int32_t handoff_flag2;      //  84
    int32_t handoff_flag3;      //  88
    int32_t launch_record_flag; //  92
    int32_t force_turn;         //  96
    int32_t transport;          // 100: 0 none, 1 ICE, 2 LAN
    int32_t mode;               // 104: 0 delay-sync, 1 rollback
    int32_t guest_memcard;      // 108
    uint8_t reserved[68];       // 112
    uint32_t session_id;        // 180
    char bind[64];              // 184: "address:port" to listen on
    char peer[64];              // 248: the other player's "address:port"
};
static_assert(sizeof(NetplayConfig) == 312, "NetplayConfig is read by the netplay library byte for byte");
static_assert(offsetof(NetplayConfig, seat_extra) == 56 && offsetof(NetplayConfig, input_player) == 72 &&
                  offsetof(NetplayConfig, guest_memcard) == 108 && offsetof(NetplayConfig, session_id) == 180 &&
                  offsetof(NetplayConfig, bind) == 184 && offsetof(NetplayConfig, peer) == 248,
              "NetplayConfig field offsets");

// Seats the record can describe (the seat map has eight entries).
inline constexpr int32_t kNetplaySeatMax = 8;

void netplay_config_defaults(NetplayConfig* config);
// The PSX_NETPLAY and PSX_NET_* layer; rollback is dropped to delay-sync
// when the title profile forbids it.
void netplay_config_from_env(NetplayConfig* config);
// The launcher's hand-off layer: the 248-byte netplay block of the
// launcher's settings record (its first word says it is present). Writes
// the fields the block carries, prints the hand-off line and sets the
// return-to-lobby flag unless the library takes the hand-off over. False,
// with nothing changed, when no block is present.
inline constexpr size_t kNetplayHandoffBytes = 248;
bool netplay_config_from_launcher(NetplayConfig* config, const uint8_t* block, size_t size);
// The netplay library's launch record is present and marked ready (never
// without the library).
bool netplay_launch_record_ready();
// Seat and player numbers are indexes on the library's side: true when they
// are in range, else false with one line naming the value in `error`.
bool netplay_config_check(const NetplayConfig* config, char* error, size_t error_size);

int classify_socket_errno(int err);
void format_netplay_start_error(int code, int library_present, const char* bind, const char* peer, int stage,
                                int sys_errno, const char* sys_text, char* out, size_t out_size);
// Fills the start-error text and prints the start-failure line.
void report_netplay_start_failure(int code, const NetplayConfig* config);
// The last start error (the session's end text after a failed start).
const char* netplay_start_error_text();
