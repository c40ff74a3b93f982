// What a directory entry is, as a look-up or a directory read reports it.
#pragma once

namespace sbspacer {

// kNone: no such entry, or (in the index, from a directory read) not yet known.
enum class EntryType { kNone, kRegular, kDirectory, kSymlink, kOther };

}  // namespace sbspacer
