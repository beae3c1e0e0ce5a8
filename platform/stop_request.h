// A request from outside the program to end the run: Ctrl+C at its terminal, or the system
// asking it to terminate (a service manager, the session ending).
//
// The handler only records which request came; the frame path asks `stop_request` once per
// vblank and ends the run through the normal shutdown, so the display, the GE worker and the
// report lines all finish as after any other stop. A second request before the run has ended
// ends the process at once, as it would without the handler, so a program that no longer
// reaches its frame path can still be stopped.
#pragma once

namespace marlix::platform {

// Installs the handler for the process; safe to call again.
void install_stop_request_handler();

// The request's name for the stop line ("SIGINT (Ctrl+C)", "SIGTERM"), or null while none
// has come.
const char* stop_request();

} // namespace marlix::platform
