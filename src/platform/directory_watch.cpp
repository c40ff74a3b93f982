#include "platform/directory_watch.h"

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/failure.h"

namespace sbspacer {

struct WatchedDirectory {
  int fd = -1;
  bool watching = false;  // false once the kernel has ended the watch
  DirectoryIndex index;

  WatchedDirectory() = default;
  WatchedDirectory(const WatchedDirectory&) = delete;
  WatchedDirectory& operator=(const WatchedDirectory&) = delete;
  ~WatchedDirectory() {
    if (fd >= 0) close(fd);
  }
};

namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

WatchedDirectory* installed = nullptr;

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

void apply(WatchedDirectory& watched, std::uint32_t mask, std::string_view name) {
  if (mask & IN_Q_OVERFLOW) {
    // Events were dropped: only a fresh read knows the directory now. The
    // events queued after it are replayed on top, which is harmless.
    index_clear(watched.index);
    read_current_directory_into(watched.index);
  } else if (mask & IN_IGNORED) {
    watched.watching = false;  // the directory was removed or its file system unmounted
  } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
    // Only a directory is told apart; anything else is looked at when asked for.
    index_insert(watched.index, name, (mask & IN_ISDIR) ? EntryType::kDirectory : EntryType::kNone);
  } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
    index_erase(watched.index, name);
  }
}

void apply_queued_events(WatchedDirectory& watched) {
  // The kernel pads each event so that the next one starts aligned.
  alignas(inotify_event) char buffer[8192];
  while (watched.watching) {
    ssize_t got = read(watched.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      throw_errno_failure(got < 0 ? errno : EIO, OperationKind::kRead, FailureSite::kLookUpName,
                          ".");
    }
    const std::size_t length = static_cast<std::size_t>(got);
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      const std::size_t name_room =
          std::min<std::size_t>(event->len, length - offset - sizeof *event);
      apply(watched, event->mask, std::string_view(event->name, strnlen(event->name, name_room)));
      offset += sizeof *event + event->len;
    }
  }
}

}  // namespace

DirectoryWatch::DirectoryWatch() = default;
DirectoryWatch::DirectoryWatch(DirectoryWatch&& other) noexcept = default;

DirectoryWatch::~DirectoryWatch() {
  if (watched && installed == watched.get()) installed = nullptr;
}

DirectoryWatch watch_current_directory() {
  DirectoryWatch watch;
  if (!watch_is_trustworthy()) return watch;
  auto watched = std::make_unique<WatchedDirectory>();
  watched->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watched->fd < 0) return watch;
  // Before the read: a change the read may miss is then in the queue.
  if (inotify_add_watch(watched->fd, ".", kEvents) < 0) return watch;
  watched->watching = true;
  read_current_directory_into(watched->index);
  watch.watched = std::move(watched);
  installed = watch.watched.get();
  return watch;
}

DirectoryIndex* current_directory_index() {
  if (installed == nullptr) return nullptr;
  try {
    apply_queued_events(*installed);
  } catch (...) {
    // Events may be lost and the index half read again: it is not to be
    // trusted from here on. Whoever goes on after this failure (the
    // interpreter's REN refuses and carries on) asks the file system.
    installed->watching = false;
    throw;
  }
  return installed->watching ? &installed->index : nullptr;
}

}  // namespace sbspacer
