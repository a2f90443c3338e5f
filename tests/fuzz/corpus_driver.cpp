// Replays a fuzz target's saved corpus through its entry function, so every
// ordinary build checks those inputs: `fuzz_<target> <folder>...`.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz.hpp"

// Folders are replayed in argument order, and the first one that fails ends the run with exit code
// 1.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(argv[i], ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        // An unreadable or empty folder is an error, so a wrong path cannot pass as a successful
        // replay.
        if (ec || files.empty()) {
            std::fprintf(stderr, "no corpus in %s\n", argv[i]);
            return 1;
        }
        // Directory iteration has no fixed order; sorting makes runs repeatable.
        std::ranges::sort(files);
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    // Reached with a zero count only when no folder was given, since an empty one has already
    // returned.
    if (replayed == 0) {
        std::fputs("usage: fuzz_<target> CORPUS_FOLDER...\n", stderr);
        return 1;
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
