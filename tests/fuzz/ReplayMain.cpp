// Runs a fuzz target over files and folders of inputs, for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Feeds the bytes of each input to the linked fuzz target in this one process, so a target that
// aborts on an input ends the replay before the count is printed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// An empty file still reaches the target, with size 0, and adds 1 to the count.
int RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      // Not recursive: subfolders are skipped, and the order of entries is unspecified.
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) runs += RunFile(entry.path());
    } else {
      runs += RunFile(arg);
    }
  }
  std::printf("replayed %d inputs\n", runs);
  // Zero runs, as with no arguments or an empty folder, exit with 1.
  return runs > 0 ? 0 : 1;
}
