// The settings tree: sections and folders from the items' paths, navigation
// codes 0..6, value changes for each kind, the enabled callback, toasts and
// confirmed actions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "launcher/shell/settings_tree.h"

namespace {

// The callbacks' side: values by id, a log of opens and closes and actions.
struct Host {
    // An id missing here makes get report that there is no value.
    std::map<std::string, int> values;
    // Used as a set: an id that is present is disabled, whatever number is stored with it.
    std::map<std::string, int> disabled;
    int opened = 0, closed = 0, actions = 0, changes = 0;
    // What act returns; 0 tells the tree that nothing was done.
    int action_result = 1;
};

// Looks the id up with find, since operator[] would add a missing id with the value 0 and hide the
// no-value case.
int get(void* u, const SettingsItem* item, int* v) {
    auto& h = *static_cast<Host*>(u);
    auto it = h.values.find(item->id);
    if (it == h.values.end()) return 0;
    *v = it->second;
    return 1;
}
// Stores what it is given without a range check, so the clamping and wrapping seen in the tests is
// the tree's own work.
int set(void* u, const SettingsItem* item, int v, int) {
    static_cast<Host*>(u)->values[item->id] = v;
    return 1;
}
// Counts the call even when it then reports failure, so a test can tell an action that ran without
// result from one that never ran.
int act(void* u, const SettingsItem*) {
    auto& h = *static_cast<Host*>(u);
    h.actions++;
    return h.action_result;
}
int enabled(void* u, const SettingsItem* item) { return static_cast<Host*>(u)->disabled.count(item->id) ? 0 : 1; }
// The conditional picks one of the two counters, and the increment then applies to that counter.
void open_changed(void* u, int open) { (open ? static_cast<Host*>(u)->opened : static_cast<Host*>(u)->closed)++; }
void changed(void* u) { static_cast<Host*>(u)->changes++; }

// The choice fields stay zero, so a choice item made here has no labels or values until the caller
// adds them. The item holds the id and section pointers themselves, so those strings must outlive
// it.
SettingsItem value_item(const char* id, const char* section, uint32_t kind, int min, int max, int step = 1) {
    SettingsItem item{};
    item.id = id;
    item.section = section;
    item.label = id;
    item.kind = kind;
    item.min = min;
    item.max = max;
    item.step = step;
    return item;
}

// The tree reaches the host through user_data and keeps using the caller's item array, so both
// must outlive it; the tests declare them before the tree for that reason. The navigation flags
// stay 0, which means that disabled rows are not skipped.
SettingsTreeConfig config_for(Host& host, const SettingsItem* items, size_t count) {
    SettingsTreeConfig c{};
    c.items = items;
    c.item_count = count;
    c.user_data = &host;
    c.get = get;
    c.set = set;
    c.action = act;
    c.enabled = enabled;
    c.open_changed = open_changed;
    c.changed = changed;
    return c;
}

// A null item means that the row is a folder, whose name is then in the buffer. The prefix keeps
// an item and a folder of the same name apart.
std::string row_name(const SettingsTree* t, size_t i) {
    char folder[64] = "";
    const SettingsItem* item = settings_tree_row_at(t, i, folder, sizeof folder);
    return item != nullptr ? std::string("item:") + item->id : std::string("folder:") + folder;
}

// Destroys the tree on every way out of a test, including the early return of a failed ASSERT. A
// null tree is fine too, since settings_tree_destroy accepts one.
struct Tree {
    SettingsTree* t;
    explicit Tree(const SettingsTreeConfig& c) : t(settings_tree_create(&c)) {}
    ~Tree() { settings_tree_destroy(t); }
};

TEST(SettingsTree, CreateRefusesAnEmptyDescription) {
    Host host;
    const SettingsItem item = value_item("a", "A", kSettingsInteger, 0, 1);
    EXPECT_EQ(settings_tree_create(nullptr), nullptr);
    // The count is 1 here and the items are valid in the next case, so each refusal has a single
    // cause.
    SettingsTreeConfig c = config_for(host, nullptr, 1);
    EXPECT_EQ(settings_tree_create(&c), nullptr);
    c = config_for(host, &item, 0);
    EXPECT_EQ(settings_tree_create(&c), nullptr);
    // Every operation takes a null tree without effect.
    EXPECT_FALSE(settings_tree_is_open(nullptr));
    EXPECT_EQ(settings_tree_navigate(nullptr, 0, 1, 0), 0);
    settings_tree_set_toast(nullptr, "x");
    settings_tree_close(nullptr);
    settings_tree_destroy(nullptr);
}

TEST(SettingsTree, SectionsFoldersAndIllFormedPaths) {
    Host host;
    // b1 and b2 share folder B, which gets one row at the place of its first item. The paths with
    // a leading, doubled or trailing slash show up neither among A's rows nor in B, and they
    // create no section of their own.
    const SettingsItem items[] = {
        value_item("a", "A", kSettingsInteger, 0, 9),       value_item("b1", "A/B", kSettingsInteger, 0, 9),
        value_item("b2", "A/B", kSettingsInteger, 0, 9),    value_item("c", "A/C", kSettingsInteger, 0, 9),
        value_item("lead", "/A", kSettingsInteger, 0, 9),   value_item("dbl", "A//B", kSettingsInteger, 0, 9),
        value_item("trail", "A/", kSettingsInteger, 0, 9),  value_item("none", nullptr, kSettingsInteger, 0, 9),
    };
    Tree tree(config_for(host, items, std::size(items)));
    SettingsTree* t = tree.t;
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->section_count, 2u);
    EXPECT_STREQ(t->sections[0], "A");
    EXPECT_STREQ(t->sections[1], "Settings");
    settings_tree_open(t);
    settings_tree_select_section(t, 0);
    ASSERT_EQ(settings_tree_row_count(t), 3u);
    EXPECT_EQ(row_name(t, 0), "item:a");
    EXPECT_EQ(row_name(t, 1), "folder:B");
    EXPECT_EQ(row_name(t, 2), "folder:C");
    // Only "a" lies directly in the section; the items inside B and C are not counted.
    EXPECT_EQ(settings_tree_section_item_count(t, 0), 1u);

