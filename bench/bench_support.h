// bench/bench_support.h: what the benchmark programs share: their own options in front of Google
// Benchmark's, the input bytes, and a summary that sets each figure against a reference measured
// in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::bench {

// The value of one of our options (--input=FILE, --scratch=DIR), or `fallback`.
std::string option(std::string_view name, std::string fallback = {});

// The bytes to compress: the file of --input, at most `limit` bytes of it, or, without
// --input, `limit` bytes of generated text (the same on every run).
const std::vector<std::uint8_t>& inputBytes(std::size_t limit);

// A folder of this run for the files that benchmarks make: --scratch, or a new folder under
// $TMPDIR (or /tmp) that is removed at exit.
const std::string& scratchFolder();

// How many units (bytes, records, calls) one iteration handles: the summary divides the time
// by it, and prints MB/s for bytes.
enum class Unit { Call, Byte, Record };
void setUnits(benchmark::State& state, Unit unit, double count);

// One line of the summary: `subject` against `reference`, both benchmark names as registered
// (the function name and its arguments), with the target that the ratio is held to (text only).
void compare(std::string label, std::string subject, std::string reference, std::string target = {});
// A heading between groups of lines.
void heading(std::string text);

// Initialises Google Benchmark with the remaining arguments, runs the benchmarks and prints the
// summary. The figures are the medians when --benchmark_repetitions is above 1.
int runAll(int argc, char** argv);

}  // namespace orvex::bench
