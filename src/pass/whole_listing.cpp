#include "pass/whole_listing.h"

#include <string>
#include <utility>

#include "failure/failure.h"
#include "pass/closing_lines.h"
#include "pass/listing_reader.h"
#include "platform/names/dos_name_rules.h"

namespace sbspacer {
namespace {

[[noreturn]] void throw_incomplete(std::string why) {
  throw_failure(FailureKind::kIncompleteListing, FailureSite::kWriteListing, std::move(why));
}

}  // namespace

void check_listing_is_whole(Directory& directory, const CommandEnd& interpreter_end,
                            std::string_view dos_name) {
  // A listing that is not there, or cannot be opened, fails as such first:
  // that report names the file and says why.
  ListingReader listing = open_listing(directory, dos_name);
  // The interpreter's word next: what it left may look whole and not be.
  if (interpreter_end.signal != 0) {
    throw_incomplete("the interpreter was ended by signal " +
                     std::to_string(interpreter_end.signal));
  }
  if (interpreter_end.exit_status != 0) {
    throw_incomplete("the interpreter ended with status " +
                     std::to_string(interpreter_end.exit_status));
  }
  ListingShape shape;
  while (!listing_at_end(listing)) take_listing_line(shape, read_listing_line(listing));
  close_listing(listing);
  const std::string name = ascii_upper(std::string(dos_name));
  if (!has_closing_lines(shape)) throw_incomplete(name + " has no closing lines");
  // A file line in a layout the pass does not read would be a message
  // passed over, and a listing of those alone an area with none.
  if (!lists_every_file_counted(shape)) {
    throw_incomplete(name + " lists " + std::to_string(shape.file_lines) + " of the " +
                     std::to_string(shape.files_counted) + " files it counts");
  }
}

}  // namespace sbspacer
