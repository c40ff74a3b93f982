// The packaged logrotate example, made to rotate the logs of a scratch
// node: its paths and its user set for a temporary root.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/programs.h"
#include "support/test_support.h"

namespace sbspacer::testing {

// Where logrotate is; "" where it is not installed. Debian has it in
// /usr/sbin, which a user's PATH may not hold.
inline std::string logrotate_program() {
  return file_exists("/usr/sbin/logrotate") ? "/usr/sbin/logrotate" : program_on_path("logrotate");
}

// Writes root/logrotate.conf: the example with its areas in root/msg/ and
// this process's user and group. False when the example no longer holds
// the path and user it is written for.
inline bool write_logrotate_example_for(const TempDir& root) {
  std::string config = read_file(std::string(SBSPACER_SOURCE_DIR) + "/packaging/logrotate.conf");
  const std::string example_root = "/var/spool/ftn/msg/";
  const std::string example_user = "su fido fido";
  if (config.find(example_root) == std::string::npos) return false;
  if (config.find(example_user) == std::string::npos) return false;
  config.replace(config.find(example_root), example_root.size(), root.file("msg/"));
  config.replace(
      config.find(example_user), example_user.size(),
      std::string("su ") + getpwuid(geteuid())->pw_name + " " + getgrgid(getegid())->gr_name);
  write_file(root.file("logrotate.conf"), config);
  chmod(root.file("logrotate.conf").c_str(), 0644);
  return true;
}

}  // namespace sbspacer::testing
