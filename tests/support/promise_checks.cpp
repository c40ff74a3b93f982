/*
 * Judges what a run left in a mail directory by comparing the files on disk with a fixture's
 * original and padded texts. The fixture is laid out before the run; afterwards the checks read
 * the directory, the process result and the failure report parsed from its output. Each check
 * gathers its findings as sentences in a vector, and an empty vector means that nothing was wrong.
 * One check judges a single run, stopped or not, another the run that follows a stopped one, and a
 * third matches messages by content alone, whatever their names.
 */
#include "support/promise_checks.h"

#include <sys/stat.h>

#include <cctype>
#include <optional>
#include <set>

#include "support/failure_report.h"
#include "support/mail_dir.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Changes only A to Z and leaves other bytes as they are, so the result does not depend on the
// locale.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The size test has to come first: without it a text shorter than the tail would make the
// subtraction wrap round, and compare would throw.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The entries of the directory that answer to this DOS name, letter case ignored.
std::vector<std::string> entries_answering(const std::vector<std::string>& entries,
                                           const std::string& dos_name) {
  // A case-sensitive file system can hold both 12.MSG and 12.msg, so all matches are returned and
  // the caller judges by their number.
  std::vector<std::string> found;
  for (const std::string& entry : entries) {
    if (lower(entry) == lower(dos_name)) found.push_back(entry);
  }
  return found;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link put in a message's place does not pass as a
  // regular file. A missing path gives false too.
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the run log names the message as left in use.
bool left_in_use(const std::string& directory, const std::string& base) {
  const std::string log_path = directory + "/sbspacer.log";
  std::string upper = base;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The text right before the name and the CR LF after it pin the whole entry: a log line for
  // 112.MSG does not count for message 12.
  return is_regular_file(log_path) &&
         read_file(log_path).find("  In use: " + upper + ".MSG\r\n") != std::string::npos;
}

}  // namespace

void MailFixture::lay_out(const std::string& directory) const {
  for (const MessageCase& message : messages) {
    write_file(directory + "/" + message.name, message.original);
    // This has to follow the write, which itself sets a new modification time. promise_violations
    // later takes any time other than the old one as the sign of a rewrite.
    set_old_mtime(directory + "/" + message.name);
  }
  if (!old_log.empty()) write_file(directory + "/sbspacer.log", old_log);
}

// Each message must be found in one of three states: under its own name, set aside with its
// original bytes, or as a padded scratch copy. The last two are accepted only if the run was
// killed or its report names that very file.
std::vector<std::string> promise_violations(const std::string& directory,
                                            const MailFixture& fixture, const ProcessResult& result,
                                            bool listing_unchecked) {
  std::vector<std::string> wrong;
  // A killed run has no exit status to judge and owes no report, so the checks on both are skipped
  // for it. What it did to the messages is still judged.
  const bool stopped = result.signal != 0;
  const bool normal_end = !stopped && result.exit_status == 0;
  if (!stopped && result.exit_status != 0 && result.exit_status != 1) {
    wrong.push_back("exit status " + std::to_string(result.exit_status));
  }
  const std::optional<FailureReport> report = failure_report(result.output);
  if (!stopped && result.exit_status == 1 && !report) wrong.push_back("exit 1 without a report");
  if (normal_end && report) wrong.push_back("normal end with a failure report");

  const std::vector<std::string> entries = directory_names(directory);
  for (const MessageCase& message : fixture.messages) {
    // The part before the first dot: 12.MSG gives 12, from which the names of the scratch and
    // set-aside copies are built.
    const std::string base = message.name.substr(0, message.name.find('.'));
    const std::vector<std::string> named = entries_answering(entries, base + ".MSG");
    const std::vector<std::string> scratch = entries_answering(entries, base + ".$$$");
    if (named.size() > 1) {
      wrong.push_back(std::to_string(named.size()) + " entries answer to " + message.name);
      continue;
    }
    if (named.size() == 1) {
      const std::string path = directory + "/" + named.front();
      if (!is_regular_file(path)) {
        wrong.push_back(named.front() + " is no longer a regular file");
        continue;
      }
      const std::string bytes = read_file(path);
      // Either text will do here, because a stopped or failed run may not have reached this
      // message. The stricter demand for the padded text applies only to a normal end.
      if (bytes != message.original && bytes != message.padded) {
        wrong.push_back(named.front() + " is neither as it was nor padded (" +
                        std::to_string(bytes.size()) + " bytes)");
      }
      // Where both texts are equal the bytes cannot show a rewrite, so the modification time has
      // to.
      if (message.original == message.padded && mtime_ns(path) != kOldMtimeNs) {
        wrong.push_back(named.front() + " needed nothing but was rewritten");
      }
      // A run that ends normally has done its job, not merely done no harm:
      // a message is left only when the run log says it was in use.
      if (normal_end && !listing_unchecked && bytes != message.padded &&
          !left_in_use(directory, base)) {
        wrong.push_back("normal end left " + named.front() + " unpadded");
      }
      // Copies lying beside a message that has its name are not judged here; after a normal end
      // the sweep over all entries below reports them.
      continue;
    }
    // Not under its name: moved aside as it was, while the run was killed
    // or with a report that names where it is.
    const std::vector<std::string> aside = entries_answering(entries, base + ".$M$");
    if (aside.size() == 1 && is_regular_file(directory + "/" + aside.front()) &&
        read_file(directory + "/" + aside.front()) == message.original) {
      // The report must match in full, with the file name spelled as it is in the directory.
      const std::string named_in_report = "File already exists: " + aside.front();
      if (!stopped && !(report && report->text == named_in_report)) {
        wrong.push_back(message.name + " is only under " + aside.front() +
                        " but the report says \"" + (report ? report->text : "nothing") + "\"");
      }
      continue;
    }
    // Otherwise only the padded scratch copy may stand for it.
    if (scratch.size() != 1 || !is_regular_file(directory + "/" + scratch.front())) {
      wrong.push_back(message.name + " is lost: neither its name nor one scratch copy");
      continue;
    }
    // No continue here: the report is checked even when the scratch text is wrong, so one message
    // can add two findings.
    if (read_file(directory + "/" + scratch.front()) != message.padded) {
      wrong.push_back(message.name + " is missing and " + scratch.front() +
                      " is not its padded text");
    }
    const std::string named_in_report = "Rename failed, padded message kept as " + scratch.front();
    if (!stopped && !(report && report->text == named_in_report)) {
      wrong.push_back(message.name + " is only under " + scratch.front() +
                      " but the report says \"" + (report ? report->text : "nothing") + "\"");
    }
  }
  // Leftovers count as wrong only after a normal end, since a stopped or failed run may have to
  // keep a copy as the message's only one.
  if (normal_end) {
    for (const std::string& entry : entries) {
      if (ends_with(entry, ".$$$") || ends_with(lower(entry), ".$m$")) {
        wrong.push_back("normal end left " + entry);
      }
      if (lower(entry) == "temp") wrong.push_back("normal end left the listing " + entry);
    }
  }
  if (!fixture.old_log.empty()) {
    const std::string log_path = directory + "/sbspacer.log";
    // rfind from position 0 can match only at the start, so this is a prefix test: the log may
    // grow, but must still begin with the old text.
    if (!is_regular_file(log_path) || read_file(log_path).rfind(fixture.old_log, 0) != 0) {
      wrong.push_back("the run log lost its earlier lines");
    }
  }
  return wrong;
}

