// The lobby room (launcher view 7): the seats and spectator rows read each
// frame from the netplay library, the drag-and-drop seat moves, notices,
// the room chat, the swap and game-copy windows, the room's settings and
// mods windows, and the room's footer.
#pragma once

#include <string>
#include <vector>

#include "launcher/netplay/netplay_ops.h"
#include "modhost/catalog/catalog_api.h"

struct LauncherModel;
struct LauncherTheme;

struct LobbyView {
    LobbyMember seats[8];
    int seat_taken[8];
    LobbyMember spectators[4];
    int spectator_taken[4];
    int seat_count;       // 2..8
    int spectator_count;  // 0..4
    int spectator_base;
    int seated;
    int not_ready_count;
    char not_ready_names[160];
    int files_count;
    char files_text[256];
    int missing_files_count;
    char missing_files_names[160];
    int rom_needed;
    int is_host;
    int linked;
};

struct LobbyFooterState {
    int is_host;
    int seated;
    int not_ready;
    int own_copy_missing;
    int selecting_files;
    int own_files_missing;
};

void build_lobby_view(LauncherModel* m, const LauncherNetplayOps* ops, LobbyView* view);
void lobby_footer_state(LauncherModel* m, const LauncherNetplayOps* ops, LobbyFooterState* out);
// The readable list of a member's "package/feature;..." file text: the
// labels of the files those features need, or the feature id.
void member_files_text(const LauncherModel* m, const char* files, char* out, int size);
// A file this machine must still select for the room's mods.
struct NeededModFile {
    std::string package_id, feature_id, title;
    VesperLauncherCModResource resource;
};
std::vector<NeededModFile> lobby_needed_files(const LauncherModel* m, const LauncherNetplayOps* ops);
void draw_netplay_lobby(LauncherModel* m, const LauncherTheme* t);
void draw_lobby_footer(LauncherModel* m, const LauncherTheme* t, float x0, float y, float width);
// The host's PLAY is enabled; the tooltip while it is not.
bool lobby_play_enabled(const LobbyFooterState& s, const char** why);
// A row (slot from) dropped on another (slot to): the move rules.
void lobby_drop_member(LauncherModel* m, const LobbyView& view, int from, int to);
// Entering the room or opening its settings reloads the match settings.
void lobby_room_entered();
