// Least behaviour of the session plan for the host session, until the mod
// plan work lands: no mod selection exists, so mods never take part and the
// offline plan is empty; the netplay content checks, which only a title
// profile or a mod selection would reach, refuse (content that cannot be
// checked is never played over the network).
#include <string>

#include "host/neighbours.h"

namespace {
bool refuse(std::string& error) {
    error = "this build cannot check netplay content plans";
    return false;
}
}  // namespace

bool netplay_content_plan_requested() { return false; }
bool check_title_netplay_plan(const std::string&, std::string& error) { return refuse(error); }
bool check_netplay_mod_plan(const std::string&, std::string& error) { return refuse(error); }
bool lan_mods_fingerprint(const std::string&, std::string& error) { return refuse(error); }
bool session_plan_apply(const std::string&, std::string&) { return true; }
