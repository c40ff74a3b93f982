// DOS file names on a case-sensitive file system.
//
// A name the program uses stands for the directory entry of that name with
// ASCII letter case ignored. Two or more such entries (twins, which DOS
// cannot hold) answer to no name: the look-up fails with "File already
// exists" naming them all, so that no step picks one and replaces, deletes
// or renames it. A file created where no such entry exists is named in
// lower case, as FidoNet software on this platform names its *.msg files.
//
// A look-up finds the entries that answer to a name in the first of four
// ways that applies:
//
//   way               used when                           costs
//   the index         the directory has one               no system call while nothing
//                     (directory_watch.h: the run's,      changed, else one read of the
//                     watched once it acts) and the       event queue; a stat the first
//                     name has at most 12 bytes           time an entry's type is needed
//   a case-folding    no index, and the file system has   one stat, of the lower-case
//   file system       answered every spelling of a name   spelling
//                     with one entry (FAT, an SMB
//                     share): from then on, for good
//   every spelling    no index, at most 5 letters         a stat per spelling, 2^letters
//                                                         (32 at most); an absent one
//                                                         makes the file system search
//   a directory read  no index and more letters; or two   one read of the whole directory,
//                     spellings answered, to tell twins   which may hold a hundred
//                     from a case-folding file system     thousand entries
//
// Before the run acts, the index is the directory as read at its start and
// as the run itself changed it: a message that is only read is found there.
// There is no index in the interpreter started under COMSPEC, on a network
// or FUSE file system (inotify would miss its other clients' changes),
// where no inotify watch can be had, and once the watch has ended (the
// directory went away, its event queue kept overflowing).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/names/directory_watch.h"
#include "platform/names/dos_name_rules.h"  // the rules a name is resolved by
#include "platform/names/entry_type.h"
#include "platform/os_error.h"

namespace sbspacer {

struct ResolvedName {
  std::string name;  // the existing entry, or the lower-case spelling to create
  EntryType type;    // kNone when no entry matches
};

// Resolves a DOS name in the current directory. Never follows a symbolic
// link. Throws an OsError of part kTwins, naming them all, when twins
// answer to it; any other failure of the look-up (a stat, a read of the
// directory) is the call's and names `dos_name`.
ResolvedName resolve_dos_name(Directory& directory, std::string_view dos_name);

// The real names of the entries that are 8.3 names with this extension,
// letter case ignored ("$$$"; "" for none), in byte order. A failure to
// read the directory is thrown as the call's, naming ".".
std::vector<std::string> entries_with_dos_extension(Directory& directory,
                                                    std::string_view extension);

}  // namespace sbspacer