    // Down to folder B, accept enters it; back restores the row.
    settings_tree_navigate(t, kSettingsNavDown, 1, 0);
    settings_tree_navigate(t, kSettingsNavAccept, 1, 0);
    EXPECT_STREQ(t->path, "B");
    ASSERT_EQ(settings_tree_row_count(t), 2u);
    EXPECT_EQ(row_name(t, 1), "item:b2");
    // The breadcrumb joins the section and the folder path, while t->path holds the folders alone.
    char crumb[64];
    settings_tree_breadcrumb(t, crumb, sizeof crumb);
    EXPECT_STREQ(crumb, "A > B");
    settings_tree_navigate(t, kSettingsNavBack, 1, 0);
    EXPECT_STREQ(t->path, "");
    EXPECT_EQ(t->selection, 1u);
    EXPECT_EQ(t->focus, 1);
    // The null path shows under "Settings".
    settings_tree_select_section(t, 1);
    ASSERT_EQ(settings_tree_row_count(t), 1u);
    EXPECT_EQ(row_name(t, 0), "item:none");
}

TEST(SettingsTree, NestingStopsAtEightLevelsAndLongPaths) {
    Host host;
    const std::string long_name(100, 'x');
    // The first name is the section and the rest are folders, so "deep" has nine of them, one more
    // than can be entered. Both strings must live as long as the tree, because the items point
    // into them.
    const std::string deep = "S/1/2/3/4/5/6/7/8/9", wide = "W/" + long_name + "/" + long_name;
    const SettingsItem items[] = {value_item("deep", deep.c_str(), kSettingsInteger, 0, 1),
                                  value_item("wide", wide.c_str(), kSettingsInteger, 0, 1)};
    Tree tree(config_for(host, items, std::size(items)));
    SettingsTree* t = tree.t;
    settings_tree_open(t);
    settings_tree_select_section(t, 0);
    for (int level = 1; level <= 8; level++) ASSERT_EQ(settings_tree_enter_folder(t, 0), 1) << level;
    // The ninth folder is refused and the depth stays at 8.
    EXPECT_EQ(settings_tree_enter_folder(t, 0), 0);
    EXPECT_EQ(t->depth, 8);
    settings_tree_select_section(t, 1);
    EXPECT_EQ(settings_tree_enter_folder(t, 0), 1);
    EXPECT_EQ(settings_tree_enter_folder(t, 0), 0);  // 100 + 1 + 100 > 191
    // The refused entry leaves the path at the first folder's 100 characters instead of storing a
    // cut-off name.
    EXPECT_EQ(std::strlen(t->path), 100u);
}

