#include "state/netplay/session_flags.h"

#include "state/netplay/netplay_library.h"
#include "state/netplay/selfcheck.h"
#include "state/plan/session_plan.h"

void state_register_session_flags() {
    netplay_register_session_flags();
    selfcheck_register_session_flags();
    disc_plan_register_session_flag();
}
