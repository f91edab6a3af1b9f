// The settings tree as the host session's menus describe it: items keyed by
// id, value items as integers and actions, callbacks that take the item's id.
// This builds the tree's own items and callbacks over such a description.
#include <cstdlib>
#include <new>

#include "host/neighbours.h"
#include "launcher/shell/settings_tree.h"

namespace {

struct HostDescription {
    SettingsTreeDescription d;
};

const SettingsTreeDescription& desc(void* user) { return static_cast<HostDescription*>(user)->d; }

int host_get(void* user, const SettingsItem* item, int* value) {
    const SettingsTreeDescription& d = desc(user);
    return d.get_value != nullptr ? d.get_value(d.user, item->id, value) : 0;
}

int host_set(void* user, const SettingsItem* item, int value, int) {
    const SettingsTreeDescription& d = desc(user);
    return d.set_value != nullptr ? d.set_value(d.user, item->id, value) : 0;
}

// The host reports the outcome of its actions itself (a toast, or closing
// the menu), so the tree adds no "Done" of its own.
int host_action(void* user, const SettingsItem* item) {
    const SettingsTreeDescription& d = desc(user);
    if (d.action != nullptr) d.action(d.user, item->id);
    return 0;
}

int host_enabled(void* user, const SettingsItem* item) {
    const SettingsTreeDescription& d = desc(user);
    return d.enabled != nullptr ? d.enabled(d.user, item->id) : 1;
}

void free_description(void* context) { delete static_cast<HostDescription*>(context); }

}  // namespace

SettingsTree* settings_tree_create(const SettingsTreeDescription* description) {
    if (description == nullptr || description->items == nullptr || description->count == 0) return nullptr;
    auto* items = static_cast<SettingsItem*>(std::calloc(description->count, sizeof(SettingsItem)));
    auto* context = new (std::nothrow) HostDescription{*description};
    if (items == nullptr || context == nullptr) {
        std::free(items);
        delete context;
        return nullptr;
    }
    for (size_t i = 0; i < description->count; i++) {
        const SettingsTreeItem& in = description->items[i];
        SettingsItem& out = items[i];
        out.id = in.id;
        out.section = in.section;
        out.label = in.label;
        out.help = in.help;
        out.kind = in.kind == kSettingsItemAction ? kSettingsAction : kSettingsInteger;
        out.min = in.min;
        out.max = in.max;
        out.step = in.step;
    }
    SettingsTreeConfig config{};
    config.title = description->title;
    config.subtitle = description->status_text;
    config.items = items;
    config.item_count = description->count;
    config.user_data = context;
    config.get = host_get;
    config.set = host_set;
    config.action = host_action;
    config.enabled = host_enabled;
    config.system_id = description->identifier;
    config.confirm_hint = description->confirm_hint;
    config.back_hint = description->back_hint;
    SettingsTree* tree = settings_tree_create(&config);
    if (tree == nullptr) {
        std::free(items);
        delete context;
        return nullptr;
    }
    tree->owned_items = items;
    tree->owned_context = context;
    tree->free_context = free_description;
    return tree;
}

void settings_tree_input(SettingsTree* tree, int button, int pressed, int repeat) {
    settings_tree_navigate(tree, button, pressed, repeat);
}
