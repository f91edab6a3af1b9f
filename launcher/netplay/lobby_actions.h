// What the netplay views and the room do through the netplay operations:
// connecting, listing addresses, joining, hosting, matchmaking, the launch
// hand-off and the library's error codes. Every action reports through
// the model (np.lobby_status, the dialogs' error lines) and never
// throws; a missing operation is skipped or counts as "no".
#pragma once

#include <cstddef>

#include "launcher/netplay/netplay_ops.h"

struct LauncherModel;

// Readiness and seats.
bool launcher_can_host(const LauncherModel* m);
int launcher_netplay_seat_count(const LauncherModel* m, bool lan);

// Match settings the host sets at PLAY from the highest member latency.
int auto_input_delay(int latency_ms, bool rollback);
int auto_rollback_window(int input_delay_frames);

// Connection.
void refresh_network_adapters(LauncherModel* m);
void connect_for_mode(LauncherModel* m);
void connect_lobby_server(LauncherModel* m);
void network_settings_first_read(LauncherModel* m);
// Hands the blocked accounts to the library once per connection and on
// every change.
void sync_blocked_accounts(LauncherModel* m);

// Joining and hosting.
void join_selected_lobby(LauncherModel* m);
void join_lobby_with_password(LauncherModel* m);
void join_direct(LauncherModel* m);
void begin_host_lobby(LauncherModel* m);
void create_hosted_lobby(LauncherModel* m);
void leave_current_lobby(LauncherModel* m);
bool in_room(const LauncherModel* m);

// The player name dialog's Save; false keeps the dialog open.
bool save_player_name(LauncherModel* m);
// The network settings dialog's Save.
void save_network_settings(LauncherModel* m);

// Matchmaking.
void toggle_automatch(LauncherModel* m);
void automatch_join_queue(LauncherModel* m, const char* queue);

// Reports.
inline constexpr int kReportReasons = 7;
const char* report_reason_key(int index);
const char* report_reason_label(int index);
bool send_report(LauncherModel* m);

// The library's latest error code as text; clears it in the library.
void lobby_error_text(LauncherModel* m, const LauncherNetplayOps* ops);
// The text for one code, without touching anything: the target is 0 the
// status line, 1 the player name prompt, 2 the lobby name error.
const char* lobby_error_message(const char* code, const LauncherNetplayOps* ops, int* target, char* buffer,
                                size_t size);
void launch_netplay_match(LauncherModel* m);
void request_content_picker(LauncherModel* m);
// The host's PLAY in the room's footer.
void host_start_match(LauncherModel* m);

// Secrets leave memory as soon as they were used.
void wipe_secret(char* text, size_t size);
