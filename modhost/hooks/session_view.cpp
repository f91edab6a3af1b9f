// The session's view of its committed mod plan.
#include "modhost/hooks/session_view.h"

#include <utility>

#include "modhost/hooks/guest_hooks.h"
#include "modhost/runtime/mod_runtime.h"

namespace {

ModSessionView view;

}  // namespace

// The hook tables, the audio observers and the frame callback point at the
// old view's plugin records: they go first, and arm_mod_session builds them
// again for the new view.
void set_mod_session_view(ModSessionView v) {
    reset_mod_hook_tables();
    mod_runtime_forget_plugins();
    view = std::move(v);
}
const ModSessionView& mod_session_view() { return view; }
void mod_session_drop_commit() { view.committed = false; }
