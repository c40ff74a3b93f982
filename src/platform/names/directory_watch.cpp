#include "platform/names/directory_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "platform/names/dos_name_rules.h"
#include "platform/os_error.h"
#include "platform/process/io_signal.h"

namespace sbspacer {

// The kernel's SIGIO is noted when an event is queued, and the note is
// cleared just before the queue is read empty: while it is clear the queue
// holds nothing, and a look-up costs no system call. The kernel sends the
// signal before the call that changed the directory returns, and it is
// taken on the way back from the next system call of this thread at the
// latest, so a change made by this process, or by a program it waited for,
// is always seen. A lease break notes it too, which costs one empty read.

// The first change to one entry since note_first_change(), as its event
// told it; for a rename within the directory, a moved-from event, also the
// name the moved-to event of the same cookie gave.
struct FirstChange {
  bool noting = false;
  bool lost = false;  // events were dropped meanwhile
  std::string name;   // the entry looked after
  bool seen = false;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  bool arrived = false;
  std::string moved_to;
};

struct WatchedDirectory {
  int fd = -1;
  // Until the run first acts, the index is only read once and kept by the
  // run's own changes; from then on the watch keeps it true.
  bool unwatched = false;
  bool watching = false;   // false once the kernel has ended the watch
  bool signalled = false;  // the queue announces its events by SIGIO
  int overflows = 0;       // of the queue, in this run
  DirectoryIndex index;
  // Names this process made while watching, in order, with what they are:
  // their events, when they come, leave what is known of them.
  std::deque<std::pair<std::string, EntryType>> made_here;
  FirstChange first_change;

  WatchedDirectory() = default;
  WatchedDirectory(const WatchedDirectory&) = delete;
  WatchedDirectory& operator=(const WatchedDirectory&) = delete;
  ~WatchedDirectory() { stop_watching(); }

  // Ends the watch for good: no more events, no more signals.
  void stop_watching() {
    unwatched = false;
    watching = false;
    if (fd >= 0) close(fd);
    fd = -1;
    // The handler stays: lease breaks come by the same signal.
    signalled = false;
    made_here.clear();
  }
};

namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// Each overflow means a read of the whole directory. A queue that overflows
// this often in one run (a small queue beside a program churning a big
// directory) could keep the run reading the directory again and again and
// never get to a message: the look-ups then go without the index.
constexpr int kMaxOverflows = 3;

// An event with the longest name a directory entry can have, as the
// kernel pads it.
// Names made here whose events have not been read yet: a rewrite makes
// three, and a group of them is read before it is done.
constexpr std::size_t kMaxNamesAwaited = 1024;
// How far ahead an event's name is looked for among them.
constexpr std::size_t kNamesLookedAhead = 8;

constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;

// File systems where inotify reports only this machine's own changes.
bool others_change_it_unseen(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:      // NFS
    case 0x517b:      // SMB
    case 0xff534d42:  // CIFS
    case 0xfe534d42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x73757245:  // Coda
    case 0x5346414f:  // AFS
    case 0x01021997:  // 9P
    case 0x00c36400:  // Ceph
      return true;
    default:
      return false;
  }
}

bool watch_is_trustworthy() {
  struct statfs info {};
  return statfs(".", &info) == 0 && !others_change_it_unseen(static_cast<long>(info.f_type));
}

// Has the kernel send SIGIO to this thread whenever it queues an event.
// Where that cannot be had, the queue is read before every look-up.
void announce_events_by_signal(WatchedDirectory& watched) {
  catch_io_signal();
  const f_owner_ex owner{F_OWNER_TID, gettid()};
  const int flags = fcntl(watched.fd, F_GETFL);
  watched.signalled = fcntl(watched.fd, F_SETOWN_EX, &owner) == 0 && flags >= 0 &&
                      fcntl(watched.fd, F_SETFL, flags | O_ASYNC) == 0;
  // What was queued before the signal was asked for is read at the first look-up.
  mark_io_signal_pending();
}

void note_event(FirstChange& change, std::uint32_t mask, std::uint32_t cookie,
                std::string_view name) {
  if (!change.noting || change.lost) return;
  if (mask & IN_Q_OVERFLOW) {
    change.lost = true;
  } else if (!change.seen) {
    if (!equal_ignoring_ascii_case(name, change.name)) return;
    change.seen = true;
    change.mask = mask;
    change.cookie = cookie;
  } else if ((change.mask & IN_MOVED_FROM) && !change.arrived && (mask & IN_MOVED_TO) &&
             cookie == change.cookie) {
    change.arrived = true;
    change.moved_to = name;
  }
}

