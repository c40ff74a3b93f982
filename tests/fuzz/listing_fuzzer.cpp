// Any bytes as the listing file: the lines the reader returns, and where it
// says the listing ends, must equal a literal model of the byte rules.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pass/closing_lines.h"
#include "pass/listing_reader.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "listing_fuzzer: %s\n", what.c_str());
  std::abort();
}

// The rules, one byte at a time, as the reader's header states them:
// Ctrl-Z ends the listing like the end of the file; NULs are dropped from
// the line; a CR ends the line unless the last byte put into the line is an
// LF, and the byte right after that CR is skipped when it is an LF. The
// listing is at its end when no byte is left before the end or a Ctrl-Z.
std::vector<std::string> model_lines(std::string_view bytes) {
  std::size_t end = bytes.find('\x1a');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::string line;
    while (at < bytes.size()) {
      char c = bytes[at++];
      if (c == '\0') continue;
      if (c == '\r' && (line.empty() || line.back() != '\n')) {
        if (at < bytes.size() && bytes[at] == '\n') ++at;
        break;
      }
      line.push_back(c);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The reader opens "temp" in the current directory: a private one, made once.
void enter_private_directory() {
  static bool done = false;
  if (done) return;
  const char* base = std::getenv("TMPDIR");
  std::string path =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/listing-fuzzer-XXXXXX";
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr || chdir(buffer.data()) != 0) fail("no scratch directory");
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_private_directory();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* file = std::fopen("temp", "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    fail("cannot write temp");
  }
  std::vector<std::string> got;
  sbspacer::Directory directory;
  sbspacer::ListingReader reader = sbspacer::open_listing(directory, "temp");
  while (!sbspacer::listing_at_end(reader)) {
    got.push_back(sbspacer::read_listing_line(reader));
    if (got.size() > size + 1) fail("more lines than bytes");
  }
  // Once at its end, it stays there and has no more to give.
  if (!sbspacer::listing_at_end(reader)) fail("end did not last");
  if (!sbspacer::read_listing_line(reader).empty()) fail("a line after the end");
  sbspacer::close_listing(reader);
  std::vector<std::string> want = model_lines(bytes);
  if (got.size() != want.size()) {
    fail(std::to_string(got.size()) + " lines, the model has " + std::to_string(want.size()));
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) fail("line " + std::to_string(i) + " differs from the model");
  }
  // The closing-line rule takes any line, and never calls whole a listing
  // with text where file lines belong.
  sbspacer::ListingShape shape;
  for (const std::string& line : got) sbspacer::take_listing_line(shape, line);
  if (sbspacer::listing_is_whole(shape) && shape.stray_line) fail("whole with a stray line");
  return 0;
}
