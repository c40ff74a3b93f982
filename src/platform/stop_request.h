// A request to stop from outside (Ctrl-C, a hang-up, systemd stopping the
// service), taken at the next point where stopping leaves nothing half done.
#pragma once

namespace sbspacer {

// From now on SIGINT, SIGTERM and SIGHUP only note the request. A program
// started afterwards gets them at their default action again.
void catch_stop_requests();

// Whether one of them has arrived since.
bool stop_requested();

}  // namespace sbspacer
