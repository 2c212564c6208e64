// One install of the build tree into a temporary prefix per test program, and the means to run what it
// holds with the build tree's library folder hidden.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace installed_tree {

namespace fs = std::filesystem;

// The prefix that `cmake --install` wrote, once per test program; removed when the program ends. A failed
// install fails the calling test with the installer's output.
const fs::path& prefix();
// An empty folder of the test program's own (a library path that finds nothing).
const fs::path& empty_folder();
// The installed configuration application's Resources folder: the carried bundles and the viewer.
fs::path resources();
// The argument vector that runs `program` with build/lib hidden (an empty folder mounted over it in a
// private mount namespace) and LD_LIBRARY_PATH set to `library_path` alone.
std::vector<std::string> without_build_tree(const std::string& program, const std::vector<std::string>& args,
                                            const fs::path& library_path);
// The same, run to its end: the exit status and the whole output.
int run_without_build_tree(const std::string& program, const std::vector<std::string>& args,
                           const fs::path& library_path, std::string& output);
// True when the file starts like an ELF object.
bool is_elf(const fs::path& file);

}  // namespace installed_tree
