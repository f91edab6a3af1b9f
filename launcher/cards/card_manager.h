// The memory-card manager window: two card drafts side by side, edited
// through the host's card service (copy, drag, delete, inspect) and written
// back to a card file only on request, after confirmation. Process-wide
// state, launcher main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/cards/card_service.h"

struct LauncherModel;

struct CardDraft {
    std::string path;
    std::string unavailable_reason;
    std::vector<std::string> notes;
    std::vector<CardServiceEntry> entries;  // text pointers refer to `texts`
    std::vector<std::string> texts;
    int32_t selected = -1;
    uint64_t revision = 0;
    bool structure_valid = false, valid = false, loaded = false, dirty = false, writable = false;
    int32_t free_blocks = 0;
    uint16_t block_used = 0;
};

struct CardConfirm {
    bool requested = false, open = false;
    int32_t slot = 0;
    int64_t entry_index = 0;
    uint64_t revision = 0;
    std::string target_path, file_name, title;
};

struct CardPending {
    int32_t action = 0;  // 1, 2 open a card file into the slot; 3 close the manager; 4 close the launcher
    int32_t slot = 0;
    std::string path;
    std::function<void()> continuation;
};

struct CardFileSelection {
    bool active = false;
    int32_t kind = 0;  // 0 open, 1 save as, 2 import, 3 export
    std::string path;
    std::function<void(const char*)> continuation;
};

struct CardManagerState {
    bool open = false;
    CardDraft drafts[2];
    std::string status;
    bool details_open = false;
    int32_t details_slot = 0;
    CardConfirm save_confirm, delete_confirm;
    CardPending pending;
    bool unsaved_open = false;
    CardFileSelection file_selection;
    bool close_launcher = false;
    const CardService* service = nullptr;
    void* handle = nullptr;
    LauncherModel* model = nullptr;  // whose dashboard figures follow a written card
};
extern CardManagerState card_manager;

// A failed card operation: its text goes to the status line.
struct CardRequestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The save panel's "Open Memory Card Manager": a fresh service handle, both
// configured cards opened into the drafts, the window shown.
void card_manager_begin(LauncherModel* model, const CardService* service);
// Frame loop: the window while the manager is open; the file selections
// the manager asked for, taken at the end of the frame; a launcher close
// held back while a draft has unsaved changes; the reset at the end.
namespace card_manager_ui {
void draw(LauncherModel* model);
void dialogs();
}  // namespace card_manager_ui
void card_manager_take_file_selection();
bool card_manager_hold_launcher_close();
void card_manager_reset();

// Raises CardRequestError with the service's text. Revision -1: the
// draft's current one.
void card_service_request(int op, int slot, int64_t entry, int target, const char* path, int confirmed,
                          int64_t revision);
bool card_manager_save(int slot, const std::string& target);
// Why the pane's Save Card cannot write the draft now (empty when it can).
std::string card_manager_save_refusal(int slot);
// The confirmation's "Save": writes only when the draft's revision is still
// the one recorded when the confirmation opened.
bool card_manager_confirm_save();
void card_manager_poll_dialog();
void card_manager_request_file(int kind, const CardDraft& draft, std::function<void(const char*)> continuation);
void card_manager_copy_selected(int slot);
void draw_card_pane(int slot, float width, float height);
// The text cut to whole UTF-8 characters followed by "..." to fit `width`.
std::string fit_text_with_ellipsis(const std::string& text, float width);
std::string card_draft_path_copy(const std::string& path);
