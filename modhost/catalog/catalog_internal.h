// What the catalog's entries share: the copying rule of their text fields
// and the session they work on.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "mods/startup/session.h"

namespace catalog_detail {

// At most width - 1 bytes of the text and a NUL; longer texts are cut at a
// byte boundary.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

inline KestrelixV4::SessionPlan& session() { return KestrelixV4::init_mod_session_state(); }

// The end of every edit: state.toml written, the pending plan resolved
// again (an empty plan until a content check named the disc), the error
// cleared. False with the write error in the last error text.
bool commit_edit(KestrelixV4::SessionPlan& s, std::string& error);
bool fail(std::string error);
// The same as an entry's result: 0.
inline int refuse(std::string error) {
    fail(std::move(error));
    return 0;
}

}  // namespace catalog_detail
