/*
 * Gives a test a uniquely named folder in the system's temporary directory, which goes when its
 * owner does, and moves whole files to and from strings unaltered.
 */
#include "tests/support/scratch_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test {

ScratchFolder::ScratchFolder() {
    std::string name = std::filesystem::temp_directory_path() / "talvoryn-XXXXXX";
    // mkdtemp replaces the X's inside name itself, so path_ can be set only afterwards.
    if (!mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), name);
    path_ = name;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace test
