// What a directory entry is, as a look-up or a directory read reports it.
#pragma once

namespace sbspacer {

// kNone: no such entry. kUnknown: an entry is there, but what it is has not
// been told yet (a directory read that does not say, an event of another
// program's): the next look-up asks the file system.
enum class EntryType { kNone, kUnknown, kRegular, kDirectory, kSymlink, kOther };

}  // namespace sbspacer
