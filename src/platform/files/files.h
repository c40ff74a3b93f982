// Files in the current directory, with DOS semantics: names resolved in the
// run's Directory as in dos_names.h, every failure thrown as an OsError
// (the look-up of the name included: it is part of the call it serves).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/names/directory_watch.h"
#include "platform/os_error.h"

namespace sbspacer {

// What a rename, an exchange, a move aside or a put back came to, for the
// caller to decide from (rewrite/rewrite_states.h):
//   kMade: done, each name leads where the call said;
//   kNameTaken: the target is another file, which stays as it is;
//   kNotMade: nothing moved (the source gone, or no such step here);
//   kCannotTell: the call failed in a way that does not say whether it
//   was made; the caller looks at both names before anything goes.
enum class RenameResult { kMade, kNameTaken, kNotMade, kCannotTell };

// Which file an entry or descriptor is: the same device and inode is the same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The length, owner and permission bits of a file, so a replacement can keep them.
struct FileAttributes {
  std::uint64_t length = 0;
  mode_t permissions = 0;
  uid_t owner = 0;
  gid_t group = 0;
  FileIdentity identity;
};

// An open file descriptor, closed when the handle goes. The destructor's
// close is unchecked; the step that is done with a file calls close_file.
struct OpenFile {
  int fd = -1;
  std::string name;
  FileAttributes attributes;  // as seen when it was opened or created

