// SIGPIPE, which a write to a pipe that nobody reads any more (a pager
// quit early, `| head`, a wrapper that died) meets: its default action ends
// the process at once, with no report, the run log's last lines unwritten
// and a group's scratch copies left behind.
#pragma once

namespace sbspacer {

// From now on such a write fails with EPIPE instead, a failure of the step
// that wrote like any other. A handler, not SIG_IGN: a program started
// afterwards gets SIGPIPE at its default action again.
void survive_broken_pipes();

}  // namespace sbspacer
