// The program on real stored messages and on messages rebuilt from real
// echomail packets (the shared sample collection): those with a block to pad
// come back padded exactly, all others stay byte for byte and keep their time.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kSamples = SBSPACER_SAMPLES_DIR;

bool has_message_extension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".msg";
}

// The stored messages in a sample directory, sorted by name; empty when it is missing.
std::vector<std::string> messages_in(const std::string& directory) {
  std::vector<std::string> names;
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = readdir(handle)) {
    if (has_message_extension(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

// What derived/DERIVED.md says of a rebuilt message.
struct DerivedFacts {
  std::size_t bytes = 0;
  std::size_t to_pad = 0;  // 0 for "n/a": no SEEN-BY at all
  std::size_t after = 0;
};

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" `");
  const std::size_t last = text.find_last_not_of(" `");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The table rows: | file | source packet | msg # | bytes | SEEN-BY | to pad | after | ...
std::map<std::string, DerivedFacts> derived_table(const std::string& path) {
  std::map<std::string, DerivedFacts> table;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| `derived_", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    std::string cell;
    while (std::getline(row, cell, '|')) cells.push_back(trimmed(cell));
    if (cells.size() < 7) continue;
    DerivedFacts facts;
    facts.bytes = std::stoul(cells[3]);
    facts.to_pad = cells[5] == "n/a" ? 0 : std::stoul(cells[5]);
    facts.after = std::stoul(cells[6]);
    table[cells[0]] = facts;
  }
  return table;
}

struct Sample {
  std::string source;  // path in the collection
  std::string origin;  // file name in the collection
  std::string name;    // 8.3 name in the mail directory
  std::string before;
  long long mtime = 0;
};

TEST(Samples, RealAndDerivedMessagesArePaddedExactlyOrLeftAlone) {
  const std::vector<std::string> real = messages_in(kSamples + "/real");
  const std::vector<std::string> derived = messages_in(kSamples + "/derived");
  if (real.empty() && derived.empty()) GTEST_SKIP() << "no sample messages in " << kSamples;
  const std::map<std::string, DerivedFacts> facts = derived_table(kSamples + "/derived/DERIVED.md");
  ASSERT_EQ(facts.size(), derived.size()) << "DERIVED.md describes every derived message";

  TempDir mail;
  std::vector<Sample> samples;
  for (const auto& [directory, names] : {std::pair{"/real/", &real}, {"/derived/", &derived}}) {
    for (const std::string& origin : *names) {
      Sample sample;
      sample.source = kSamples + directory + origin;
      sample.origin = origin;
      sample.name = std::to_string(samples.size() + 1) + ".msg";
      sample.before = read_file(sample.source);
      write_file(mail.file(sample.name), sample.before);
      set_old_mtime(mail.file(sample.name));
      sample.mtime = mtime_ns(mail.file(sample.name));
      samples.push_back(sample);
    }
  }

  ProcessResult run = run_sbspacer(mail.path);

  ASSERT_EQ(run.exit_status, 0) << run.output;
  std::size_t rewritten = 0;
  std::vector<std::string> no_seen_by_lines;
  std::vector<std::string> expected_names = {"sbspacer.log"};
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.origin + " as " + sample.name);
    expected_names.push_back(sample.name);
    const std::string after = read_file(mail.file(sample.name));
    const std::size_t needed = lines_to_pad(sample.before);
    if (sample.before.find(kSeenByText) == std::string::npos) {
      no_seen_by_lines.push_back("  No SEEN-BY:s in " +
                                 sample.name.substr(0, sample.name.size() - 4) + ".MSG");
    }
    if (needed == 0) {
      EXPECT_EQ(after, sample.before);
      EXPECT_EQ(mtime_ns(mail.file(sample.name)), sample.mtime);
    } else {
      ++rewritten;
      PaddingVerdict verdict = check_padding(sample.before, after);
      EXPECT_EQ(verdict.problem, "");
      EXPECT_EQ(verdict.spaces_inserted, needed);
    }
    auto described = facts.find(sample.origin);
    if (described != facts.end()) {
      EXPECT_EQ(sample.before.size(), described->second.bytes);
      EXPECT_EQ(needed, described->second.to_pad);
      EXPECT_EQ(after.size(), described->second.after);
      EXPECT_EQ(after.size(), sample.before.size() + described->second.to_pad);
    }
  }
  EXPECT_GT(rewritten, 0u) << "the collection holds messages to pad";
  // The log names the messages without SEEN-BY in listing order; which order
  // that is does not matter here, only that each is named once.
  const std::string log = normalized(read_file(mail.file("sbspacer.log")));
  std::vector<std::string> logged;
  std::istringstream log_text(log);
  for (std::string line; std::getline(log_text, line);) {
    if (line.rfind("  No SEEN-BY:s in ", 0) == 0) logged.push_back(line.substr(0, line.size() - 1));
  }
  std::vector<std::string> logged_sorted = logged;
  std::sort(logged_sorted.begin(), logged_sorted.end());
  std::sort(no_seen_by_lines.begin(), no_seen_by_lines.end());
  EXPECT_EQ(logged_sorted, no_seen_by_lines);
  logged.push_back("  Processed " + std::to_string(samples.size()) + " messages.  Rewrote " +
                   std::to_string(rewritten) + " messages.");
  EXPECT_EQ(log, log_block(logged));
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(directory_names(mail.path), expected_names);
}

}  // namespace
}  // namespace sbspacer::testing
