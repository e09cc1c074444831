// A fuzz target without libFuzzer: runs it on one file, or on each file of a corpus.

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/fuzz/fuzz.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

void replay(const fs::path& file) {
    const std::string content = test::read_file(file);
    const fuzz::Bytes input(content.begin(), content.end());
    // Printed before the run, so that after an abort the last name in the log is the input to
    // blame.
    std::fprintf(stderr, "Replaying %s\n", file.c_str());
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !fs::exists(argv[1])) {
        std::fprintf(stderr, "Usage: %s FILE|FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path given = fs::absolute(argv[1]);
    if (!fs::is_directory(given)) {
        replay(given);
        // One file is not expected to pass every landmark, so only a folder is held to that.
        return 0;
    }
    std::vector<fs::path> files{fs::directory_iterator{given}, fs::directory_iterator{}};
    // A folder is listed in no particular order, and sorting makes each replay run alike.
    std::ranges::sort(files);
    std::ranges::for_each(files, replay);
    return fuzz::Landmark::all_passed() ? 0 : 1;
}
