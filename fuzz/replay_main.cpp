// Replays fuzz inputs without libFuzzer: every file under the directories (or the files) named on
// the command line goes once through the target's LLVMFuzzerTestOneInput, in name order. CI builds
// each fuzz target with this driver under the sanitizers and replays its seed corpus, so an input
// that once crashed a target keeps being tried with the compiler the tests use.
//
//   <name>_replay <corpus>...
//   <name>_replay --testdata <configured folder> <relative path>
// The second form replays a folder of the reference files, found when it runs by the rule of
// tests/support/testdata.hpp (the environment variable VESMER_TESTDATA_DIR, else the folder CMake
// was configured with); without it the replay is skipped (exit status 77) or, where the files
// must be there, fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/testdata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_under(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(root)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  } else {
    files.push_back(root);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// The exit status CTest reads as a skipped test (SKIP_RETURN_CODE).
constexpr int kSkipped = 77;

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> roots(argv + 1, argv + argc);
  if (argc > 1 && std::string(argv[1]) == "--testdata") {
    if (argc != 4) {
      std::cerr << "usage: " << argv[0] << " --testdata <configured folder> <relative path>\n";
      return 2;
    }
    const auto folder = vesmer::testing::find_testdata(argv[2]);
    if (!folder.present) {
      std::cerr << folder.missing_message() << '\n';
      return folder.required ? 1 : kSkipped;
    }
    roots = {std::filesystem::path(folder.path) / argv[3]};
  }
  std::size_t replayed = 0;
  for (const auto& root : roots) {
    if (!std::filesystem::exists(root)) {
      std::cerr << "no such corpus: " << root << '\n';
      return 1;
    }
    for (const auto& file : inputs_under(root)) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.eof() && in.fail()) {
        std::cerr << "cannot read " << file << '\n';
        return 1;
      }
      std::cout << "replay " << file.string() << " (" << bytes.size() << " bytes)" << std::endl;
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::cerr << "no inputs replayed\n";
    return 1;
  }
  std::cout << replayed << " inputs replayed\n";
  return 0;
}