  OpenFile() = default;
  OpenFile(int descriptor, std::string file_name) : fd(descriptor), name(std::move(file_name)) {}
  OpenFile(OpenFile&& other) noexcept
      : fd(other.fd), name(std::move(other.name)), attributes(other.attributes) {
    other.fd = -1;
  }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
};

// Opens an existing regular file for reading. Never creates it: a missing
// file is "File not found", a directory or other non-file "Path/File access error".
OpenFile open_existing_for_reading(Directory& directory, std::string_view dos_name);

// Opens the regular file that answers to the DOS name for reading, as
// open_existing_for_reading does, but without asking for its status: its
// attributes stay unknown until learn_attributes. For a file read whole by
// read_to_end, where the read itself tells the length.
OpenFile open_existing_for_reading_only(Directory& directory, std::string_view dos_name);

// Asks for the open file's status: refuses anything but a regular file and
// fills its attributes.
void learn_attributes(OpenFile& file);

// Reads the file whole from the start: one read where it is shorter than
// the program's read buffer (64 KiB), whose short answer marks the end of
// a regular file; otherwise its attributes are learned and it is read to
// the length they give. A file above `max_length` bytes is "Illegal
// function call". The text stays in `buffer`, valid until its next
// read_to_end: most texts are only looked at, and need no copy.
struct ReadBuffer {
  // Kept by its owner from one file to the next: most messages are a few
  // KiB, and a buffer made for each would cost more than the read.
  std::string room;
  std::string larger;  // the last text that did not fit the room
};
std::string_view read_to_end(OpenFile& file, std::uint64_t max_length, ReadBuffer& buffer);

// Opens the regular file that answers to the DOS name for reading; none
// when no entry answers or the entry is no regular file.
std::optional<OpenFile> open_regular_file_if_any(Directory& directory, std::string_view dos_name);

// Opens the file for reading and writing at any position, creating it when
// it does not exist. A symbolic link there is refused, not followed, and so
// is a file with more than one link (the same report): either could lead
// to a file elsewhere.
OpenFile open_or_create_for_update(Directory& directory, std::string_view dos_name);

// Opens the file that answers to the DOS name for a command's output to
// go into, as a redirect does. The rules of open_or_create_for_update hold:
// never through a symbolic or hard link, never into anything but a regular
// file, here each refused as a directory is (EISDIR). Where no entry
// answers, a new file is created under the lower-case spelling, and a new
// one only: a file that took the free name since the look-up is another
// program's (EEXIST). A file opened to be replaced is emptied only once it
// is known to be one to write; `append` writes at its end instead.
OpenFile open_for_output(Directory& directory, std::string_view dos_name, bool append);

// Creates a new file for reading and writing, replacing the directory
// entry of that name: an old file or symbolic link is removed first, never
// written through; a directory of that name is refused.
OpenFile create_replacing(Directory& directory, std::string_view dos_name);

// Takes the exclusive lock that marks the file as in use by this run; the
// kernel drops it when the file is closed or the process dies. Held by
// another process: "Permission denied". A file system that cannot lock at
// all leaves the file unlocked.
void lock_for_this_run(const OpenFile& file);

// Gives the file these permission bits and, where the process may, this owner.
// Where the file system has no owners or modes (it answers ENOSYS or
// EOPNOTSUPP) they are left as they come; any other error is a failure.
void copy_attributes(const OpenFile& file, const FileAttributes& attributes);

// Reads exactly `length` bytes from the start; a file that turns out
// shorter or longer than that is a device failure, never a short text.
std::string read_whole(const OpenFile& file, std::uint64_t length);

// Reads the file whole as it is now, however it changed since it was
// opened; a file above `max_length` bytes is "Illegal function call".
std::string read_whole_again(const OpenFile& file, std::uint64_t max_length);

// Reads up to `capacity` bytes from the current position; 0 at the end.
std::size_t read_some(const OpenFile& file, char* buffer, std::size_t capacity);

// Reads up to `capacity` bytes at `offset` without moving the position.
std::size_t read_at(const OpenFile& file, char* buffer, std::size_t capacity, std::uint64_t offset);

void write_all(const OpenFile& file, std::string_view bytes);
void write_all_at(const OpenFile& file, std::string_view bytes, std::uint64_t offset);

// Forces the file's bytes to stable storage.
void sync_file(const OpenFile& file);

// Starts writing the file's bytes out without waiting, so that a later
// sync of it finds the work done or under way.
void start_write_back(const OpenFile& file);

// Forces the bytes of all these files to stable storage; one failing is a failure of all.
void sync_files(std::span<const OpenFile* const> files);

// Forces the current directory's entries (names made, removed, renamed) to stable storage.
void sync_current_directory();

// Closes and checks the close: a late write error surfaces here.
void close_file(OpenFile& file);

// Deletes an existing file. A file without write permission counts as
// read-only and is refused, as DOS refuses to delete it.
void delete_file(Directory& directory, std::string_view dos_name);

// Deletes the file that answers to the DOS name only when it is this open
// file; returns false, deleting nothing, when the name now leads to another
// file or to none. Refused like delete_file otherwise.
bool delete_if_same_file(Directory& directory, std::string_view dos_name, const OpenFile& file);

// The bytes that mark a placeholder as the run's own: a file that holds
// exactly these under a message's name holds the name for a rename and
// never held a message (no stored message is this short). A run that finds
// one left by a run killed there removes it.
inline constexpr std::string_view kPlaceholderBytes = "SBSPACER: name held for a rename\r\n";

// Renames the entry `from` to `to` without ever replacing an entry named
// `to`: the kernel refuses a taken name atomically where the file system
// supports it; elsewhere `to` is taken first by a step that cannot replace
// either (a hard link, then the old name removed; without hard links a
// placeholder created exclusively and marked with kPlaceholderBytes, which
// the rename replaces only while it holds exactly those). kNameTaken when
// `to` is taken, a placeholder another program wrote into included (its
// bytes stay); kNotMade when `from` is gone or the system refused; never
// two names for one file, nor the placeholder under `to`, but with
// kCannotTell. errno tells why whenever it is not kMade.
RenameResult rename_without_replacing(Directory& directory, const std::string& from,
                                      const std::string& to);

// Gives the entry its lower-case spelling, as this program and the tossers
// name the files they create, for a tosser that looks only for such names:
// by rename_without_replacing, which never leaves the name free nor
// replaces a file; where that is not made the entry keeps its spelling,
// its DOS name all the same.
void give_lower_case_spelling(Directory& directory, const std::string& entry);

// A file moved from its name to a name of the run's own, so that it can be
// checked, then deleted or given its name back, with nobody else's file
// ever under either name by mistake.
struct AsideEntry {
  std::string original;  // the entry's name before the move
  std::string aside;     // its name now
};

struct AsideMove {
  RenameResult result = RenameResult::kNotMade;
  AsideEntry entry;  // the names, but with kNotMade
  int error = 0;     // errno of the call that failed, with kCannotTell
};

// Moves the file that answers to `dos_name` to `aside_dos_name`, and keeps
// it there only when it is this open file, told by its identity or, on a
// file system whose inode numbers change with the name, by holding exactly
// `text` (its bytes as read): then kMade, and the name it had is free.
// kNotMade when the name leads to another file or to none, nothing moved
// (another file that the move took goes back under its name at once);
// kNameTaken when an entry is already under the aside name; kCannotTell
// when the file may be aside and the look there failed, or another file
// taken could not go back: `entry` names both for the caller to look. A
// file without write permission counts as read-only and is refused, as DOS
// refuses to delete it, thrown as an OsError (so is a refusal of the move).
AsideMove move_aside_if_same_file(Directory& directory, std::string_view dos_name,
                                  std::string_view aside_dos_name, const OpenFile& file,
                                  std::string_view text);

// Gives a file moved aside its name back, never over another file and
// never beside another spelling of it: kNameTaken when the name was taken
// meanwhile, the file staying aside; the rest as rename_without_replacing.
RenameResult put_back(Directory& directory, const AsideEntry& entry);

// put_back, any outcome but kMade thrown: "File already exists" naming
// the aside entry, which holds the file, when the name was taken; the
// system's error otherwise.
void put_back_or_throw(Directory& directory, const AsideEntry& entry);

// The exact name of the entry that answers to the DOS name when it is this
// open file, refused as delete_file refuses a read-only file; none when the
// name leads to another file or to none.
std::optional<std::string> deletable_entry_of(Directory& directory, std::string_view dos_name,
                                              const OpenFile& file);

// Deletes a file moved aside, when the aside name still leads to this open
// file or to one holding exactly `text` (it was checked deletable before
// its move); false, deleting nothing, when it leads to another file or to
// none.
bool delete_moved_aside(Directory& directory, const AsideEntry& entry, const OpenFile& file,
                        std::string_view text);

// Swaps two entries in one step, each name then leading to the other's
// file. kNotMade, nothing done, where the file system has no such step
// (FUSE, NFS, SMB: exchange_is_missing(errno)) or a name is gone.
RenameResult exchange_entries(Directory& directory, const std::string& first,
                              const std::string& second);

// Whether a failed exchange's errno says that the file system has no such step.
bool exchange_is_missing(int error);

// Whether the file holds exactly these bytes now, read through its
// descriptor (and, where that disagrees, through one opened afresh on it).
bool holds_exactly(const OpenFile& file, std::string_view bytes);

// What the entry that answers to a DOS name is, told against an open file.
enum class NameLeadsTo { kNothing, kThisFile, kOtherFile };
NameLeadsTo what_name_leads_to(Directory& directory, std::string_view dos_name,
                               const OpenFile& file);

// Whether the entry that answers to this DOS name is this very open file.
bool is_same_file(Directory& directory, std::string_view dos_name, const OpenFile& file);

// What the name leads to, and the entry's own name (the lower-case
// spelling when there is none). kThisFile is this very open file or, on a
// file system whose inode numbers change with the name (FUSE without
// use_ino), an entry that holds exactly `bytes`, which are not empty: what
// the run wrote or read, so that nothing is lost by taking one for the other.
struct NameLook {
  NameLeadsTo leads_to;
  std::string entry;
};
NameLook look_for_file_holding(Directory& directory, std::string_view dos_name,
                               const OpenFile& file, std::string_view bytes);

}  // namespace sbspacer
