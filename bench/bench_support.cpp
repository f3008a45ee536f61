// bench/bench_support.cpp: options, input, scratch folder and the summary of ratios.
#include "bench_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

namespace orvex::bench {
namespace {

// Takes the bench programs' own options, supplies input bytes and a scratch folder, and turns
// finished runs into a table of ratios. runAll moves --input and --scratch from the command line
// into gOptions before a benchmark body runs, because inputBytes and scratchFolder keep what they
// first produce. During the run SummaryReporter stores each usable time in gFigures under the
// benchmark's name. printSummary then looks up the pairs that compare queued in gLines, so the
// names must match exactly. These globals have no lock.
std::map<std::string, std::string, std::less<>> gOptions;

struct Line {
  std::string label, subject, reference, target;  // a heading has no subject
};
std::vector<Line> gLines;

// The median (or only) figure of each benchmark: seconds per unit.
struct Figure {
  double secondsPerUnit = 0;
  Unit unit = Unit::Call;
};
std::map<std::string, Figure> gFigures;
int gRepetitions = 1;

// Indexed by the value of Unit, so the order must follow the enum: setUnits writes the name at
// int(unit), and ReportRuns casts the index it finds back to a Unit.
constexpr const char* kUnitCounters[] = {"calls", "bytes", "records"};

// Text that compresses like prose: words drawn from a small vocabulary by a fixed generator.
std::vector<std::uint8_t> generatedText(std::size_t size) {
  static const char* const kWords[] = {
      "the",    "archive", "of",     "records", "packs",  "each",    "entry",  "with", "a",      "header",
      "name",   "and",     "its",    "payload", "which",  "holds",   "LZMA",   "data", "stream", "is",
      "read",   "when",    "asked",  "for",     "buffer", "restores", "bytes", "to",   "file",   "folder",
      "pattern", "walk",   "list",   "every",   "match",  "in",      "order",  "size", "CRC",    "flags",
      "password", "key",   "cipher", "memory",  "image",  "offset",  "next",   "link", "chain",  "valid"};
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  std::size_t column = 0;
  while (out.size() < size) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The low bits of a generator modulo a power of two repeat after short periods, so the word is
    // picked from bit 33 up.
    const char* word = kWords[(state >> 33) % std::size(kWords)];
    for (const char* p = word; *p; ++p) out.push_back(std::uint8_t(*p));
    column += std::char_traits<char>::length(word) + 1;
    if (column > 72) {
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back((state >> 20) % 11 == 0 ? ',' : ' ');
    }
  }
  // The last word can run past the end: "password" begun at byte 8 of a 10-byte request leaves 17
  // bytes with its separator, cut here to 10.
  out.resize(size);
  return out;
}

std::string formatTime(double seconds) {
  char text[32];
  if (seconds >= 1) std::snprintf(text, sizeof text, "%.3f s", seconds);
  else if (seconds >= 1e-3) std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  else if (seconds >= 1e-6) std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
  else std::snprintf(text, sizeof text, "%.3f ns", seconds * 1e9);
  return text;
}

// "12.3 ms/call", "1.23 us/record", "456.7 MB/s".
std::string formatFigure(const Figure& f) {
  char text[48];
  switch (f.unit) {
    case Unit::Byte:
      // Turns seconds per byte into millions of bytes per second: 2e-9 gives 500.0 MB/s.
      std::snprintf(text, sizeof text, "%.1f MB/s", 1e-6 / f.secondsPerUnit);
      return text;
    case Unit::Record:
      return formatTime(f.secondsPerUnit) + "/record";
    case Unit::Call:
      return formatTime(f.secondsPerUnit) + "/call";
  }
  return {};
}

class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: the output of bench/run goes to files.
  SummaryReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      // With repetitions only the median counts, and single runs and other aggregates are dropped;
      // without them the one run is the figure.
      if (aggregate ? run.aggregate_name != "median" : run.repetitions > 1) continue;
      gRepetitions = int(run.repetitions);
      Figure figure;
      // The time is per iteration, in the unit the benchmark was registered with: 12.3 in
      // milliseconds is divided by 1000 to give 0.0123 s.
      figure.secondsPerUnit = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (int u = 0; u < 3; ++u) {
        auto it = run.counters.find(kUnitCounters[u]);
        if (it != run.counters.end() && it->second.value > 0) {
          figure.unit = Unit(u);
          figure.secondsPerUnit /= it->second.value;
        }
      }
      // The "real_time" suffix of the printed name is a separate field and stays out of the key,
      // so compare can name "Restore/threads/2" without it.
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      gFigures[key] = figure;
    }
  }
};

