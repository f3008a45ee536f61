// tests/match_finder_test.cpp: Orvex's match finders against the SDK's. The binary-tree finder
// with 4 hash bytes, on one thread and threaded, must give the match lists of the SDK's own
// functions, position by position, and the encoder's streams with one and two threads must be
// the same bytes, whatever the input, also when a worker cannot be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "codec/LzFindMt.h"
#include "codec/codec.h"
#include "codec/lz_find_heads.h"
#include "codec/lzma_one_call.h"
#include "codec/sdk_alloc.h"
#include "test_support.h"

using orvex::test::Bytes;
namespace sdk = orvex::codec::sdk;

namespace {

// Lets the workers run on inputs of any size, and puts the defaults back afterwards.
class ThreadedFinder : public ::testing::Test {
 protected:
  void SetUp() override { MatchFinderMt_minInput = 0; }
  void TearDown() override {
    MatchFinderMt_minInput = savedMinInput_;
    MatchFinderMt_failStart = -1;
  }

 private:
  UInt32 savedMinInput_ = MatchFinderMt_minInput;
};

// Text, a stretch of random bytes inside it (no matches there), then repeats of earlier parts at
// distances both inside and beyond a small dictionary.
Bytes mixedInput(std::size_t size, std::uint32_t seed) {
  Bytes data = orvex::test::sampleText(size / 2, seed);
  const Bytes noise = orvex::test::randomBytes(size / 8, seed);
  data.insert(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 3), noise.begin(), noise.end());
  for (std::size_t from = 0; data.size() < size; from = (from * 7 + 12345) % data.size()) {
    const std::size_t n = std::min<std::size_t>({size - data.size(), 3000, data.size() - from});
    data.insert(data.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                data.begin() + static_cast<std::ptrdiff_t>(from + n));
  }
  return data;
}

// A binary-tree finder with 4 hash bytes over `data`, set up as the encoder sets up its own.
void setUp(CMatchFinder& mf, const Bytes& data, UInt32 dictSize, UInt32 fastBytes) {
  MatchFinder_Construct(&mf);
  mf.btMode = 1;
  mf.numHashBytes = 4;
  mf.cutValue = 16 + (fastBytes >> 1);
  mf.directInput = 1;
  mf.bufferBase = const_cast<Byte*>(data.data());
  mf.directInputRem = data.size();
  ASSERT_TRUE(MatchFinder_Create(&mf, dictSize, 1 << 12, fastBytes, 273, sdk::bigAllocator()));
}

struct FinderCase {
  const char* name;
  std::size_t size;
  UInt32 dictSize;
  UInt32 fastBytes;
  bool runs = false;  // runs of one byte, of growing lengths, instead of the mixed input
};

const FinderCase kFinderCases[] = {
    {"text, 16 MB dictionary", 700000, 1u << 24, 32},
    {"dictionary smaller than the input", 400000, 1u << 16, 32},
    {"longest matches", 300000, 1u << 20, 273},
    {"fewest fast bytes, 4 KB dictionary", 200000, 1u << 12, 5},
    {"runs of one byte", 200000, 1u << 16, 32, true},
};

void PrintTo(const FinderCase& c, std::ostream* os) { *os << c.name; }

Bytes finderInput(const FinderCase& c) {
  if (!c.runs) return mixedInput(c.size, 3);
  Bytes data;
  for (std::size_t run = 1; data.size() < c.size; run = run % 300 + 1) {
    data.insert(data.end(), std::min(run, c.size - data.size()), 'a');
    if (data.size() < c.size) data.push_back(static_cast<std::uint8_t>('b' + run % 3));
  }
  return data;
}

class PipelineLists : public ThreadedFinder, public ::testing::WithParamInterface<FinderCase> {};

