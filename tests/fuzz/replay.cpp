// Runs the fuzz target on files, without libFuzzer: every input of a corpus
// is checked the way the fuzzer checks it, and what the fuzzer has found
// stays found. Folders are read file by file. A mismatch aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t input_size);

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto &e : std::filesystem::directory_iterator(argv[i])) {
        files.push_back(e.path());
      }
    } else {
      files.emplace_back(argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  LLVMFuzzerInitialize(&argc, &argv);
  long over_64k = 0;
  long over_128k = 0;
  long with_full_read = 0;
  for (const auto &f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "%s\n", f.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    over_64k += bytes.size() > 65536 ? 1 : 0;
    over_128k += bytes.size() > 131072 ? 1 : 0;
    with_full_read += fuzz_full_reads > 0 ? 1 : 0;
  }
  std::fprintf(stderr,
               "%zu inputs match the reference: %ld over 64 KiB, %ld over 128 KiB, "
               "%ld with a read that fills the block\n",
               files.size(), over_64k, over_128k, with_full_read);
  return 0;
}
