// The debug server as a mod feature asks for it, with the PSX_DEBUG_SERVER
// override, and the checked bulk RAM write of the debug command "write_bulk".
#pragma once

// The psx.debug-server feature's request; returns the stored value.
bool set_debug_server_requested(bool on);
// The effective wish: PSX_DEBUG_SERVER exactly "1" or "0", else the request.
bool debug_server_requested();
// Once at start-up: start or stop the server (always on 127.0.0.1) to match.
void apply_debug_server_request(int port);

// Null after writing the request's bytes into main RAM; otherwise an error
// text, and nothing was written.
const char* parse_bulk_write_request(const char* request);