TEST_P(PipelineLists, AreTheSdkFindersListsAtEveryPosition) {
  const FinderCase& c = GetParam();
  const Bytes data = finderInput(c);

  // The SDK's own GetMatches and Skip, the reference.
  CMatchFinder reference;
  IMatchFinder sdkFinder;
  setUp(reference, data, c.dictSize, c.fastBytes);
  MatchFinder_CreateVTableSdk(&reference, &sdkFinder);

  // Orvex's on one thread.
  CMatchFinder single;
  IMatchFinder one;
  setUp(single, data, c.dictSize, c.fastBytes);
  MatchFinder_CreateVTable(&single, &one);
  ASSERT_NE(one.GetMatches, sdkFinder.GetMatches) << "the SDK's functions, not Orvex's";

  CMatchFinder base;
  CMatchFinderMt mt;
  IMatchFinder two;
  MatchFinderMt_Construct(&mt);
  mt.MatchFinder = &base;
  MatchFinder_Construct(&base);
  base.btMode = 1;
  base.numHashBytes = 4;
  base.cutValue = single.cutValue;
  base.directInput = 1;
  base.bufferBase = const_cast<Byte*>(data.data());
  base.directInputRem = data.size();
  ASSERT_EQ(MatchFinderMt_Create(&mt, c.dictSize, 1 << 12, c.fastBytes, 273, sdk::bigAllocator()), SZ_OK);
  MatchFinderMt_CreateVTable(&mt, &two);

  const UInt32 runsBefore = MatchFinderMt_ThreadedRuns();
  sdkFinder.Init(&reference);
  one.Init(&single);
  two.Init(&mt);
  ASSERT_EQ(MatchFinderMt_ThreadedRuns(), runsBefore + 1) << "the workers did not start";

  // The encoder's pattern: mostly GetMatches, with Skips in between, now and then as long as
  // the longest match (the encoder skips the rest of each match it takes).
  UInt32 r[273 * 2 + 3], a[273 * 2 + 3], b[273 * 2 + 3];
  std::uint32_t rng = 12345;
  std::size_t listed = 0, pairs = 0;
  while (sdkFinder.GetNumAvailableBytes(&reference) != 0) {
    const UInt32 avail = sdkFinder.GetNumAvailableBytes(&reference);
    ASSERT_EQ(one.GetNumAvailableBytes(&single), avail);
    ASSERT_EQ(two.GetNumAvailableBytes(&mt), avail);
    ASSERT_EQ(two.GetPointerToCurrentPos(&mt), one.GetPointerToCurrentPos(&single));
    ASSERT_EQ(one.GetPointerToCurrentPos(&single), sdkFinder.GetPointerToCurrentPos(&reference));
    ASSERT_EQ(two.GetIndexByte(&mt, 0), one.GetIndexByte(&single, 0));
    rng = rng * 1103515245u + 12345u;
    // Near the end, where the finder's limits shrink, every position is listed.
    if ((rng >> 16) % 4 == 0 && avail > 600) {
      const UInt32 longest = (rng >> 8) % 32 == 0 ? 300 : 16;
      const UInt32 n = std::min<UInt32>(1 + (rng >> 20) % longest, avail);
      sdkFinder.Skip(&reference, n);
      one.Skip(&single, n);
      two.Skip(&mt, n);
      continue;
    }
    const UInt32 nr = sdkFinder.GetMatches(&reference, r);
    const UInt32 na = one.GetMatches(&single, a);
    const UInt32 nb = two.GetMatches(&mt, b);
    const std::size_t at = data.size() - avail;
    ASSERT_EQ(na, nr) << "one thread at " << at;
    ASSERT_TRUE(std::equal(r, r + nr, a)) << "one thread at " << at;
    ASSERT_EQ(nb, nr) << "threaded at " << at;
    ASSERT_TRUE(std::equal(r, r + nr, b)) << "threaded at " << at;
    ++listed;
    pairs += nr / 2;
  }
  // The trees too: Orvex's finders leave every node as the SDK's does.
  const std::size_t links = 2 * std::size_t{reference.cyclicBufferSize};
  EXPECT_TRUE(std::equal(reference.son, reference.son + links, single.son)) << "one thread's tree";
  EXPECT_TRUE(std::equal(reference.son, reference.son + links, base.son)) << "the threaded finder's tree";
  EXPECT_EQ(two.GetNumAvailableBytes(&mt), 0u);
  EXPECT_GT(listed, c.size / 8);
  EXPECT_GT(pairs, listed);  // the input has matches to find

  MatchFinderMt_ReleaseStream(&mt);
  MatchFinderMt_Destruct(&mt, sdk::bigAllocator());
  MatchFinder_Free(&base, sdk::bigAllocator());
  MatchFinder_Free(&single, sdk::bigAllocator());
  MatchFinder_Free(&reference, sdk::bigAllocator());
}

