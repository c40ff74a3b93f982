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

// Renames the entry `from` to `to` without ever replacing an entry named
// `to`: the kernel refuses a taken name atomically where the file system
// supports it; elsewhere `to` is taken first by a step that cannot replace
// either (a hard link, then the old name removed; without hard links an
// empty placeholder created exclusively, which the rename replaces). False
// when `to` is taken or `from` is gone; errno tells which.
bool rename_without_replacing(Directory& directory, const std::string& from, const std::string& to);

// A file moved from its name to a name of the run's own, so that it can be
// checked, then deleted or given its name back, with nobody else's file
// ever under either name by mistake.
struct AsideEntry {
  std::string original;  // the entry's name before the move
  std::string aside;     // its name now
};

// Moves the file that answers to `dos_name` to `aside_dos_name`, and keeps
// it there only when it is this open file: then it is returned, and the
// name it had is free. Another file that the move took goes back under its
// name at once, and none is returned (as when the name leads to no file).
// A file without write permission counts as read-only and is refused, as
// DOS refuses to delete it; an entry already under the aside name is
// "File already exists", the move not made.
std::optional<AsideEntry> move_aside_if_same_file(Directory& directory, std::string_view dos_name,
                                                  std::string_view aside_dos_name,
                                                  const OpenFile& file);

// Gives a file moved aside its name back, never over another file and
// never beside another spelling of it: when the name was taken meanwhile
// the file stays aside, and "File already exists" names the aside entry
// that holds it.
void put_back(Directory& directory, const AsideEntry& entry);

// Deletes a file moved aside, when the aside name still leads to this open
// file (it was checked deletable before its move); false, deleting
// nothing, when it leads to another file or to none.
bool delete_moved_aside(Directory& directory, const AsideEntry& entry, const OpenFile& file);

// Swaps two entries in one step, each name then leading to the other's
// file; false, nothing done, where the file system has no such step (FUSE,
// NFS, SMB).
bool exchange_entries(const std::string& first, const std::string& second);

// Whether the file holds exactly these bytes now, read through its
// descriptor (and, where that disagrees, through one opened afresh on it).
bool holds_exactly(const OpenFile& file, std::string_view bytes);

// Whether the entry that answers to this DOS name is this very open file.
bool is_same_file(Directory& directory, std::string_view dos_name, const OpenFile& file);

}  // namespace sbspacer
