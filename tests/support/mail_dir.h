// Helpers for the tests that run the whole program on a mail directory.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace sbspacer::testing {

inline const std::string kBanner = "* This version of SBSPACER (1-4-89) is contained in SBSPAK.ARC";
inline const std::string kCredit = "* Written by the SBSPACER developers for FidoNet sysops";

// The screen's opening lines when output is not a terminal.
std::string opening_screen();

// Replaces what changes from run to run (date, time, elapsed seconds) by
// fixed words: "on DATE at TIME", "took N seconds".
std::string normalized(const std::string& text);

// One run log block as the program writes it, normalized.
std::string log_block(const std::vector<std::string>& lines_between_header_and_elapsed);

// Writes an executable /bin/sh script standing in for the command
// interpreter and returns "COMSPEC=<its path>". The script gets "/C" and the
// command line as $1 and $2; $REAL names the bundled interpreter.
std::string stand_in_interpreter(const TempDir& tools, const std::string& body);

// A stand-in whose DIR writes `listing` into temp and which hands every
// other command line to the bundled interpreter.
std::string listing_interpreter(const TempDir& tools, const std::string& listing);

// A DOS listing with these file lines between the usual header and closing lines.
std::string dos_listing(const std::vector<std::string>& base_names);

// Runs sbspacer as the unprivileged user "nobody" (directly when not root),
// so that file modes are honoured; the directory's entries are given to nobody first.
ProcessResult run_sbspacer_unprivileged(const std::string& directory,
                                        const std::vector<std::string>& extra_environment = {});

bool running_as_root();

// A small tmpfs mounted for the test's life; `mounted` is false where the
// process may not mount (the test then skips).
struct TmpfsMount {
  std::string path;
  bool mounted = false;
  TmpfsMount(const std::string& at, const std::string& options);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
};

// fusefat's options for a FAT file system whose names the kernel keeps no
// copy of: what it says is what the image holds.
inline const std::string kFatWithoutNameCache =
    "rw+,entry_timeout=0,negative_timeout=0,attr_timeout=0";

// A FAT file system, made with mkfs.vfat in an image file and mounted
// through FUSE with fusefat (`options` for its -o), for the test's life: a
// file system without owners or modes that ignores letter case. `mounted`
// is false where that cannot be done (a tool missing, no /dev/fuse, not
// root); `why_not` then says what was missing.
struct FatMount {
  std::string path;
  bool mounted = false;
  std::string why_not;
  FatMount(const std::string& image, const std::string& at, const std::string& options);
  ~FatMount();
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;
};

// A directory seen through mergerfs with inode numbers made from each
// path (inodecalc=path-hash): a file renamed, or linked and unlinked, has
// another inode number under its new name, as on a FUSE file system that
// keeps none of its own. Nor has it an exchange or RENAME_NOREPLACE: the
// run's renames go by hard links. Unmounted on destruction; `why_not`
// tells why it is not mounted.
struct PathHashMount {
  std::string path;
  bool mounted = false;
  std::string why_not;
  PathHashMount(const std::string& branch, const std::string& at);
  ~PathHashMount();
  PathHashMount(const PathHashMount&) = delete;
  PathHashMount& operator=(const PathHashMount&) = delete;
};

// Sets a file's modification time far in the past (2000-01-01, which is
// kOldMtimeNs in nanoseconds), and reads it back.
inline constexpr long long kOldMtimeNs = 946684800LL * 1'000'000'000LL;
void set_old_mtime(const std::string& path);
long long mtime_ns(const std::string& path);

}  // namespace sbspacer::testing
