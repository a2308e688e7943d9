// Runs a fuzz target's entry point once over each file named on the command line, as
// libFuzzer does with -runs=1, for builds without libFuzzer (the AddressSanitizer tree
// replays the seed corpora this way). A crash or a sanitizer report ends the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      failed = 1;
      continue;
    }
    // Exactly the file's size, so that a read past its end is a reported overflow.
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
  }
  std::printf("replay: %d input(s)\n", argc - 1);
  return failed;
}
