/*
 * Runs the launcher's memory card window, where saves are copied, imported, exported and deleted
 * in two card drafts before anything is written to disk. The work is done by a card service
 * reached through function pointers; after a successful request both drafts are copied again from
 * its views, and the panes draw from those copies. Actions that would lose a changed draft wait in
 * card_manager.pending until card_manager_poll_dialog finds it clean. File choices wait in
 * file_selection until card_manager_take_file_selection passes them on. card_manager_begin has to
 * come first, and card_manager_reset gives the service handle back.
 */
#include "launcher/cards/card_manager.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/pickers/picker_request.h"
#include "launcher/shell/redraw_policy.h"

// Holds the service handle, which has to be destroyed before this state is overwritten;
// card_manager_reset does both in that order.
CardManagerState card_manager;

namespace {

// Carried by ImGui as raw bytes, so it holds plain numbers only. The revision is the source
// draft's when the drag data was set, and it goes to the service with the copy. The 4-byte slot is
// followed by 4 bytes of padding, giving 24.
struct SavePayload {
    int32_t slot;
    int64_t entry;
    uint64_t revision;
};
static_assert(sizeof(SavePayload) == 24, "the drag payload is 24 bytes");

// The mask keeps the index at 0 or 1 for whatever slot is passed.
CardDraft& draft(int slot) { return card_manager.drafts[slot & 1]; }

bool editable(const CardDraft& d) { return d.loaded && d.structure_valid; }

bool has_selection(const CardDraft& d) {
    // selected is -1 when nothing is chosen. The upper check also covers an index left over from a
    // longer list.
    return d.selected >= 0 && static_cast<size_t>(d.selected) < d.entries.size();
}

// The drafts again from the service's views, slot 0 then slot 1.
void refresh_drafts() {
    const CardService* s = card_manager.service;
    // Without a service the drafts stay as they were; they are not emptied.
    if (s == nullptr || s->card == nullptr) return;
    for (int slot = 0; slot < 2; slot++) {
        const CardServiceCard* c = s->card(card_manager.handle, slot);
        if (c == nullptr) continue;
        CardDraft& d = draft(slot);
        d.path = c->path != nullptr ? c->path : "";
        d.unavailable_reason = c->unavailable_reason != nullptr ? c->unavailable_reason : "";
        d.notes.clear();
        // notes is a list ended by a null pointer, and the list itself may be null.
        for (const char* const* n = c->notes; n != nullptr && *n != nullptr; n++) d.notes.emplace_back(*n);
        d.loaded = c->loaded != 0;
        d.valid = c->valid != 0;
        d.structure_valid = c->structure_ok != 0;
        d.writable = c->writable != 0;
        d.dirty = c->dirty != 0;
        d.free_blocks = c->free_blocks;
        d.block_used = c->block_used;
        d.revision = c->revision;
        // Copies the entries with their text pointers still aimed at the service's strings. The
        // loop below points them at copies owned by the draft.
        d.entries.assign(c->entries, c->entries + c->entry_count);
        d.texts.clear();
        // The room has to be reserved before the loop. Entries keep c_str() pointers into texts,
        // and a reallocation halfway would move the strings and leave earlier pointers dangling.
        // Fifteen entries need 75 strings, so a sixth text field means changing the 5.
        d.texts.reserve(d.entries.size() * 5);
        for (CardServiceEntry& e : d.entries)
            for (const char** t : {&e.file_name, &e.title, &e.region, &e.game_id, &e.raw_title}) {
                d.texts.emplace_back(*t != nullptr ? *t : "");
                *t = d.texts.back().c_str();
            }
        // The selection is kept by position, not by save, and dropped only when the list has
        // become too short for it.
        if (d.selected >= static_cast<int32_t>(d.entries.size())) d.selected = -1;
    }
}

ImVec2 display_size() { return ImGui::GetIO().DisplaySize; }

void status(const std::string& text) { card_manager.status = text; }

// The confirmation dialogs' opening rule.
bool confirm_visible(CardConfirm& c, const char* title) {
    // OpenPopup runs once per request. After that, c.open keeps the dialog drawn until it is
    // cleared on closing.
    if (c.requested && !c.open) {
        ImGui::OpenPopup(title);
        c.open = true;
    }
    return c.open;
}

void confirm_close_if_done(CardConfirm& c) {
    // Has to be called between the dialog's BeginPopupModal and EndPopup, because
    // CloseCurrentPopup acts on the popup being drawn.
    if (!c.requested) {
        c.open = false;
        ImGui::CloseCurrentPopup();
    }
}

// An empty target means writing back to the card's own file. The revision is kept so that
// card_manager_confirm_save can tell whether the draft changed while the question was open.
void open_save_confirm(int slot, const std::string& target) {
    CardConfirm& c = card_manager.save_confirm;
    // Starting from a blank record also clears open, so confirm_visible opens the popup for this
    // request.
    c = CardConfirm{};
    c.requested = true;
    c.slot = slot;
    c.revision = draft(slot).revision;
    c.target_path = target;
}

void open_delete_confirm(int slot) {
    const CardDraft& d = draft(slot);
    if (!has_selection(d)) return;
    CardConfirm& c = card_manager.delete_confirm;
    c = CardConfirm{};
    c.requested = true;
    c.slot = slot;
    c.entry_index = d.selected;
    c.revision = d.revision;
    // Name and title are copied into the dialog's record, as the draft's texts are rebuilt after
    // each successful request.
    c.file_name = d.entries[d.selected].file_name;
    c.title = d.entries[d.selected].title;
}

// Stores the action and tries it at once. With a clean draft it is carried out within this call;
// with a changed one it stays pending and the unsaved-changes dialog decides.
void begin_action(int slot, int kind, const std::string& path, std::function<void()> then) {
    card_manager.pending = CardPending{kind, slot, path, std::move(then)};
    card_manager.unsaved_open = false;
    card_manager_poll_dialog();
}

void request_open(int slot, std::function<void()> then) {
    // The captures are copies because the answer may arrive in a later frame. A cancelled choice
    // comes back as null and leaves the draft alone.
    card_manager_request_file(0, draft(slot), [slot, then](const char* path) {
        if (path != nullptr) begin_action(slot, 1, path, then);
    });
}

void request_export(int slot) {
    const CardDraft& d = draft(slot);
    if (!has_selection(d)) return;
    // Entry and revision are fixed before the file is chosen, so selecting another save meanwhile
    // does not change what is exported.
    const int64_t entry = d.selected;
    const uint64_t revision = d.revision;
    CardDraft named = d;
    // card_manager_request_file takes its starting path from a draft, so a copy is given the
    // suggested file name. The real draft keeps its path.
    named.path = std::string(d.entries[entry].title) + ".mcs";
    card_manager_request_file(3, named, [slot, entry, revision](const char* path) {
        if (path == nullptr) return;
        try {
            card_service_request(kCardOpExport, slot, entry, 0, path, 0, static_cast<int64_t>(revision));
            status("MCS exported. No card changed and no backup created.");
        } catch (const CardRequestError& e) {
            status(e.what());
        }
    });
}

void request_import(int slot) {
    card_manager_request_file(2, draft(slot), [slot](const char* path) {
        if (path == nullptr) return;
        try {
            card_service_request(kCardOpImport, slot, 0, 0, path, 0, -1);
            // Unlike export, import passes -1 as the revision and so works on the draft as it is
            // when the file has been chosen.
            status("Save imported into the draft. Use Save Card to write changes.");
        } catch (const CardRequestError& e) {
            status(e.what());
        }
    });
}

void request_save_as(int slot) {
    card_manager_request_file(1, draft(slot), [slot](const char* path) {
        // Choosing a name writes nothing yet: it leads to the same confirmation as Save Card.
        if (path != nullptr) open_save_confirm(slot, path);
    });
}

ImU32 theme_col(float r, float g, float b, float a = 1.0f) { return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a)); }

