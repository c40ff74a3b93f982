// Any byte string through the padding: the result must equal the
// step-by-step model and be the input with only the counted spaces put in;
// the check without the padded text must count the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rewrite/pad_seen_by_block.h"
#include "support/padding_oracle.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "pad_fuzzer: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sbspacer::PaddedBlock got = sbspacer::pad_seen_by_block(text);
  sbspacer::PaddedBlock want = sbspacer::testing::pad_seen_by_block_model(text);
  if (got.found != want.found) fail("found differs from the model");
  if (got.lines_padded != want.lines_padded) fail("lines_padded differs from the model");
  if (got.text != want.text) fail("text differs from the model");
  sbspacer::BlockCheck check = sbspacer::check_seen_by_block(text);
  if (check.found != want.found) fail("the check's found differs from the model");
  if (check.lines_to_pad != want.lines_padded) fail("lines_to_pad differs from the model");
  std::string violation = sbspacer::testing::padding_invariant_violation(text, got);
  if (!violation.empty()) fail(violation);
  return 0;
}