// One tree goes through the whole test, so each step starts from the focus, selection and values
// that the step before left behind.
TEST(SettingsTree, NavigationCodes) {
    Host host;
    SettingsItem items[5];
    const char* ids[] = {"r0", "r1", "r2", "r3", "r4"};
    for (int i = 0; i < 5; i++) {
        items[i] = value_item(ids[i], "Main", kSettingsInteger, 0, 9);
        host.values[ids[i]] = 0;
    }
    Tree tree(config_for(host, items, 5));
    SettingsTree* t = tree.t;
    // Closed: only a fresh toggle press opens it.
    for (int code = 1; code <= 6; code++) EXPECT_EQ(settings_tree_navigate(t, code, 1, 0), 0) << code;
    // The last two arguments are "pressed" and "repeat": 1, 1 is a key still held, 0, 0 a release
    // and 1, 0 a fresh press. A result of 0 means that the code was not taken.
    EXPECT_EQ(settings_tree_navigate(t, kSettingsNavToggle, 1, 1), 0);
    EXPECT_EQ(settings_tree_navigate(t, kSettingsNavToggle, 0, 0), 0);
    EXPECT_EQ(settings_tree_navigate(t, kSettingsNavToggle, 1, 0), 1);
    EXPECT_TRUE(settings_tree_is_open(t));
    EXPECT_EQ(host.opened, 1);
    // Section list: accept enters the rows; up from row 0 wraps to row 4.
    settings_tree_navigate(t, kSettingsNavAccept, 1, 0);
    EXPECT_EQ(t->focus, 1);
    settings_tree_navigate(t, kSettingsNavUp, 1, 0);
    EXPECT_EQ(t->selection, 4u);
    // Moving also works on a repeat, so holding down scrolls; from row 4 it wraps to row 0.
    settings_tree_navigate(t, kSettingsNavDown, 1, 1);
    EXPECT_EQ(t->selection, 0u);
    // Right and left change the selected value; a release does nothing.
    settings_tree_navigate(t, kSettingsNavRight, 1, 0);
    settings_tree_navigate(t, kSettingsNavRight, 0, 0);
    EXPECT_EQ(host.values["r0"], 1);
    settings_tree_navigate(t, kSettingsNavLeft, 1, 1);
    EXPECT_EQ(host.values["r0"], 0);
    // One change for right and one for left; the release between them added none.
    EXPECT_EQ(host.changes, 2);
    // With the skip flag and rows 1..4 disabled, down lands back on row 0.
    for (int i = 1; i < 5; i++) host.disabled[ids[i]] = 1;
    // Set on the tree's own copy of the configuration, so it takes effect from the next navigation
    // on.
    t->config.nav_flags = 1;
    settings_tree_navigate(t, kSettingsNavDown, 1, 0);
    EXPECT_EQ(t->selection, 0u);
    // A disabled row takes no change.
    t->config.nav_flags = 0;
    // Without the flag the selection stops on the disabled row r1, and the press of right must
    // then leave its value alone.
    settings_tree_navigate(t, kSettingsNavDown, 1, 0);
    settings_tree_navigate(t, kSettingsNavRight, 1, 0);
    EXPECT_EQ(host.values["r1"], 0);
    // Unknown codes are taken without effect; back at the top returns to the
    // section list, back there closes.
    EXPECT_EQ(settings_tree_navigate(t, 7, 1, 0), 1);
    // A repeat of back is ignored; otherwise holding the key would run from the rows through the
    // section list and close the menu.
    settings_tree_navigate(t, kSettingsNavBack, 1, 1);
    EXPECT_EQ(t->focus, 1);
    settings_tree_navigate(t, kSettingsNavBack, 1, 0);
    EXPECT_EQ(t->focus, 0);
    EXPECT_TRUE(settings_tree_is_open(t));
    settings_tree_navigate(t, kSettingsNavBack, 1, 0);
    EXPECT_FALSE(settings_tree_is_open(t));
    EXPECT_EQ(host.closed, 1);
}