void draw_icon(const CardServiceEntry& e) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The space is taken before the test for a missing icon, so text beside it starts at the same
    // place in each row.
    ImGui::Dummy(ImVec2(32, 32));
    if (e.icon_frames == 0) return;
    const double period = e.icon_frames == 2 ? 0.32 : 0.22;
    const double cycles = ImGui::GetTime() / period;
    // With three frames at 1.0 s, 1.0 / 0.22 is about 4.55 and the remainder by 3 is about 1.55,
    // so picture 1 is shown. The next change is due at step 5, 1.1 s, which makes the wake-up
    // below 0.1 s away.
    const uint32_t f = static_cast<uint32_t>(std::fmod(cycles, e.icon_frames));
    // An animated icon is drawn again when its next picture is due.
    if (e.icon_frames > 1) launcher_wake_within((std::floor(cycles) + 1 - cycles) * period);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 256; i++) {
        // The frame index is capped at 2, the last picture read from icons.
        const uint32_t px = e.icons[std::min<uint32_t>(f, 2)][i];
        if ((px >> 24) == 0) continue;
        // Each of the 16 by 16 pixels becomes a 2 by 2 square. Pixel 37 is column 5 of row 2 and
        // lands 10 right and 4 down from the corner.
        const float x = at.x + (i % 16) * 2.0f, y = at.y + (i / 16) * 2.0f;
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), px);
    }
}

}  // namespace