void apply(WatchedDirectory& watched, std::uint32_t mask, std::uint32_t cookie,
           std::string_view name) {
  note_event(watched.first_change, mask, cookie, name);
  if (mask & IN_Q_OVERFLOW) {
    if (++watched.overflows >= kMaxOverflows) {
      watched.stop_watching();
      return;
    }
    // Events were dropped: only a fresh read knows the directory now. The
    // events queued after it are replayed on top, which is harmless.
    watched.made_here.clear();
    index_clear(watched.index);
    read_current_directory_into(watched.index);
  } else if (mask & IN_IGNORED) {
    watched.stop_watching();  // the directory was removed or its file system unmounted
  } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
    // Only a directory is told apart; anything else is looked at when
    // asked for, but for what this process made itself.
    EntryType type = (mask & IN_ISDIR) ? EntryType::kDirectory : EntryType::kUnknown;
    // Among the next few names made here: one noted without an event of its
    // own (a file that was there after all) is passed over.
    auto& made = watched.made_here;
    const auto end = made.begin() + static_cast<std::ptrdiff_t>(
                                        std::min<std::size_t>(made.size(), kNamesLookedAhead));
    if (auto it =
            std::find_if(made.begin(), end, [&](const auto& entry) { return entry.first == name; });
        it != end) {
      // A directory is what the event says; the rest is what was made here.
      if ((it->second == EntryType::kDirectory) == ((mask & IN_ISDIR) != 0)) type = it->second;
      made.erase(made.begin(), it + 1);
    }
    index_insert(watched.index, name, type);
  } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
    index_erase(watched.index, name);
  }
}

void apply_queued_events(WatchedDirectory& watched) {
  // The kernel pads each event so that the next one starts aligned.
  alignas(inotify_event) char buffer[8192];
  // Cleared first: an event queued from here on notes it again.
  clear_io_signal();
  while (watched.watching) {
    ssize_t got = read(watched.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      throw_errno_error(got < 0 ? errno : EIO, OperationKind::kRead, ".");
    }
    const std::size_t length = static_cast<std::size_t>(got);
    for (std::size_t offset = 0; watched.watching && offset + sizeof(inotify_event) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      const std::size_t name_room =
          std::min<std::size_t>(event->len, length - offset - sizeof *event);
      apply(watched, event->mask, event->cookie,
            std::string_view(event->name, strnlen(event->name, name_room)));
      offset += sizeof *event + event->len;
    }
    // The kernel hands out events while the next one fits: with room left
    // for the largest, the queue was empty, and asking again would only
    // answer EAGAIN. One queued since has noted the signal again.
    if (sizeof buffer - length >= kLargestEvent) return;
  }
}

// Sets the watch up and reads the directory after it, so that a change the
// read may miss is in the queue. Where no watch can be had the index is
// given up: look-ups ask the file system from then on.
void start_watching(WatchedDirectory& watched) {
  watched.unwatched = false;
  watched.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watched.fd < 0 || inotify_add_watch(watched.fd, ".", kEvents) < 0) {
    watched.stop_watching();
    return;
  }
  watched.watching = true;
  announce_events_by_signal(watched);
  index_clear(watched.index);
  try {
    read_current_directory_into(watched.index);
  } catch (...) {
    watched.stop_watching();
    throw;
  }
}

}  // namespace

Directory::Directory() = default;
Directory::Directory(Directory&& other) noexcept = default;
Directory::~Directory() = default;

Directory index_current_directory() {
  Directory directory;
  if (!watch_is_trustworthy()) return directory;
  auto watched = std::make_unique<WatchedDirectory>();
  read_current_directory_into(watched->index);
  watched->unwatched = true;
  directory.watched = std::move(watched);
  return directory;
}

bool watch_indexed_directory(Directory& directory) {
  WatchedDirectory* watched = directory.watched.get();
  if (watched == nullptr || !watched->unwatched) return false;
  start_watching(*watched);
  return true;
}

Directory watch_current_directory() {
  Directory directory;
  if (!watch_is_trustworthy()) return directory;
  directory.watched = std::make_unique<WatchedDirectory>();
  start_watching(*directory.watched);
  return directory;
}