TEST(SettingsTree, ValueChangesByKind) {
    // The values are not in ascending order, so a value and its index can differ: -1 sits at index
    // 2. Code that mixed up the two would fail the cases below.
    static const int32_t values[] = {0, 1, -1, 2};
    static const char* const labels[] = {"Off", "On", "Adaptive", "VRR"};
    // Traced: 95 + 10 = 105 is clamped to 100. A start of 7 is not in the list and counts as index
    // 0, so right goes to index 1, value 1. A step of -3 counts as 1 and takes -5 to -4. A toggle
    // at 5 is on, so it flips to 0.
    const struct {
        SettingsItem item;
        int start;
        int code;
        int expect;
    } cases[] = {
        // choice with values: -1 -> 2 -> 0; a value not among them counts as the first
        {[] { auto i = value_item("c", "S", kSettingsChoice, 0, 3); i.choice_values = values, i.choice_count = 4; return i; }(), -1, kSettingsNavRight, 2},
        {[] { auto i = value_item("c", "S", kSettingsChoice, 0, 3); i.choice_values = values, i.choice_count = 4; return i; }(), 2, kSettingsNavRight, 0},
        {[] { auto i = value_item("c", "S", kSettingsChoice, 0, 3); i.choice_values = values, i.choice_count = 4; return i; }(), 7, kSettingsNavRight, 1},
        // choice without values wraps over min..max
        {value_item("c", "S", kSettingsChoice, 1, 3), 3, kSettingsNavRight, 1},
        {value_item("c", "S", kSettingsChoice, 1, 3), 1, kSettingsNavLeft, 3},
        // integer with step 10, clamped
        {value_item("i", "S", kSettingsInteger, 0, 100, 10), 95, kSettingsNavRight, 100},
        {value_item("i", "S", kSettingsInteger, 0, 100, 10), 5, kSettingsNavLeft, 0},
        // unknown kinds behave as integers; step below 2 counts as 1
        {value_item("i", "S", 9, -5, 5, -3), -5, kSettingsNavRight, -4},
        // toggles flip on accept, left and right
        {value_item("t", "S", kSettingsToggle, 0, 1), 0, kSettingsNavAccept, 1},
        {value_item("t", "S", kSettingsToggle, 0, 1), 5, kSettingsNavLeft, 0},
    };
    for (const auto& c : cases) {
        // A fresh host and tree for each case, so a toast or value from the case before cannot
        // satisfy the checks.
        Host host;
        host.values[c.item.id] = c.start;
        Tree tree(config_for(host, &c.item, 1));
        // Opens the tree with the section's rows in focus, so the one code that follows reaches
        // the item directly.
        settings_tree_open_section(tree.t, "S");
        settings_tree_navigate(tree.t, c.code, 1, 0);
        EXPECT_EQ(host.values[c.item.id], c.expect) << c.item.id << " from " << c.start;
        EXPECT_STREQ(tree.t->toast, "Saved");
        // The tree's own "Saved" toast shows for half as long as one raised through
        // settings_tree_set_toast.
        EXPECT_EQ(tree.t->toast_frames, 90u);
    }
    // At the top of its range nothing changes and no toast shows.
    Host host;
    const SettingsItem top = value_item("i", "S", kSettingsInteger, 0, 100, 10);
    host.values["i"] = 100;
    Tree tree(config_for(host, &top, 1));
    settings_tree_open_section(tree.t, "S");
    settings_tree_navigate(tree.t, kSettingsNavRight, 1, 0);
    EXPECT_EQ(host.values["i"], 100);
    // A value already at its limit is not reported as changed, so the changed callback stays
    // silent too.
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(tree.t->toast_frames, 0u);
    // Value texts.
    SettingsItem choice = value_item("c", "S", kSettingsChoice, 0, 3);
    choice.choices = labels;
    choice.choice_values = values;
    choice.choice_count = 4;
    char text[kSettingsValueTextSize];
    // -1 is found at index 2 of the values, and the label at index 2 is "Adaptive".
    host.values["c"] = -1;
    settings_tree_value_text(tree.t, &choice, text);
    EXPECT_STREQ(text, "Adaptive");
    // A value outside the list is shown as unknown, although stepping from it would count it as
    // the first choice.
    host.values["c"] = 9;
    settings_tree_value_text(tree.t, &choice, text);
    EXPECT_STREQ(text, "?");
    const SettingsItem toggle = value_item("t", "S", kSettingsToggle, 0, 1);
    // Any value other than 0 reads as on.
    host.values["t"] = 3;
    settings_tree_value_text(tree.t, &toggle, text);
    EXPECT_STREQ(text, "On");
    // The host has no value under this id, so get returns 0 and the text is the same question
    // mark.
    const SettingsItem missing = value_item("gone", "S", kSettingsInteger, 0, 1);
    settings_tree_value_text(tree.t, &missing, text);
    EXPECT_STREQ(text, "?");
}