std::string fit_text_with_ellipsis(const std::string& text, float width) {
    // Without an ImGui context there is no font to measure with, so the text comes back whole.
    if (ImGui::GetCurrentContext() == nullptr || ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    std::string cut = text;
    while (!cut.empty()) {
        // One whole character off the end: its continuation bytes, then its first byte.
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
        // The loop above may have emptied the string if it held nothing but continuation bytes.
        if (!cut.empty()) cut.pop_back();
        if (ImGui::CalcTextSize((cut + "...").c_str()).x <= width) return cut + "...";
    }
    // Returned even when the dots themselves are wider than the space.
    return "...";
}

std::string card_draft_path_copy(const std::string& path) { return path; }

// The one way to the service's request function. Failure is reported by throwing CardRequestError
// and leaves the drafts as they were. Success reads both drafts again, so text pointers taken from
// an entry before the call are no longer valid after it.
void card_service_request(int op, int slot, int64_t entry, int target, const char* path, int confirmed,
                          int64_t revision) {
    const CardService* s = card_manager.service;
    if (s == nullptr || card_manager.handle == nullptr || s->request == nullptr)
        throw CardRequestError("No card service");
    CardServiceRequest r{};
    r.op = op;
    r.slot = slot;
    r.target_slot = target;
    r.confirmed = confirmed;
    r.entry = static_cast<uint64_t>(entry);
    // A negative revision stands for the draft's present one. Callers that waited for a dialog
    // pass the number they noted earlier, so the service receives the revision the user was
    // looking at.
    r.revision = revision < 0 ? draft(slot).revision : static_cast<uint64_t>(revision);
    r.path = path != nullptr ? path : "";
    // Zeroed, so a service that refuses without writing a message is noticed and gets the general
    // text below.
    char error[1024] = {};
    if (s->request(card_manager.handle, &r, error, sizeof error) == 0)
        throw CardRequestError(error[0] != 0 ? error : "The card service refused the request");
    refresh_drafts();
}

void card_manager_begin(LauncherModel* model, const CardService* service) {
    card_manager_reset();
    // A missing service, another version or a missing create function leaves the manager reset and
    // closed, with no message.
    if (service == nullptr || service->version != 1 || service->create == nullptr) return;
    card_manager.service = service;
    card_manager.handle = service->create();
    if (card_manager.handle == nullptr) {
        card_manager.service = nullptr;
        status("Cannot create card service");
        return;
    }
    card_manager.model = model;
    // Fills the drafts before the first request, which takes its revision from them.
    refresh_drafts();
    const char* paths[2] = {model != nullptr ? model->settings.card1_path : "",
                            model != nullptr ? model->settings.card2_path : ""};
    for (int slot = 0; slot < 2; slot++) {
        // Each slot has its own try, so a card that cannot be opened in slot 0 does not keep slot
        // 1 from opening.
        try {
            card_service_request(kCardOpOpen, slot, 0, 0, paths[slot], 0, -1);
        } catch (const CardRequestError& e) {
            // A failed request does not read the drafts again by itself. Doing it here brings in
            // what the service now reports about the slot.
            refresh_drafts();
            status(e.what());
        }
    }
    // The window opens even if neither card could be read, so the user can choose other files.
    card_manager.open = true;
}

void card_manager_reset() {
    if (card_manager.service != nullptr && card_manager.handle != nullptr && card_manager.service->destroy != nullptr)
        card_manager.service->destroy(card_manager.handle);
    card_manager = CardManagerState{};
}

// Sends the request as already confirmed, so the caller has to have asked the user. False means
// nothing is reported as saved and the reason is in the status line.
bool card_manager_save(int slot, const std::string& target) {
    try {
        card_service_request(target.empty() ? kCardOpWrite : kCardOpWriteAs, slot, 0, 0, target.c_str(), 1, -1);
        status("Memory Card " + std::to_string(slot + 1) + " saved. Backups verified.");
        // The dashboard's block figures read the card files: read them again.
        if (card_manager.model != nullptr)
            for (int s = 0; s < 2; s++) inspect_card_slot(card_manager.model, s);
        return true;
    } catch (const CardRequestError& e) {
        status(e.what());
        return false;
    }
}

// Gives the first reason that applies, or an empty string when saving is allowed. The order
// matters: an unchanged draft on a read-only file is reported as read-only. A service without
// backup_folder skips the folder check.
std::string card_manager_save_refusal(int slot) {
    const CardDraft& d = draft(slot);
    if (!editable(d)) return "The card is not open or has errors.";
    if (!d.writable) return "Disk file is read-only: use Save Card As.";
    if (!d.dirty) return "No unsaved changes.";
    const CardService* s = card_manager.service;
    if (s != nullptr && s->backup_folder != nullptr)
        for (int i = 0; i < 2; i++) {
            const char* folder = s->backup_folder(card_manager.handle, i);
            if (folder == nullptr || *folder == 0) return "Choose both backup folders before saving a card";
        }
    return "";
}

bool card_manager_confirm_save() {
    CardConfirm& sc = card_manager.save_confirm;
    // Cleared before anything can go wrong, so the dialog closes whether the save works or is
    // refused.
    sc.requested = false;
    // The user agreed to the draft as it stood when the dialog opened. If it has moved to another
    // revision since, nothing is written.
    if (draft(sc.slot).revision != sc.revision) {
        status("Draft changed after confirmation was opened; review and save again.");
        return false;
    }
    return card_manager_save(sc.slot, sc.target_path);
}

void card_manager_request_file(int kind, const CardDraft& d, std::function<void(const char*)> continuation) {
    // One choice at a time: a second request is refused and its continuation is dropped without
    // being called.
    if (card_manager.file_selection.active) {
        status("A file selection is already pending");
        return;
    }
    card_manager.file_selection = CardFileSelection{true, kind, d.path, std::move(continuation)};
}

void card_manager_take_file_selection() {
    if (!card_manager.file_selection.active) return;
    // Taken at the end of the frame: a desktop dialog blocks the launcher
    // until it answers, the built-in browser answers from a later frame
    // inside the manager's window.
    CardFileSelection taken = std::move(card_manager.file_selection);
    // Moving does not clear the active flag, so the record is replaced by a blank one. This comes
    // before the picker runs, since a continuation called from there may ask for another file.
    card_manager.file_selection = CardFileSelection{};
    PickerRequest r;
    const bool single_save = taken.kind == 2 || taken.kind == 3;
    // Kinds 1 (save card as) and 3 (export) choose a file to write; 0 (open) and 2 (import) choose
    // one to read.
    r.mode = taken.kind == 1 || taken.kind == 3 ? 1 : 0;
    static const char* const titles[] = {"Open memory card", "Save memory card as", "Import save (MCS)",
                                         "Export save (MCS)"};
    r.title = titles[taken.kind & 3];
    if (single_save) {
        r.filters = {"*.mcs"};
        r.filter_label = "Single save (.mcs)";
    } else {
        r.filters = {"*.mcd", "*.mcr", "*.mc"};
        r.filter_label = "PS1 memory card (.mcd .mcr .mc)";
    }
    r.start_path = std::move(taken.path);
    r.on_done = std::move(taken.continuation);
    dispatch_picker_request(nullptr, std::move(r));
}

// Carries the pending action forward as far as it can go, and is called again whenever a draft may
// have become clean. Actions 1 and 2 open a path in one slot, while 3 closes the window and 4 also
// lets the launcher close.
void card_manager_poll_dialog() {
    CardPending& p = card_manager.pending;
    if (p.action == 0) return;
    if (p.action == 3 || p.action == 4) {
        for (int slot = 0; slot < 2; slot++)
            if (draft(slot).dirty) {
                // Closing needs both drafts clean. The first changed one is named in p.slot for
                // the dialog; with both changed, the user settles slot 0 and the next poll moves
                // on to slot 1.
                p.slot = slot;
                return;  // "Unsaved card changes" decides
            }
        if (p.action == 4) card_manager.close_launcher = true;
        card_manager.open = false;
        card_manager.details_open = false;
        p = CardPending{};
        return;
    }
    // Opening would replace the draft, so the action stays pending while there are unsaved
    // changes.
    if (draft(p.slot).dirty) return;
    try {
        card_service_request(kCardOpOpen, p.slot, 0, 0, p.path.c_str(), 0, -1);
    } catch (const CardRequestError& e) {
        // The open failed: the action ends here (nothing is asked about the
        // draft), and a draft without a card says which file it could not
        // open and why.
        status(e.what());
        CardDraft& d = draft(p.slot);
        if (!d.loaded) {
            d.unavailable_reason = e.what();
            d.path = p.path;
        }
        p = CardPending{};
        return;
    }
    // The list may now belong to another card, where the old position would mark a different save.
    draft(p.slot).selected = -1;
    // The continuation is moved out and the pending record cleared before it runs. It may start an
    // action of its own, which clearing afterwards would wipe out.
    std::function<void()> then = std::move(p.continuation);
    p = CardPending{};
    if (then) then();
}

// Called when the launcher is about to close; true tells the caller to stay open. The poll below
// records which draft to ask about, and close_launcher is set once both are clean, so a later call
// returns false at once.
bool card_manager_hold_launcher_close() {
    if (card_manager.close_launcher) return false;
    if (!draft(0).dirty && !draft(1).dirty) return false;
    card_manager.pending = CardPending{4, 0, "", nullptr};
    card_manager.unsaved_open = false;
    card_manager.open = true;
    card_manager_poll_dialog();
    return true;
}

// If the other slot has no card, the user is asked to open one and the copy runs as that action's
// continuation. The entry and revision noted here still name the save chosen at the start.
void card_manager_copy_selected(int slot) {
    const CardDraft& d = draft(slot);
    if (!has_selection(d)) return;
    const int other = 1 - slot;
    const int64_t entry = d.selected;
    const uint64_t revision = d.revision;
    auto copy = [slot, other, entry, revision] {
        try {
            card_service_request(kCardOpCopy, slot, entry, other, "", 0, static_cast<int64_t>(revision));
            status("Save copied to the other card draft. Use Save Card to write it.");
        } catch (const CardRequestError& e) {
            status(e.what());
        }
    };
    if (draft(other).loaded) copy();
    else request_open(other, copy);
}

void draw_card_pane(int slot, float width, float height) {
    CardDraft& d = draft(slot);
    // Both panes use the same labels, and ImGui tells widgets apart by ID, so the slot number has
    // to be part of it.
    ImGui::PushID(slot);
    ImGui::BeginChild("card_pane", ImVec2(width, height), true);
    ImGui::Text("Memory Card %d%s", slot + 1, d.dirty ? "  * Unsaved changes" : "");
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::TextUnformatted(fit_text_with_ellipsis(d.path, avail).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", d.path.c_str());
    if (ImGui::Button("Open Card")) request_open(slot, nullptr);
    ImGui::SameLine();
    // Goes through the pending mechanism like opening does, so a changed draft brings up the
    // question before its contents are replaced.
    if (ImGui::Button("   Refresh")) begin_action(slot, 2, d.path, nullptr);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the card again. No backup is created.");
    ImGui::SameLine();
    const std::string refusal = card_manager_save_refusal(slot);
    ImGui::BeginDisabled(!refusal.empty());
    if (ImGui::Button("Save Card")) open_save_confirm(slot, "");
    ImGui::EndDisabled();
    // ImGui reports no hover for a disabled item unless asked to. The reason is shown for changed
    // drafts, where the greyed button needs explaining.
    if (!refusal.empty() && d.dirty && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", refusal.c_str());
    ImGui::SameLine();
    ImGui::BeginDisabled(!editable(d));
    if (ImGui::Button("Save Card As")) request_save_as(slot);
    ImGui::EndDisabled();

    if (!d.unavailable_reason.empty()) {
        ImGui::TextWrapped("Unavailable: %s", d.unavailable_reason.c_str());
    } else if (d.loaded) {
        ImGui::Text("%s | %d / 15 blocks free", d.valid ? "Valid card" : "Damaged card", d.free_blocks);
        if (!d.writable) ImGui::TextUnformatted("Disk file is read-only: use Save Card As.");
        for (const std::string& n : d.notes) ImGui::TextWrapped("%s", n.c_str());
        for (int b = 0; b < 15; b++) {
            if (b > 0) ImGui::SameLine(0, 2);
            // Bit 0 stands for block 1. A mask of 0x5 marks blocks 1 and 3 as used.
            const bool used = (d.block_used >> b) & 1;
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(12, 12));
            ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 12, at.y + 12),
                                                      used ? theme_col(0.18f, 0.49f, 1.0f) : theme_col(0.3f, 0.3f, 0.35f));
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Block %d: %s", b + 1, used ? "Used" : "Free / deleted");
        }
    }
    // Keeps two rows free for the action buttons, which may wrap in a narrow pane. The table takes
    // the remaining height, but at least 60 pixels.
    const float buttons_h = ImGui::GetFrameHeightWithSpacing() * 2;
    if (ImGui::BeginTable("saves", 3, ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg,
                          ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - buttons_h, 60.0f)))) {
        ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 36);
        ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, 50);
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < d.entries.size(); i++) {
            const CardServiceEntry& e = d.entries[i];
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            draw_icon(e);
            ImGui::TableNextColumn();
            const float col = ImGui::GetContentRegionAvail().x;
            // The part after ## is not displayed but counts towards the ID. Saves with equal
            // titles stay separate through the row number pushed above.
            const std::string label = fit_text_with_ellipsis(e.title, col) + "\n" +
                                      fit_text_with_ellipsis(e.file_name, col) + "##save";
            if (ImGui::Selectable(label.c_str(), d.selected == static_cast<int32_t>(i)))
                d.selected = static_cast<int32_t>(i);
            // The drag source and the context menu below both attach to the item drawn last, so
            // they have to follow the Selectable directly.
            if (editable(d) && ImGui::BeginDragDropSource()) {
                const SavePayload payload{slot, static_cast<int64_t>(i), d.revision};
                ImGui::SetDragDropPayload("PS1_CARD_SAVE", &payload, sizeof payload);
                ImGui::Text("Copy %zu block(s)", static_cast<size_t>(e.block_count));
                ImGui::EndDragDropSource();
            }
            if (ImGui::BeginPopupContextItem("save_actions")) {
                // The menu's actions work on the draft's selection, so the row that was
                // right-clicked is selected first.
                d.selected = static_cast<int32_t>(i);
                if (ImGui::MenuItem(slot == 0 ? "Copy to Card 2" : "Copy to Card 1")) card_manager_copy_selected(slot);
                if (ImGui::MenuItem("Export")) request_export(slot);
                if (ImGui::MenuItem("Delete from draft")) open_delete_confirm(slot);
                if (ImGui::MenuItem("Details")) {
                    card_manager.details_open = true;
                    card_manager.details_slot = slot;
                }
                ImGui::EndPopup();
            }
            ImGui::TableNextColumn();
            ImGui::Text("%u", e.block_count);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (d.valid && d.entries.empty()) ImGui::TextUnformatted("No saves. Drop a save from the other card here.");
    // The target is the item submitted last, so what is drawn just above decides where a save can
    // be dropped.
    if (editable(d) && ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PS1_CARD_SAVE"))
            if (p->DataSize == static_cast<int>(sizeof(SavePayload))) {
                SavePayload s;
                std::memcpy(&s, p->Data, sizeof s);
                // Dropping a save on the card it came from does nothing.
                if (s.slot != slot) {
                    try {
                        card_service_request(kCardOpCopy, s.slot, s.entry, slot, "", 0,
                                             static_cast<int64_t>(s.revision));
                        status("Save copied to the other card draft. Use Save Card to write it.");
                    } catch (const CardRequestError& e) {
                        status(e.what());
                    }
                }
            }
        ImGui::EndDragDropTarget();
    }
    const bool pick = has_selection(d) && editable(d);
    const char* labels[] = {"Export", "Import", slot == 0 ? "Copy to Card 2" : "Copy to Card 1", "Delete", "Details"};
    // Runs parallel to labels and to the switch below, so a new button has to take the same
    // position in all three. Details asks only for a selection, which lets saves on a damaged card
    // be looked at.
    const bool enabled[] = {pick, editable(d), pick, pick, has_selection(d)};
    float line = 0;
    for (int b = 0; b < 5; b++) {
        const float w = ImGui::CalcTextSize(labels[b]).x + ImGui::GetStyle().FramePadding.x * 2;
        // Wraps the buttons by hand. With 300 pixels of room, 200 used, a spacing of 8 and a
        // button of 80, the sum is 288 and it stays on the row. A next one of 60 would reach 356,
        // so it starts a new row and line becomes 60.
        if (b > 0 && line + ImGui::GetStyle().ItemSpacing.x + w <= ImGui::GetContentRegionAvail().x) {
            ImGui::SameLine();
            line += ImGui::GetStyle().ItemSpacing.x + w;
        } else {
            line = w;
        }
        ImGui::BeginDisabled(!enabled[b]);
        if (ImGui::Button(labels[b])) {
            switch (b) {
            case 0: request_export(slot); break;
            case 1: request_import(slot); break;
            case 2: card_manager_copy_selected(slot); break;
            case 3: open_delete_confirm(slot); break;
            default:
                card_manager.details_open = true;
                card_manager.details_slot = slot;
                break;
            }
        }
        ImGui::EndDisabled();
    }
    ImGui::EndChild();
    ImGui::PopID();
}

