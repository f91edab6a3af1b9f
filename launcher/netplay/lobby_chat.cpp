/*
 * Draws a chat log with its entry line and the menu behind each sender's name, and turns emoji
 * between glyphs and plain text on the way in and out. Lines are fetched again from the ChatSource
 * callbacks on every draw, so the caller keeps only the edit buffer, the last sequence number and
 * the refocus flag between frames. The edit buffer shows glyphs while the player types; submitting
 * converts them back to registry text before the send callback gets them. Ignoring or blocking
 * from the menu changes the moderation state that decides which lines appear on later draws.
 */
#include "launcher/netplay/lobby_chat.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay_widgets.h"
#include "launcher/shell/emoji.h"
#include "launcher/shell/theme.h"

// Notices and the player's own lines skip the account lookup, so no moderation entry can hide
// them.
bool chat_line_shown(const ChatLine& line) {
    return line.system_notice || line.own || !is_ignored_or_blocked(line.sender_account);
}

// The caller must supply at least 1024 bytes at out, since no size is passed. A null source gives
// an empty string, and bytes that form no registered emoji are copied unchanged.
void chat_text_from_glyphs(const char* source, char* out) {
    constexpr size_t kOut = 1024;
    size_t w = 0;
    const size_t n = source != nullptr ? std::strlen(source) : 0;
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(source[i]);
        size_t len = 1;
        // The lead byte gives the sequence length: 0xE2 means 3 bytes, for example. ASCII and
        // stray continuation bytes stay at 1.
        if (c >= 0xC0 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF7) len = 4;
        // A sequence cut off by the end of the string is copied byte by byte, which keeps the
        // decode inside the source.
        if (i + len > n) len = 1;
        const char* piece = source + i;
        size_t piece_len = len;
        if (len > 1) {
            uint32_t cp = 0;
            if (utf8_decode(source + i, len, &cp) == len && cp >= kEmojiFirstCodePoint &&
                cp < kEmojiFirstCodePoint + static_cast<uint32_t>(emoji_registry_count())) {
                if (const char* e = emoji_registry_text(static_cast<int>(cp - kEmojiFirstCodePoint))) {
                    piece = e;
                    piece_len = std::strlen(e);
                }
            }
        }
        // Stops before a piece that does not fit whole, so an emoji's text is never cut in half
        // and one byte remains for the terminator.
        if (w + piece_len > kOut - 1) break;
        std::memcpy(out + w, piece, piece_len);
        w += piece_len;
        i += len;
    }
    out[w] = 0;
}

// Trailing spaces are cut from the buffer itself, leading ones are only skipped. A nonzero result
// from chat_send means failure: the text then stays in the box for another try, and only success
// clears it.
void chat_submit(LauncherModel* m, const ChatSource& src, const char* send_failed, char* edit) {
    size_t end = std::strlen(edit);
    while (end > 0 && edit[end - 1] == ' ') edit[--end] = 0;
    const char* text = edit;
    while (*text == ' ') ++text;
    if (*text == 0 || src.chat_send == nullptr) return;
    char plain[1024];
    chat_text_from_glyphs(text, plain);
    if (src.chat_send(src.context, plain) != 0) std::snprintf(m->np.lobby_status, sizeof m->np.lobby_status, "%s", send_failed);
    else edit[0] = 0;
}

namespace {

int chat_edit_callback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char plain[1024], mapped[1024];
    // Going back to plain text first gives the mapper uniform input, whether an emoji was already
    // a glyph or has just been typed out.
    chat_text_from_glyphs(data->Buf, plain);
    map_emoji_text(plain, mapped, sizeof mapped);
    const size_t len = std::strlen(mapped);
    // Unchanged text needs no rewrite, and a result that would not fit with its terminator leaves
    // the buffer as typed.
    if (std::strcmp(mapped, data->Buf) == 0 || len + 1 > static_cast<size_t>(data->BufSize)) return 0;
    char head[1024];
    // The cursor is a byte offset, so the part before it is converted separately and its new
    // length becomes the position. If the 7 bytes before the cursor turn into a 3-byte glyph, the
    // cursor moves from 7 to 3.
    const int cursor = std::clamp(data->CursorPos, 0, std::min(data->BufTextLen, 1023));
    std::memcpy(head, data->Buf, static_cast<size_t>(cursor));
    head[cursor] = 0;
    char head_plain[1024], head_mapped[1024];
    chat_text_from_glyphs(head, head_plain);
    map_emoji_text(head_plain, head_mapped, sizeof head_mapped);
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, mapped);
    data->CursorPos = data->SelectionStart = data->SelectionEnd = static_cast<int>(std::strlen(head_mapped));
    return 0;
}

}  // namespace