TEST(SettingsTree, ToastsAndConfirmedActions) {
    Host host;
    const SettingsItem quit = value_item("quit", "S", kSettingsAction, 0, 0);
    Tree tree(config_for(host, &quit, 1));
    SettingsTree* t = tree.t;
    const char* confirm[] = {"Press again to quit"};
    // One entry per item, so index 0 belongs to "quit"; a null entry means that the action runs
    // without asking. The array is handed to the tree and not freed here.
    t->confirm_texts = static_cast<const char**>(std::calloc(1, sizeof(char*)));
    t->confirm_texts[0] = confirm[0];
    settings_tree_open_section(t, "S");

    // A toast keeps 47 characters and shows for 180 frames; null clears it.
    settings_tree_set_toast(t, std::string(60, 'x').c_str());
    EXPECT_EQ(std::strlen(t->toast), 47u);
    EXPECT_EQ(t->toast_frames, 180u);
    settings_tree_set_toast(t, nullptr);
    EXPECT_EQ(t->toast_frames, 0u);

    // First accept asks, the second within the toast runs the action.
    settings_tree_navigate(t, kSettingsNavAccept, 1, 0);
    EXPECT_EQ(host.actions, 0);
    EXPECT_STREQ(t->toast, "Press again to quit");
    EXPECT_EQ(t->toast_frames, 180u);
    settings_tree_navigate(t, kSettingsNavAccept, 1, 1);  // a held key does not count
    EXPECT_EQ(host.actions, 0);
    settings_tree_navigate(t, kSettingsNavAccept, 1, 0);
    EXPECT_EQ(host.actions, 1);
    EXPECT_STREQ(t->toast, "Done");
    // Running the action clears the pending confirmation, so the next accept has to ask again.
    EXPECT_EQ(t->pending_confirm, nullptr);
    // After the toast ran out it asks again.
    settings_tree_navigate(t, kSettingsNavAccept, 1, 0);
    // Stands in for the toast running out. The confirmation is still pending, but it counts only
    // while its toast shows, so the next accept asks again instead of running the action.
    t->toast_frames = 0;
    settings_tree_navigate(t, kSettingsNavAccept, 1, 0);
    EXPECT_EQ(host.actions, 1);
    // Compared by address: the tree remembers the caller's item, not a copy.
    EXPECT_EQ(t->pending_confirm, &quit);
    // Closing drops the pending confirmation and the toast.
    settings_tree_close(t);
    EXPECT_EQ(t->pending_confirm, nullptr);
    EXPECT_EQ(t->toast_frames, 0u);
    EXPECT_STREQ(t->toast, "");
    EXPECT_EQ(host.closed, 1);
    // An action that reports nothing done raises no toast.
    settings_tree_open_section(t, "S");
    host.action_result = 0;
    // With the text gone a single accept runs the action. The count goes to 2, which shows that
    // the missing toast comes from the result 0 and not from an action that was held back.
    t->confirm_texts[0] = nullptr;
    settings_tree_navigate(t, kSettingsNavAccept, 1, 0);
    EXPECT_EQ(host.actions, 2);
    EXPECT_EQ(t->toast_frames, 0u);
}

}  // namespace