void printSummary() {
  bool any = false;
  for (const Line& line : gLines) any = any || (gFigures.count(line.subject) && gFigures.count(line.reference));
  if (!any) return;
  std::printf("\nSummary (%s):\n", gRepetitions > 1 ? ("medians of " + std::to_string(gRepetitions) + " repetitions").c_str()
                                                     : "single runs; use --benchmark_repetitions=9 for medians");
  std::printf("%-52s %18s %18s %8s  %s\n", "figure", "measured", "reference", "ratio", "target");
  std::string pendingHeading;
  for (const Line& line : gLines) {
    if (line.subject.empty()) {
      pendingHeading = line.label;
      continue;
    }
    auto s = gFigures.find(line.subject), r = gFigures.find(line.reference);
    if (s == gFigures.end() || r == gFigures.end()) continue;
    // A heading waits until one of its lines has both figures, so a group that a filter left out
    // prints nothing; the exchange empties it after its first use.
    if (!pendingHeading.empty()) std::printf("-- %s\n", std::exchange(pendingHeading, {}).c_str());
    std::printf("%-52s %18s %18s %8.3f  %s\n", line.label.c_str(), formatFigure(s->second).c_str(),
                formatFigure(r->second).c_str(), s->second.secondsPerUnit / r->second.secondsPerUnit,
                line.target.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

std::string option(std::string_view name, std::string fallback) {
  auto it = gOptions.find(name);
  return it == gOptions.end() ? fallback : it->second;
}

const std::vector<std::uint8_t>& inputBytes(std::size_t limit) {
  // Filled once per limit. Map nodes do not move when others are added, so the returned references
  // stay valid for the whole run.
  static std::map<std::size_t, std::vector<std::uint8_t>> loaded;
  auto it = loaded.find(limit);
  if (it != loaded.end()) return it->second;
  std::vector<std::uint8_t> bytes;
  const std::string path = option("--input");
  if (path.empty()) {
    bytes = generatedText(limit);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      std::exit(2);
    }
    bytes.resize(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(limit));
    bytes.resize(std::size_t(in.gcount()));
  }
  return loaded.emplace(limit, std::move(bytes)).first->second;
}

const std::string& scratchFolder() {
  struct Folder {
    std::string path;
    bool owned = false;
    ~Folder() {
      std::error_code ignored;
      // Only a folder made here is removed; one given by --scratch keeps its files. The error_code
      // overload stops a failed removal from throwing out of a destructor.
      if (owned) std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder = [] {
    Folder f;
    f.path = option("--scratch");
    if (!f.path.empty()) {
      std::filesystem::create_directories(f.path);
      return f;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvex-bench-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer.
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    f.path = pattern;
    f.owned = true;
    return f;
  }();
  return folder.path;
}

void setUnits(benchmark::State& state, Unit unit, double count) {
  state.counters[kUnitCounters[int(unit)]] = count;
  // The library wants the total over the run, while the counter holds the count of one iteration:
  // 1000 bytes and 50 iterations give 50000. Call this after the loop, when iterations() is final.
  if (unit == Unit::Byte) state.SetBytesProcessed(std::int64_t(count * double(state.iterations())));
}

void compare(std::string label, std::string subject, std::string reference, std::string target) {
  gLines.push_back({std::move(label), std::move(subject), std::move(reference), std::move(target)});
}

// The empty subject is what marks a heading for printSummary.
void heading(std::string text) { gLines.push_back({std::move(text), {}, {}, {}}); }

int runAll(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::size_t equals = arg.find('=');
    // Only the form with "=" is taken; "--input FILE" stays in the list and ends in the
    // unrecognised-argument exit with 2. A repeated option keeps its last value.
    if (i > 0 && (arg.starts_with("--input=") || arg.starts_with("--scratch="))) {
      gOptions[std::string(arg.substr(0, equals))] = std::string(arg.substr(equals + 1));
      continue;
    }
    rest.push_back(argv[i]);
  }
  int count = int(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printSummary();
  return 0;
}

}  // namespace orvex::bench
