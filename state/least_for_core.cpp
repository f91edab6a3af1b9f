// Least behaviour of the rollback self-check for the core, until netplay
// lands: it never runs.
bool selfcheck_active() { return false; }