void directory_changed_elsewhere(Directory& directory) {
  WatchedDirectory* watched = directory.watched.get();
  if (watched == nullptr || !watched->unwatched) return;
  index_clear(watched->index);
  try {
    read_current_directory_into(watched->index);
  } catch (OsError& error) {
    watched->stop_watching();
    // Met after a command that did its job: the index's failure, not the command's.
    error.part = FailedPart::kIndex;
    throw;
  } catch (...) {
    watched->stop_watching();
    throw;
  }
}

namespace {

// The index the run's own changes go into: none without one, or once its watch has ended.
WatchedDirectory* kept_index(Directory& directory) {
  WatchedDirectory* watched = directory.watched.get();
  if (watched == nullptr || !(watched->unwatched || watched->watching)) return nullptr;
  return watched;
}

void note_made(WatchedDirectory& watched, std::string_view name, EntryType type) {
  index_insert(watched.index, name, type);
  if (!watched.watching) return;
  // Each has its event on the way; only an overflow, which reads the
  // directory anew, loses them.
  if (watched.made_here.size() >= kMaxNamesAwaited) watched.made_here.clear();
  watched.made_here.emplace_back(name, type);
}

}  // namespace

void note_entry_made(Directory& directory, std::string_view name, EntryType type) {
  if (WatchedDirectory* watched = kept_index(directory)) note_made(*watched, name, type);
}

void note_entry_removed(Directory& directory, std::string_view name) {
  if (WatchedDirectory* watched = kept_index(directory)) index_erase(watched->index, name);
}

void note_entry_renamed(Directory& directory, std::string_view from, std::string_view to) {
  WatchedDirectory* watched = kept_index(directory);
  if (watched == nullptr) return;
  const EntryType type = index_exact_type(watched->index, from);
  index_erase(watched->index, from);
  note_made(*watched, to, type == EntryType::kNone ? EntryType::kUnknown : type);
}

void note_entries_exchanged(Directory& directory, std::string_view first, std::string_view second) {
  WatchedDirectory* watched = kept_index(directory);
  if (watched == nullptr) return;
  const EntryType first_type = index_exact_type(watched->index, first);
  const EntryType second_type = index_exact_type(watched->index, second);
  // The kernel reports the exchange as two renames, one after the other,
  // which applied in turn would leave the second name out: the queue is
  // applied now, and both names stand, each with the other's type.
  // Where the queue cannot be read the watch is given up, and look-ups
  // ask the file system: the exchange itself stands either way.
  try {
    if (current_directory_index(directory) == nullptr) return;
  } catch (const OsError&) {
    return;
  }
  index_insert(watched->index, first,
               second_type == EntryType::kNone ? EntryType::kUnknown : second_type);
  index_insert(watched->index, second,
               first_type == EntryType::kNone ? EntryType::kUnknown : first_type);
}

DirectoryIndex* current_directory_index(Directory& directory) {
  WatchedDirectory* watched = directory.watched.get();
  if (watched == nullptr) return nullptr;
  if (watched->unwatched) return &watched->index;
  if (!watched->watching) return nullptr;
  if (watched->signalled && !io_signal_pending()) return &watched->index;
  try {
    apply_queued_events(*watched);
  } catch (...) {
    // Events may be lost and the index half read again: it is not to be
    // trusted from here on. Whoever goes on after this failure (the
    // interpreter's REN refuses and carries on) asks the file system.
    watched->stop_watching();
    throw;
  }
  return watched->watching ? &watched->index : nullptr;
}

namespace {

// A queue that cannot be read ends the watch (current_directory_index):
// then nothing is noted and nothing can be told.
bool watch_is_current(Directory& directory) {
  try {
    return current_directory_index(directory) != nullptr;
  } catch (const OsError&) {
    return false;
  }
}

}  // namespace

void note_first_change(Directory& directory, std::string_view name) {
  // What is queued so far is applied first: only later changes count.
  if (!watch_is_current(directory)) return;
  WatchedDirectory& watched = *directory.watched;
  watched.first_change = FirstChange{};
  watched.first_change.noting = true;
  watched.first_change.name = name;
}

std::optional<bool> first_change_was_rename_to(Directory& directory, std::string_view to) {
  if (!watch_is_current(directory)) return std::nullopt;
  const FirstChange& change = directory.watched->first_change;
  if (!change.noting || change.lost) return std::nullopt;
  return change.seen && (change.mask & IN_MOVED_FROM) && change.arrived &&
         equal_ignoring_ascii_case(change.moved_to, to);
}

}  // namespace sbspacer