// Compares every message file with every text and counts the matches for each text. The texts must
// differ from one another: two equal ones, held by two files, would both be counted twice and
// reported.
std::vector<std::string> every_message_once(const std::string& directory,
                                            const std::vector<std::string>& texts) {
  std::vector<std::string> wrong;
  std::vector<std::size_t> found(texts.size(), 0);
  for (const std::string& entry : directory_names(directory)) {
    const std::string name = lower(entry);
    if (ends_with(name, ".$$$") || ends_with(name, ".$m$") || name == "temp") {
      wrong.push_back(entry + " left");
      continue;
    }
    // Other entries, such as the run log, are passed over.
    if (!ends_with(name, ".msg")) continue;
    const std::string bytes = read_file(directory + "/" + entry);
    bool known = false;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (bytes == texts[i]) {
        ++found[i];
        known = true;
      }
    }
    if (!known)
      wrong.push_back(entry + " holds no message expected (" + std::to_string(bytes.size()) +
                      " bytes)");
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // A count of 0 means the message is lost, 2 or more that it was duplicated.
    if (found[i] != 1) {
      wrong.push_back("message " + std::to_string(i + 1) + " is under " + std::to_string(found[i]) +
                      " names");
    }
  }
  return wrong;
}

// After a run that was stopped, a run that ends normally leaves every
// message whole and padded under its own name, and nothing else behind.
std::vector<std::string> not_finished_by_next_run(const std::string& directory,
                                                  const MailFixture& fixture,
                                                  const ProcessResult& next) {
  std::vector<std::string> wrong;
  if (next.exit_status != 0) wrong.push_back("the next run failed");
  // The names are gathered here and compared as a whole at the end, which shows both missing and
  // surplus entries. The run log is expected even if the fixture had no old one.
  std::set<std::string> expected = {"sbspacer.log"};
  for (const MessageCase& message : fixture.messages) {
    std::string name = message.name;
    // A rewritten message comes back under the lower-case name, or, killed
    // once its exchange was made, under the spelling it had.
    if (message.original != message.padded) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // With only 12.MSG present that spelling is kept. If 12.msg exists, or neither does, the
      // lower-case name is expected, so with both present 12.MSG shows up as surplus.
      if (!file_exists(directory + "/" + name) || file_exists(directory + "/" + lower)) {
        name = lower;
      }
    }
    expected.insert(name);
    const std::string path = directory + "/" + name;
    if (!file_exists(path)) {
      wrong.push_back(name + " is not under its name after the next run");
    } else if (read_file(path) != message.padded) {
      wrong.push_back(name + " is not padded after the next run");
    }
  }
  std::vector<std::string> names = directory_names(directory);
  if (std::set<std::string>(names.begin(), names.end()) != expected) {
    std::string listed;
    for (const std::string& name : names) listed += " " + name;
    wrong.push_back("left after the next run:" + listed);
  }
  // What the next run saw is in its output and in the log of both runs.
  if (!wrong.empty()) {
    // Added only when something is already wrong, because an empty vector has to go on meaning
    // success.
    const std::string log = directory + "/sbspacer.log";
    wrong.push_back("the next run's output:\n" + next.output + "\nthe run log:\n" +
                    (file_exists(log) ? read_file(log) : "(none)"));
  }
  return wrong;
}

}  // namespace sbspacer::testing