void draw_chat_panel(LauncherModel* m, const LauncherTheme* t, const ChatSource& src, const ChatTexts& x, char* edit,
                     size_t edit_size, int* last_sequence, int* refocus) {
    ImGui::PushID(x.id);
    np_text(t->accent_alt, x.title);
    ImGui::Spacing();
    // Reserves the entry row plus 10 pixels below the log: with 400 available and a frame height
    // of 20, the log gets 370. It never drops below 80.
    const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10));
    ImGui::BeginChild("##chat_log", ImVec2(0, h), true);
    ImGui::PushTextWrapPos(0.0f);
    const int count = src.chat_count != nullptr ? src.chat_count(src.context) : 0;
    int sequence = *last_sequence;
    bool fetched = false;
    if (count < 1) {
        np_text(t->text_dim, x.empty);
    } else {
        for (int i = 0; i < count; i++) {
            ChatLine line{};
            if (src.chat_line == nullptr || src.chat_line(src.context, i, &line) == 0) continue;
            // The callback filled these arrays, so each is terminated here before being read as a
            // string.
            line.sender[sizeof line.sender - 1] = 0;
            line.text[sizeof line.text - 1] = 0;
            line.sender_account[sizeof line.sender_account - 1] = 0;
            line.message_id[sizeof line.message_id - 1] = 0;
            // Taken before the visibility check, so a hidden line also counts as the newest one.
            sequence = line.sequence;
            fetched = true;
            char text[640];
            map_emoji_text(line.text, text, sizeof text);
            if (line.system_notice) {
                np_text(t->text_dim, text);
                continue;
            }
            if (!chat_line_shown(line)) continue;
            char name[128];
            map_emoji_text(line.sender[0] != 0 ? line.sender : "?", name, sizeof name);
            // The menu uses one fixed popup name; the line index in the ID stack keeps the popups
            // of different lines apart.
            ImGui::PushID(i);
            np_text(line.own ? t->ok : t->accent, name);
            if (!line.own) draw_player_menu(m, t, line.sender_account, line.sender, line.message_id, &line);
            ImGui::SameLine(0, 6);
            ImGui::TextUnformatted(text);
            ImGui::PopID();
        }
    }
    // Scrolls to the end only when the newest sequence changed, which leaves a player reading
    // older lines undisturbed.
    if (fetched && sequence != *last_sequence) {
        ImGui::SetScrollHereY(1.0f);
        *last_sequence = sequence;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80);
    // Focus applies to the next widget, so this must stay directly ahead of the input field.
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = 0;
    }
    bool send = ImGui::InputTextWithHint("##chat_edit", x.hint, edit, edit_size,
                                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                         chat_edit_callback);
    // Enter ends editing in ImGui; the flag returns focus on the next draw so the player can keep
    // typing.
    if (send) *refocus = 1;
    ImGui::SameLine(0, 8);
    if (ImGui::Button("Send", ImVec2(72, 0))) send = true;
    if (send) chat_submit(m, src, x.send_failed, edit);
    ImGui::PopID();
}

// Call it right after drawing the name, because the context popup attaches to the last item. The
// account may be null or empty, which gives a short explanation instead of the actions.
void draw_player_menu(LauncherModel* m, const LauncherTheme* t, const char* account, const char* name,
                      const char* message_id, const ChatLine* line) {
    if (m->np.netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    char shown[96];
    map_emoji_text(name != nullptr && *name != 0 ? name : "Player", shown, sizeof shown);
    np_text(t->text_dim, shown);
    ImGui::Separator();
    if (account == nullptr || *account == 0) {
        np_text(t->text_dim, "Signed-out players cannot be ignored:");
        np_text(t->text_dim, "there is no account to remember.");
        ImGui::EndPopup();
        return;
    }
    const int state = moderation_state(account);
    const bool blocked = state == kModerationBlocked;
    // Blocking includes ignoring, so a blocked player shows this entry ticked but disabled.
    if (ImGui::MenuItem("Ignore Player", nullptr, state != 0, !blocked))
        moderation_set(account, name, state == 0 ? kModerationIgnored : kModerationNone);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", blocked ? "Already blocked, which includes this" : "Hide their chat. They can still be in your lobby.");
    // Unblocking clears the state entirely: a player who was ignored before being blocked does not
    // return to ignored.
    if (ImGui::MenuItem("Block Player", nullptr, blocked))
        moderation_set(account, name, blocked ? kModerationNone : kModerationBlocked);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (message_id != nullptr && *message_id != 0 && ops != nullptr && ops->report_message != nullptr) {
        ImGui::Separator();
        if (ImGui::MenuItem("Report Message...")) {
            NetplayModel& np = m->np;
            // Copied by value because the chat panel's line lives only for one loop pass, while
            // the report outlasts this draw. The ID and name are then written from the arguments,
            // which also covers a null line.
            np.reported_message = line != nullptr ? *line : ChatLine{};
            std::snprintf(np.reported_message.message_id, sizeof np.reported_message.message_id, "%s", message_id);
            std::snprintf(np.reported_message.sender, sizeof np.reported_message.sender, "%s", name != nullptr ? name : "");
            np.report_reason = 0;
            np.report_note[0] = 0;
            np.report_error[0] = 0;
            np.report_open = 1;
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Send this line to the server's moderation queue. The server records what IT relayed, not "
                              "text from here.");
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Moderation list...")) m->np.moderation_list_open = 1;
    ImGui::EndPopup();
}
