// Installs the build tree once per test program and runs installed programs without the build tree.
#include "installed_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/child_process.h"

namespace installed_tree {

namespace {

// Installs in its constructor and keeps the exit status and output instead of failing there, so
// prefix() can report them to whichever test asks.
struct install {
    fs::path folder;
    fs::path prefix;
    int status = -1;
    std::string output;

    install() : folder(fs::path(testing::TempDir()) / ("installed_tree_" + std::to_string(getpid()))) {
        // Process ids come round again, so leftovers of the same name go first. The empty folder
        // is made before the install and exists even when that fails.
        fs::remove_all(folder);
        fs::create_directories(folder / "empty");
        prefix = folder / "prefix";
        status = test_support::run_to_end(
            {TINTARA_CMAKE, "--install", TINTARA_BINARY_DIR, "--prefix", prefix.string()}, output);
    }
    ~install() { fs::remove_all(folder); }
};

const install& the_install() {
    static const install made;
    return made;
}

}  // namespace

const fs::path& prefix() {
    const auto& made = the_install();
    // Checked on each call, so a failed install fails every test that asks for the prefix, not
    // just the first.
    EXPECT_EQ(made.status, 0) << made.output;
    return made.prefix;
}

const fs::path& empty_folder() {
    static const fs::path folder = the_install().folder / "empty";
    return folder;
}

fs::path resources() {
    return prefix() / "TintaraConfig.app/Contents/Resources";
}

std::vector<std::string> without_build_tree(const std::string& program, const std::vector<std::string>& args,
                                            const fs::path& library_path) {
    // The shell gets sh as $0, the empty folder as $1 and build/lib as $2; after shift 2, $1 is
    // the library path, and after one more shift "$@" is the program with its arguments. The &&
    // chain stops at a failed mount, so the program never runs with build/lib in view, and exec
    // makes the program's exit status the command's own.
    std::vector<std::string> argv = {"/usr/bin/unshare",
                                     "--mount",
                                     "/bin/sh",
                                     "-c",
                                     "mount --bind \"$1\" \"$2\" && shift 2 && LD_LIBRARY_PATH=\"$1\" && "
                                     "export LD_LIBRARY_PATH && shift && exec \"$@\"",
                                     "sh",
                                     empty_folder().string(),
                                     TINTARA_BINARY_DIR "/lib",
                                     library_path.string(),
                                     program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

int run_without_build_tree(const std::string& program, const std::vector<std::string>& args,
                           const fs::path& library_path, std::string& output) {
    return test_support::run_to_end(without_build_tree(program, args, library_path), output);
}

bool is_elf(const fs::path& file) {
    char magic[4] = {};
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened or holds fewer than four bytes fails the read and counts as not
    // ELF.
    return in.read(magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

}  // namespace installed_tree
