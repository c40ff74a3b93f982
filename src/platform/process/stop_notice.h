// A request to stop from outside (Ctrl-C, a hang-up, systemd stopping the
// service) for a program that runs others in turn: only noticed, and taken
// between two of them. (sbspacer's own safe points are in stop_requests.h.)
#pragma once

namespace sbspacer {

// From now on SIGINT, SIGTERM and SIGHUP only note the request. A program
// started afterwards gets them at their default action again.
void notice_stop_requests();

// Whether one of them has arrived since.
bool stop_noticed();

}  // namespace sbspacer
