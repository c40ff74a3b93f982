// Throughput of the padding on stored-message texts of 1 to 32 KB, in five
// shapes: the usual echomail (block at the end), netmail (no block), the
// worst case for the per-line work (every line a SEEN-BY line), and two
// with a capital S every ten bytes of the body: the block at the end, and
// the block first, the worst case for the search back for its last line.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "rewrite/pad_seen_by_block.h"

namespace {

// One capital S a line, a little more than real mail has: each S is a
// false start for the marker search.
constexpr char kBodyLine[] =
    "The quick brown fox jumps over the lazy dog; the Sysop of 2:5020/316.";
constexpr char kSeenByLine[] = "SEEN-BY: 50/128 5020/32 52 83 104 115 128 140 175 185 194 204 211";
constexpr char kBlockEnd[] =
    "SEEN-BY: 5020/316 400 425 433 435 441 443 449 452 474 477 485 490\r"
    "SEEN-BY: 5020/496 500 514 520 527 535 542 549 563 568 601 604 612\r"
    "SEEN-BY: 5030/115 5049/1 5055/37 5080/102 5090/58 6001/1 6060/1 6090/1\r"
    "\x01PATH: 5020/316 52 50/128 5030/115\r";

// A capital S every ten bytes.
constexpr char kDenseBodyLine[] = "Sxxxxxxxx Sxxxxxxxx Sxxxxxxxx Sxxxxxxxx Sxxxxxxxx Sxxxxxxxx";

enum class Shape { kBlockAtEnd, kNoBlock, kBlockOnEveryLine, kDenseBody, kBlockFirstDenseBody };

// Lines of `line` ended by CR up to `size` bytes, with the block and the NUL in that size.
std::string message(std::size_t size, Shape shape) {
  const std::string block = std::string(kSeenByLine) + "\r" + kBlockEnd;
  const bool block_at_end = shape == Shape::kBlockAtEnd || shape == Shape::kDenseBody;
  const std::string head = shape == Shape::kBlockFirstDenseBody ? block : std::string();
  std::string tail = block_at_end ? block : std::string();
  tail += '\0';
  const char* body_line = shape == Shape::kBlockOnEveryLine ? kSeenByLine
                          : shape == Shape::kDenseBody || shape == Shape::kBlockFirstDenseBody
                              ? kDenseBodyLine
                              : kBodyLine;
  const std::string line = std::string(body_line) + "\r";
  std::string text;
  while (head.size() + text.size() + line.size() + tail.size() <= size) text += line;
  // The odd bytes short of a whole line lengthen the first body line.
  return head + std::string(size - head.size() - text.size() - tail.size(), 'x') + text + tail;
}

void pad(benchmark::State& state, Shape shape) {
  const std::string text = message(static_cast<std::size_t>(state.range(0)) * 1024, shape);
  for (auto _ : state) {
    sbspacer::PaddedBlock padded = sbspacer::pad_seen_by_block(text);
    benchmark::DoNotOptimize(padded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Every shape at each of the text sizes, in KB.
void sizes(benchmark::internal::Benchmark* benchmark) {
  for (int kilobytes : {1, 4, 16, 32}) benchmark->Arg(kilobytes);
}

BENCHMARK_CAPTURE(pad, block_at_end, Shape::kBlockAtEnd)->Apply(sizes);
BENCHMARK_CAPTURE(pad, no_block, Shape::kNoBlock)->Apply(sizes);
BENCHMARK_CAPTURE(pad, block_on_every_line, Shape::kBlockOnEveryLine)->Apply(sizes);
BENCHMARK_CAPTURE(pad, dense_body, Shape::kDenseBody)->Apply(sizes);
BENCHMARK_CAPTURE(pad, block_first_dense_body, Shape::kBlockFirstDenseBody)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
