// The session's view of its committed mod plan.
#include "modhost/hooks/session_view.h"

#include <utility>

namespace {

ModSessionView view;

}  // namespace

void set_mod_session_view(ModSessionView v) { view = std::move(v); }
const ModSessionView& mod_session_view() { return view; }
void mod_session_drop_commit() { view.committed = false; }
