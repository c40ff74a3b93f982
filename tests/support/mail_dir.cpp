/*
 * Prepares what whole-program tests run against: expected screen and log text, scripts that take
 * the interpreter's place, and file systems mounted for a test. Expected log blocks carry the same
 * fixed words that normalizing puts in place of dates and times. The mount types try to mount in
 * their constructors, record whether that worked, and detach in their destructors only what they
 * mounted.
 */
#include "support/mail_dir.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "support/programs.h"
#include "support/test_support.h"

namespace sbspacer::testing {

std::string opening_screen() {
  return "\r\n" + kBanner + "\r\n" + kCredit + "\r\n\r\n";
}

std::string normalized(const std::string& text) {
  static const std::regex kHeader("on [0-9]{2}-[0-9]{2}-[0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}");
  // Either a blank or a minus may stand before the digits: "took 3 seconds" and "took-3 seconds"
  // both become "took N seconds".
  static const std::regex kElapsed("took[ -][0-9]+ seconds");
  return std::regex_replace(std::regex_replace(text, kHeader, "on DATE at TIME"), kElapsed,
                            "took N seconds");
}

std::string log_block(const std::vector<std::string>& lines) {
  std::string block = "* Running SBSPACER (Version 1-4-89) on DATE at TIME *\r\n";
  block += "  Looking for *.MSG files...\r\n";
  for (const std::string& line : lines) block += line + "\r\n";
  block += "  Program took N seconds.\r\n \r\n";
  return block;
}

std::string stand_in_interpreter(const TempDir& tools, const std::string& body) {
  // Counts over the whole process, so a second script in the same directory gets a new name and
  // does not overwrite the first.
  static int count = 0;
  std::string path = tools.file("interpreter" + std::to_string(++count) + ".sh");
  write_file(path, "#!/bin/sh\nREAL='" + interpreter_program() + "'\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return "COMSPEC=" + path;
}

std::string listing_interpreter(const TempDir& tools, const std::string& listing) {
  static int count = 0;
  // The listing goes through a file rather than the script's text, so quotes or dollar signs in it
  // reach temp untouched by the shell.
  std::string listing_path = tools.file("listing" + std::to_string(++count));
  write_file(listing_path, listing);
  return stand_in_interpreter(tools, "case \"$2\" in\n  dir*) cat '" + listing_path +
                                         "' > temp ;;\n  *) exec \"$REAL\" \"$@\" ;;\nesac");
}

std::string dos_listing(const std::vector<std::string>& base_names) {
  std::string listing = "\r\n Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n";
  for (const std::string& name : base_names) {
    // The extension starts in the tenth column: "12" gets seven blanks. A name may have at most
    // nine characters, since the subtraction is unsigned and would wrap.
    listing += name + std::string(9 - name.size(), ' ') + "MSG       845  12-23-26   1:47a\r\n";
  }
  listing += "        " + std::to_string(base_names.size()) + " file(s)       845 bytes\r\n";
  listing += "                 123456 bytes free\r\n";
  return listing;
}

bool running_as_root() {
  return geteuid() == 0;
}

ProcessResult run_sbspacer_unprivileged(const std::string& directory,
                                        const std::vector<std::string>& extra_environment) {
  if (!running_as_root()) return run_sbspacer(directory, extra_environment);
  // The mail belongs to the user who runs the program, as on a real system.
  for (const std::string& name : directory_names(directory)) {
    // lchown changes a symbolic link itself, not its target. The directory keeps its owner, so its
    // own mode decides whether nobody can create files in it.
    if (lchown((directory + "/" + name).c_str(), 65534, 65534) != 0) return {};
  }
  RunOptions options;
  options.directory = directory;
  options.environment = extra_environment;
  return run_process(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sbspacer_program()},
      options);
}

TmpfsMount::TmpfsMount(const std::string& at, const std::string& options) : path(at) {
  mkdir(path.c_str(), 0777);
  mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  // The mounted root hides the directory made above along with its mode, so the mode is set again;
  // chmod does not apply the umask.
  if (mounted) chmod(path.c_str(), 0777);
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH takes the mount out of the tree even while a file in it is still open, where a
  // plain unmount would fail as busy.
  if (mounted) umount2(path.c_str(), MNT_DETACH);
}

FatMount::FatMount(const std::string& image, const std::string& at, const std::string& options)
    : path(at) {
  const std::string make = access("/usr/sbin/mkfs.vfat", X_OK) == 0 ? "/usr/sbin/mkfs.vfat"
                                                                    : program_on_path("mkfs.vfat");
  const std::string fusefat = program_on_path("fusefat");
  if (!running_as_root() || access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not = "needs root and /dev/fuse";
  } else if (make.empty() || fusefat.empty()) {
    why_not = "needs mkfs.vfat (dosfstools) and fusefat";
  }
  if (!why_not.empty()) return;
  write_file(image, "");
  // Grows the empty image to 8 MiB (8 << 20 = 8388608 bytes) without writing data, which gives
  // mkfs.vfat its size.
  if (truncate(image.c_str(), 8 << 20) != 0) return;
  mkdir(path.c_str(), 0777);
  // fusefat leaves its file system to a process of its own and returns.
  mounted = run_process({make, image}, {}).exit_status == 0 &&
            run_process({fusefat, "-o", options, image, path}, {}).exit_status == 0;
  if (!mounted) why_not = "fusefat could not mount " + image;
}

FatMount::~FatMount() {
  if (mounted) umount2(path.c_str(), MNT_DETACH);
}

PathHashMount::PathHashMount(const std::string& branch, const std::string& at) : path(at) {
  const std::string mergerfs = program_on_path("mergerfs");
  if (!running_as_root() || access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not = "needs root and /dev/fuse";
  } else if (mergerfs.empty()) {
    why_not = "needs mergerfs";
  }
  if (!why_not.empty()) return;
  mkdir(branch.c_str(), 0777);
  mkdir(path.c_str(), 0777);
  // mergerfs leaves its file system to a process of its own and returns.
  mounted = run_process({mergerfs, "-o", "inodecalc=path-hash", branch, path}, {}).exit_status == 0;
  if (!mounted) why_not = "mergerfs could not mount " + branch;
}

PathHashMount::~PathHashMount() {
  // Only the view goes away; the files themselves live in the branch directory and stay there.
  if (mounted) umount2(path.c_str(), MNT_DETACH);
}

void set_old_mtime(const std::string& path) {
  timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Reads a link's own time, as set_old_mtime sets it. One second and 5 ns give 1000000005; a path
// that does not exist gives 0, as the struct starts zeroed.
long long mtime_ns(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
}

}  // namespace sbspacer::testing
