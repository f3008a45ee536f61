// fuzz/replay_main.cpp: a plain main() for a fuzz target: it runs the target on every file
// given (or found in the folders given), so the seeds and the inputs of past findings run as
// ordinary tests without a fuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int runFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0, inputs = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st {};
    if (stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      ++failures;
    } else if (S_ISDIR(st.st_mode)) {
      if (DIR* dir = opendir(argv[i])) {
        while (dirent* e = readdir(dir)) {
          if (e->d_name[0] == '.') continue;
          failures += runFile(std::string(argv[i]) + "/" + e->d_name);
          ++inputs;
        }
        closedir(dir);
      }
    } else {
      failures += runFile(argv[i]);
      ++inputs;
    }
  }
  std::printf("%d inputs replayed\n", inputs);
  return failures == 0 ? 0 : 1;
}