INSTANTIATE_TEST_SUITE_P(Corpus, PipelineLists, ::testing::ValuesIn(kFinderCases),
                         [](const auto& row) {
                           std::string name = row.param.name;
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// ---- Streams ------------------------------------------------------------------------------------

// The raw stream of LzmaCompress (room enough for any input), so even inputs that the packed
// buffer refuses as too short are compared.
Bytes compress(const Bytes& input, int level, int dictSize, int numThreads) {
  Bytes out(input.size() + input.size() / 2 + 1024);
  std::size_t outSize = out.size();
  unsigned char props[5];
  std::size_t propsSize = sizeof props;
  const int r = sdk::LzmaCompress(out.data(), &outSize, input.data(), input.size(), props, &propsSize, level,
                                  static_cast<unsigned>(dictSize), -1, -1, -1, -1, numThreads);
  EXPECT_EQ(r, sdk::kOk);
  out.resize(outSize);
  out.insert(out.begin(), props, props + 5);
  return out;
}

Bytes restore(const Bytes& stream, std::size_t size) {
  Bytes out(size);
  std::size_t outSize = size, inSize = stream.size() - 5;
  sdk::StreamEnd end{};
  EXPECT_EQ(sdk::LzmaUncompress(out.data(), &outSize, stream.data() + 5, &inSize, stream.data(), 5, &end), sdk::kOk);
  EXPECT_EQ(end, sdk::StreamEnd::Clean);
  EXPECT_EQ(inSize, stream.size() - 5);
  out.resize(outSize);
  return out;
}

struct StreamCase {
  const char* name;
  Bytes input;
  int dictSize;
};

std::vector<StreamCase> streamCases() {
  constexpr std::size_t kRecordBlock = 1 << 12;   // positions per block of the hash stage's ring
  constexpr std::size_t kRing = 8 * kRecordBlock;  // the whole ring
  return {
      {"empty", {}, 0},
      {"one byte", {'x'}, 0},
      {"four bytes", {'a', 'b', 'a', 'b'}, 0},
      {"five bytes", {'a', 'b', 'a', 'b', 'a'}, 0},
      {"repetitive", Bytes(300000, 'a'), 0},
      {"random", orvex::test::randomBytes(200000, 4), 0},
      {"text", orvex::test::sampleText(600000, 5), 0},
      {"block minus one", orvex::test::sampleText(kRecordBlock - 1, 6), 0},
      {"one block", orvex::test::sampleText(kRecordBlock, 6), 0},
      {"block plus one", orvex::test::sampleText(kRecordBlock + 1, 6), 0},
      {"ring minus one", mixedInput(kRing - 1, 7), 0},
      {"ring plus one", mixedInput(kRing + 1, 7), 0},
      {"twice the ring plus three", mixedInput(2 * kRing + 3, 7), 0},
      {"dictionary smaller than the input", mixedInput(500000, 8), 1 << 16},
      {"long matches across list blocks", Bytes(1 << 20, 'z'), 1 << 12},
  };
}

TEST_F(ThreadedFinder, TwoThreadsWriteTheBytesOfOne) {
  for (const StreamCase& c : streamCases()) {
    SCOPED_TRACE(c.name);
    const UInt32 runsBefore = MatchFinderMt_ThreadedRuns();
    const Bytes one = compress(c.input, 5, c.dictSize, 1);
    ASSERT_EQ(MatchFinderMt_ThreadedRuns(), runsBefore) << "one thread started workers";
    const Bytes two = compress(c.input, 5, c.dictSize, 2);
    if (c.input.size() >= 4) {
      EXPECT_EQ(MatchFinderMt_ThreadedRuns(), runsBefore + 1) << "the workers did not run";
    }
    EXPECT_EQ(two, one);
    EXPECT_EQ(compress(c.input, -1, c.dictSize, -1), one) << "the values at load";
    EXPECT_EQ(restore(two, c.input.size()), c.input);
  }
}

TEST_F(ThreadedFinder, AWorkerThatCannotStartLeavesTheCallOnOneThread) {
  const Bytes input = mixedInput(300000, 9);
  const Bytes one = compress(input, 5, 0, 1);
  for (int failing : {0, 1}) {
    SCOPED_TRACE(failing == 0 ? "hash stage" : "tree stage");
    MatchFinderMt_failStart = failing;
    const UInt32 runsBefore = MatchFinderMt_ThreadedRuns();
    EXPECT_EQ(compress(input, 5, 0, 2), one);
    EXPECT_EQ(MatchFinderMt_ThreadedRuns(), runsBefore);
  }
}

TEST_F(ThreadedFinder, OnlyTheNormalMethodWithTwoThreadsStartsWorkers) {
  const Bytes input = orvex::test::sampleText(100000, 10);
  struct Row {
    const char* what;
    int level, numThreads;
    bool threaded;
  };
  const Row rows[] = {
      {"values at load", -1, -1, true}, {"level 5, 2 threads", 5, 2, true}, {"level 9, 2 threads", 9, 2, true},
      {"numThreads 1", 5, 1, false},    {"fast method, 2 threads", 4, 2, false}, {"fast method", 0, -1, false},
  };
  for (const Row& row : rows) {
    const UInt32 runsBefore = MatchFinderMt_ThreadedRuns();
    compress(input, row.level, 0, row.numThreads);
    EXPECT_EQ(MatchFinderMt_ThreadedRuns() - runsBefore, row.threaded ? 1u : 0u) << row.what;
  }
  const UInt32 runsBefore = MatchFinderMt_ThreadedRuns();
  ASSERT_TRUE(orvex::codec::packEntry(input, {}));
  EXPECT_EQ(MatchFinderMt_ThreadedRuns(), runsBefore) << "the entry compress operation";
}

TEST(ThreadedFinderDefaults, SmallInputsStayOnTheCallingThread) {
  const Bytes small = orvex::test::sampleText(MatchFinderMt_minInput - 1, 11);
  const UInt32 runsBefore = MatchFinderMt_ThreadedRuns();
  compress(small, -1, 0, -1);
  EXPECT_EQ(MatchFinderMt_ThreadedRuns(), runsBefore);
  const Bytes large = orvex::test::sampleText(MatchFinderMt_minInput, 11);
  compress(large, -1, 0, -1);
  EXPECT_EQ(MatchFinderMt_ThreadedRuns(), runsBefore + 1);
}

}  // namespace
