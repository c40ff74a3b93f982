// The process's index of the current directory: kept by the run's own
// changes, and, once the run acts, true whoever changes the directory.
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
#include <string_view>

#include "platform/names/directory_index.h"

namespace sbspacer {

struct WatchedDirectory;

// Keeps the index installed for as long as it lives.
struct DirectoryWatch {
  std::unique_ptr<WatchedDirectory> watched;  // none where no watch could be had

  DirectoryWatch();
  DirectoryWatch(DirectoryWatch&& other) noexcept;
  DirectoryWatch& operator=(DirectoryWatch&&) = delete;
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  ~DirectoryWatch();
};

// Reads the current directory into the index and installs it for the
// process, with no watch yet: until watch_indexed_directory, the index
// knows the directory as read and as this process changed it (note_entry_*),
// not what another program changed since. That is enough while the run
// only reads messages, and costs no inotify descriptor, whose close can
// make the kernel wait for tens of milliseconds. Where no watch could be
// trusted (a network or FUSE file system, whose other clients' changes it
// would not report) nothing is installed and look-ups ask the file system
// each time. A directory that cannot be read is an OsError.
DirectoryWatch index_current_directory();

// Sets the watch up for the installed index and reads the directory again
// after it: from here on the index follows every change, whoever made it.
// Called before the run first changes the directory for a message; does
// nothing once called, or with no index installed. Where no watch can be
// had (no inotify, no watch left) the index is given up. True when it was
// set up (or given up) just now: what was looked up before may be out of date.
bool watch_indexed_directory();

// Both at once: the index watched from its first read.
DirectoryWatch watch_current_directory();

// Another process started by this one (an outside interpreter) may have
// changed the directory: an index that no watch keeps is read again.
void directory_changed_elsewhere();

// This process made, removed or renamed the entry: the index learns it at
// once, and what it is. (A watch reports it too; its event is then applied
// on top, as every event is.)
void note_entry_made(std::string_view name, EntryType type);
void note_entry_removed(std::string_view name);
void note_entry_renamed(std::string_view from, std::string_view to);

// The installed index with every change queued so far applied, or nullptr
// when none is installed (or its watch has ended: the directory went away).
DirectoryIndex* current_directory_index();

}  // namespace sbspacer
