// A stand-in for the command interpreter that shows how the program and
// the interpreter were set up for Ctrl-C, and can hold a rename open.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace sbspacer::testing {

// Stands in for the interpreter: notes its own and the program's ignored
// signals, and with tools/hold present keeps a REN waiting for tools/go (a
// minute at most) before the bundled interpreter runs the line.
// Meanwhile a watcher in the same process group, with Ctrl-C at its
// default action, notes a Ctrl-C; the interpreter, which must ignore it,
// goes on to the rename.
inline const std::string kWatchingInterpreter =
    "grep '^SigIgn' /proc/$$/status >> \"$TOOLS/child-signals\"\n"
    "grep '^SigIgn' /proc/$PPID/status >> \"$TOOLS/program-signals\"\n"
    "case \"$2\" in\n"
    "  REN*)\n"
    "    if [ -e \"$TOOLS/hold\" ]; then\n"
    "      env --default-signal=INT sh -c 'trap \": > \\\"$TOOLS/got-int\\\"; exit\" INT\n"
    "        : > \"$TOOLS/in-ren\"\n"
    "        n=0\n"
    "        while [ ! -e \"$TOOLS/go\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done' "
    "&\n"
    "      n=0\n"
    "      while [ ! -e \"$TOOLS/go\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done\n"
    "    fi ;;\n"
    "esac\n"
    "exec \"$REAL\" \"$@\"";

// SIGINT and SIGQUIT as ignored in a /proc status line: SigIgn bits 1 and 2.
inline int ignored_break_signals(const std::string& line) {
  unsigned long long mask = std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 16);
  return static_cast<int>((mask >> 1) & 3);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace sbspacer::testing