void card_manager_ui::draw(LauncherModel*) {
    if (!card_manager.open) return;
    // Asked for on each frame while the manager is open. If the close box shut the popup but a
    // changed draft held the action back, the window returns on the next frame with the
    // unsaved-changes question.
    ImGui::OpenPopup("Memory Card Manager");
    // Sizes are written for a text line of 16 pixels and scaled from there, so a 24-pixel line
    // makes them one and a half times as large.
    const float s = ImGui::GetTextLineHeight() / 16.0f;
    const ImVec2 room(display_size().x - 24, display_size().y - 24);
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(room.x, s * 620), std::min(room.y, s * 330)), room);
    ImGui::SetNextWindowSize(ImVec2(std::min(room.x, s * 1280), std::min(room.y, s * 840)), ImGuiCond_Appearing);
    bool keep = true;
    if (!ImGui::BeginPopupModal("Memory Card Manager", &keep,
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
        // The close box: ask before unsaved drafts go, and close at once
        // when there are none.
        if (!keep) {
            card_manager.pending = CardPending{3, 0, "", nullptr};
            card_manager.unsaved_open = false;
            card_manager_poll_dialog();
        }
        return;
    }
    ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
    if (ImGui::CollapsingHeader("Backup locations (required before Save)")) {
        ImGui::TextWrapped(
            "Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. Existing backup "
            "versions are verified and reused.");
        const char* labels[] = {"Primary", "Secondary"};
        for (int i = 0; i < 2; i++) {
            ImGui::PushID(i);
            const char* folder = card_manager.service != nullptr && card_manager.service->backup_folder != nullptr
                                     ? card_manager.service->backup_folder(card_manager.handle, i)
                                     : nullptr;
            ImGui::TextWrapped("%s: %s", labels[i], folder != nullptr && *folder != 0 ? folder : "Not configured");
            if (ImGui::Button("Choose backup folder")) {
                PickerRequest r;
                r.mode = 2;
                r.title = "Memory card backup folder";
                // i is captured by value, since the folder may be chosen long after this loop has
                // ended.
                r.on_done = [i](const char* chosen) {
                    if (chosen == nullptr) return;
                    try {
                        card_service_request(i == 0 ? kCardOpPrimaryBackup : kCardOpSecondaryBackup, 0, 0, 0, chosen,
                                             0, -1);
                    } catch (const CardRequestError& e) {
                        status(e.what());
                    }
                };
                dispatch_picker_request(nullptr, std::move(r));
            }
            ImGui::PopID();
        }
    }
    const float line = ImGui::GetTextLineHeightWithSpacing();
    ImGui::BeginChild("cards_canvas",
                      ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - line - ImGui::GetStyle().ItemSpacing.y, 70.0f)),
                      false, ImGuiWindowFlags_HorizontalScrollbar);
    const float sp = ImGui::GetStyle().ItemSpacing.x;
    const float W = ImGui::GetContentRegionAvail().x;
    const float need = 560 * s + sp;
    // With s = 1, a spacing of 8 and 1000 pixels of width, each pane gets 496. At 500 pixels the
    // needed 568 wins: each pane stays at 280 and the canvas scrolls sideways, which is why the
    // next line gives up the scrollbar's height.
    const float pane_w = (std::max(need, W) - sp) / 2;
    const float pane_h = std::max(ImGui::GetContentRegionAvail().y - (need > W ? ImGui::GetStyle().ScrollbarSize : 0), 60.0f);
    draw_card_pane(0, pane_w, pane_h);
    ImGui::SameLine(0, sp);
    draw_card_pane(1, pane_w, pane_h);
    ImGui::EndChild();
    if (!card_manager.status.empty()) {
        ImGui::TextUnformatted(fit_text_with_ellipsis(card_manager.status, ImGui::GetContentRegionAvail().x).c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", card_manager.status.c_str());
    }
    // Drawn before this popup ends, so the dialogs are stacked on top of the manager instead of
    // replacing it.
    card_manager_ui::dialogs();
    // The built-in browser of the manager's own requests, as a popup over
    // this one (the main screen leaves it to the manager while it is open).
    draw_builtin_picker_modal(panel_theme());
    // An action settled inside the dialogs may have cleared open. The popup has to be told in the
    // same frame, while it is still the current one.
    if (!card_manager.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void card_manager_ui::dialogs() {
    const ImVec2 ds = display_size();
    // Save details.
    if (card_manager.details_open) {
        ImGui::OpenPopup("Save details");
        ImGui::SetNextWindowSize(ImVec2(std::min(ds.x - 40, 700.0f), std::min(ds.y - 40, 570.0f)), ImGuiCond_Appearing);
        bool keep = true;
        if (ImGui::BeginPopupModal("Save details", &keep)) {
            // Shows whatever is selected in that slot now, not the save the window was opened for.
            // If the selection has gone, only the Close button is left.
            const CardDraft& d = draft(card_manager.details_slot);
            if (has_selection(d)) {
                const CardServiceEntry& e = d.entries[d.selected];
                ImGui::TextWrapped("%s", e.title);
                ImGui::Separator();
                ImGui::Text("Memory Card: %d", card_manager.details_slot + 1);
                ImGui::TextWrapped("Path: %s", card_draft_path_copy(d.path).c_str());
                ImGui::Text("PS1 file: %s", e.file_name);
                ImGui::Text("Game ID: %s", e.game_id);
                ImGui::Text("Region: %s", e.region);
                ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", static_cast<size_t>(e.size_bytes),
                            static_cast<size_t>(e.block_count), static_cast<size_t>(e.icon_frames));
                ImGui::Text("Structure: %s",
                            d.structure_valid ? "Valid chain and directory" : "Card has errors / unsupported features");
                ImGui::TextDisabled("PS1 cards do not store per-save modification dates.");
                if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextWrapped("%s", e.raw_title);
            }
            if (ImGui::Button("Close")) card_manager.details_open = false;
            if (!card_manager.details_open) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        if (!keep) card_manager.details_open = false;
    }
    // Save Card confirmation.
    CardConfirm& sc = card_manager.save_confirm;
    if (confirm_visible(sc, "Save Card confirmation")) {
        ImGui::SetNextWindowSize(ImVec2(std::min(ds.x - 32, 600.0f), 0));
        if (ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            const CardDraft& d = draft(sc.slot);
            ImGui::Text("Save Memory Card %d?", sc.slot + 1);
            ImGui::TextWrapped("%s", sc.target_path.empty() ? d.path.c_str() : sc.target_path.c_str());
            ImGui::TextWrapped(
                "Write this complete card draft after validation and verified backups? Existing Save As targets are "
                "never overwritten.");
            if (ImGui::Button("Cancel")) sc.requested = false;
            ImGui::SameLine();
            if (ImGui::Button("Save")) card_manager_confirm_save();
            // Both buttons clear requested, so this one call closes the dialog after either of
            // them.
            confirm_close_if_done(sc);
            ImGui::EndPopup();
        }
    }
    // Delete save from draft.
    CardConfirm& dc = card_manager.delete_confirm;
    if (confirm_visible(dc, "Delete save from draft")) {
        if (ImGui::BeginPopupModal("Delete save from draft", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text("Delete from Memory Card %d draft?", dc.slot + 1);
            ImGui::TextWrapped("%s\n%s", dc.title.c_str(), dc.file_name.c_str());
            ImGui::TextWrapped("The disk file stays unchanged until Save Card.");
            bool done = false;
            if (ImGui::Button("Cancel")) done = true;
            ImGui::SameLine();
            if (ImGui::Button("Delete")) {
                // Set before the attempt, so the dialog closes on a refusal too and the reason
                // appears in the status line.
                done = true;
                try {
                    // A deletion goes by position, and after a change that position may hold
                    // another save. Throwing here sends the message through the same path as a
                    // refusal by the service.
                    if (draft(dc.slot).revision != dc.revision)
                        throw CardRequestError("Save selection changed; select it again");
                    card_service_request(kCardOpDelete, dc.slot, dc.entry_index, 0, "", 1,
                                         static_cast<int64_t>(dc.revision));
                    status("Save removed from the draft. Use Save Card to write changes.");
                } catch (const CardRequestError& e) {
                    status(e.what());
                }
            }
            if (done) {
                dc.requested = false;
                dc.open = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    // Unsaved card changes.
    CardPending& p = card_manager.pending;
    // Opens the popup once per pending action; begin_action and the close paths clear unsaved_open
    // so that it can open again.
    if (p.action != 0 && !card_manager.unsaved_open && draft(p.slot).dirty) {
        ImGui::OpenPopup("Unsaved card changes");
        card_manager.unsaved_open = true;
    }
    if (!card_manager.unsaved_open) return;
    ImGui::SetNextWindowSize(ImVec2(std::min(ds.x - 32, 650.0f), 0));
    if (!ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The action may have been settled outside this dialog, for example by a Save As answer from a
    // later frame. The popup then closes itself here.
    if (p.action == 0) {
        card_manager.unsaved_open = false;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const int k = p.slot;
    const CardDraft& d = draft(k);
    ImGui::Text("Memory Card %d has unsaved changes.", k + 1);
    ImGui::TextWrapped("%s", card_draft_path_copy(d.path).c_str());
    ImGui::TextWrapped("Save the draft before closing or opening another card?");
    if (ImGui::Button("Keep Editing")) {
        // Drops the pending action together with its continuation, so a copy waiting for this card
        // to open is given up as well.
        p = CardPending{};
        card_manager.unsaved_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Discard Changes")) {
        try {
            card_service_request(kCardOpDiscard, k, 0, 0, "", 1, -1);
            draft(k).selected = -1;
            // The discard has refreshed the drafts, so the poll can go on: it finishes the action
            // or, when closing, moves to the other changed draft. If the discard fails, the action
            // stays pending and the dialog remains.
            card_manager_poll_dialog();
        } catch (const CardRequestError& e) {
            status(e.what());
        }
    }
    ImGui::SameLine();
    // A read-only file cannot be written back, which leaves Save As as the way to keep the
    // changes.
    ImGui::BeginDisabled(!(d.structure_valid && d.loaded && d.writable));
    // The poll runs only after a successful save. A failed one keeps the draft, the pending action
    // and this dialog.
    if (ImGui::Button("Save and Continue") && card_manager_save(k, "")) card_manager_poll_dialog();
    ImGui::EndDisabled();
    if (ImGui::Button("Save As and Continue"))
        card_manager_request_file(1, d, [k](const char* path) {
            // Only the slot is captured. By the time the answer comes, the poll works on whatever
            // action is pending then, and does nothing if it was cancelled.
            if (path != nullptr && card_manager_save(k, path)) card_manager_poll_dialog();
        });
    ImGui::EndPopup();
}
