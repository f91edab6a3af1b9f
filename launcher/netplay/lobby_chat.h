// The chat panel shared by the server chat of the lobby browser and the
// room chat, and the right-click menu on another player's name (ignore,
// block, report, the moderation list).
#pragma once

#include <cstddef>

#include "launcher/netplay/netplay_ops.h"

struct LauncherModel;
struct LauncherTheme;

struct ChatSource {
    void* context;
    int (*chat_send)(void*, const char*);
    int (*chat_count)(void*);
    int (*chat_line)(void*, int, ChatLine*);
};

struct ChatTexts {
    const char* id;
    const char* title;
    const char* empty;
    const char* hint;
    const char* send_failed;
};

void draw_chat_panel(LauncherModel* m, const LauncherTheme* t, const ChatSource& source, const ChatTexts& texts,
                     char* edit, size_t edit_size, int* last_sequence, int* refocus);
// Sends the edit text without its leading and trailing spaces; a failure
// puts the failure text into the status line and keeps the text.
void chat_submit(LauncherModel* m, const ChatSource& source, const char* send_failed, char* edit);
// Whether a chat line is shown: system notices and own lines always,
// others unless their sender is ignored or blocked.
bool chat_line_shown(const ChatLine& line);
// The UTF-8 text with every emoji glyph code point put back as its emoji
// (out has 1024 bytes; always terminated).
void chat_text_from_glyphs(const char* source, char* out);
void draw_player_menu(LauncherModel* m, const LauncherTheme* t, const char* account_id, const char* name,
                      const char* message_id, const ChatLine* line = nullptr);
