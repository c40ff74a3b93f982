// The current directory as the run knows it: its index, kept by the run's
// own changes and, once the run acts, true whoever changes the directory;
// and whether its file system folds letter case. The run owns it and hands
// it to every look-up, the interpreter's in this process too.
//
// Until the run first acts the index is the directory as read once, kept
// by the run's own changes. From then on an inotify watch on "." is added,
// the directory read again, and the events queued since are applied before
// every look-up: the kernel queues
// an event before the call that changed the directory returns, so a change
// completed before a look-up is seen, whether this process, a started
// interpreter or a tosser made it. Replayed in order, the events leave the
// index right whatever the read raced with; an overflowed queue means
// reading the directory again, and a queue that keeps overflowing means
// going on without the index. The queue tells by a signal (SIGIO, taken
// over while a watch lives) that it holds events, so a look-up while
// nothing changed costs no system call.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/names/directory_index.h"

namespace sbspacer {

struct WatchedDirectory;

struct Directory {
  // The index and its watch; none where no watch could be trusted, and
  // none once the watch has ended: look-ups then ask the file system.
  std::unique_ptr<WatchedDirectory> watched;
  // The file system has answered every spelling of a name with one entry
  // (FAT, an SMB share): it folds letter case itself, for good.
  bool folds_case = false;

  Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&&) = delete;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();
};

// Reads the current directory into the index, with no watch yet: until
// watch_indexed_directory, the index
// knows the directory as read and as this process changed it (note_entry_*),
// not what another program changed since. That is enough while the run
// only reads messages, and costs no inotify descriptor, whose close can
// make the kernel wait for tens of milliseconds. Where no watch could be
// trusted (a network or FUSE file system, whose other clients' changes it
// would not report) there is no index and look-ups ask the file system
// each time. A directory that cannot be read is an OsError.
Directory index_current_directory();

// Sets the watch up for the index and reads the directory again after it:
// from here on the index follows every change, whoever made it. Called
// before the run first changes the directory for a message; does nothing
// once called, or with no index. Where no watch can be
// had (no inotify, no watch left) the index is given up. True when it was
// set up (or given up) just now: what was looked up before may be out of date.
bool watch_indexed_directory(Directory& directory);

// Both at once: the index watched from its first read.
Directory watch_current_directory();

// Another process started by this one (an outside interpreter) may have
// changed the directory: an index that no watch keeps is read again.
void directory_changed_elsewhere(Directory& directory);

// This process made, removed or renamed the entry: the index learns it at
// once, and what it is. (A watch reports it too; its event is then applied
// on top, as every event is.)
void note_entry_made(Directory& directory, std::string_view name, EntryType type);
void note_entry_removed(Directory& directory, std::string_view name);
void note_entry_renamed(Directory& directory, std::string_view from, std::string_view to);
// Both entries swapped by one exchange: both names stand.
void note_entries_exchanged(Directory& directory, std::string_view first, std::string_view second);

// Whether a rename that another process was asked to make (an
// interpreter's REN) moved the very entry that was there, which neither
// that process's word nor the names left behind tell once a third program
// has moved or removed the entry since. note_first_change(name) starts
// looking after the entry `name`, forgetting the one looked after before;
// first_change_was_rename_to says whether its first change since was its
// rename to `to` (letter case ignored), or none where the watch cannot
// tell: no watch, or events lost meanwhile.
void note_first_change(Directory& directory, std::string_view name);
std::optional<bool> first_change_was_rename_to(Directory& directory, std::string_view to);

// The index with every change queued so far applied, or nullptr when there
// is none (or its watch has ended: the directory went away).
DirectoryIndex* current_directory_index(Directory& directory);

}  // namespace sbspacer
