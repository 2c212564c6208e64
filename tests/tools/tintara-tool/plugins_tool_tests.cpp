// tintara-tool plugins: install, list and remove under a temporary root, as root and as nobody; updates that
// fail or are killed, onto other and full file systems.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/link_swapper.h"
#include "tests/support/posix_acl.h"
#include "tests/support/unprivileged_child.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* mediacore = "Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore";

// A tmpfs at `folder` that only this test process and its children see: the process first takes a mount
// namespace of its own, so nothing reaches the machine's mounts and the tmpfs ends with the process.
class private_tmpfs {
public:
    private_tmpfs(const fs::path& folder, std::size_t bytes) : m_folder(folder) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0)
            error = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    ~private_tmpfs() {
        if (error.empty()) umount2(m_folder.c_str(), MNT_DETACH);
    }
    private_tmpfs(const private_tmpfs&) = delete;
    private_tmpfs& operator=(const private_tmpfs&) = delete;

    std::string error;

private:
    fs::path m_folder;
};

// Every file under a folder with its content: equal snapshots are byte-identical trees.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : "folder";
    }
    return files;
}

class PluginsToolTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir =
            fs::path(testing::TempDir()) /
            ("plugins_tool_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        root = m_dir / "root";
        fs::create_directories(root);
        fs::permissions(m_dir, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    int tool(std::vector<std::string> args, std::string& output, bool as_nobody = false) {
        args.insert(args.begin(), {test_support::tool_path(), "plugins", "--root", root.string()});
        if (as_nobody)
            args.insert(args.begin(),
                        {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        return test_support::run_to_end(args, output);
    }

    // The resources folder m_dir/name, holding `bundle_name` at `version` with a payload of `bytes`.
    std::string carry(const std::string& name, const std::string& version, std::size_t bytes,
                      const std::string& bundle_name = "TintaraTransmitter.bundle") {
        const auto bundle = m_dir / name / bundle_name;
        fs::create_directories(bundle / "Contents/Resources");
        fs::create_directories(bundle / "Contents/Linux-x86-64");
        std::ofstream(bundle / "Contents/Resources/version.txt") << version << "\n";
        std::string payload(bytes, '\0');
        for (std::size_t i = 0; i < bytes; ++i) payload[i] = static_cast<char>(i * 131 + i / 4096);
        std::ofstream(bundle / "Contents/Linux-x86-64/TintaraTransmitter.so", std::ios::binary) << payload;
        return (m_dir / name).string();
    }
    // The resources folder m_dir/name with a transmit bundle of many small files, each with content of this
    // version, and files that only this version has: a bundle torn between two versions shows.
    std::string carry_spread(const std::string& name, const std::string& version) {
        const auto bundle = m_dir / name / "TintaraTransmitter.bundle";
        fs::create_directories(bundle / "Contents/Resources");
        std::ofstream(bundle / "Contents/Resources/version.txt") << version << "\n";
        const auto write = [](const fs::path& path, const std::string& seed, std::size_t bytes) {
            fs::create_directories(path.parent_path());
            std::string content(bytes, '\0');
            const std::size_t salt = std::hash<std::string>()(seed);
            for (std::size_t i = 0; i < bytes; ++i)
                content[i] = static_cast<char>((salt >> (i % 7)) + i * 31);
            std::ofstream(path, std::ios::binary) << content;
        };
        for (int folder = 0; folder < 8; ++folder)
            for (int file = 0; file < 25; ++file) {
                const auto part =
                    "Contents/Resources/part" + std::to_string(folder) + "/" + std::to_string(file);
                write(bundle / (part + ".bin"), version + part, 2048);
            }
        write(bundle / "Contents/Linux-x86-64/TintaraTransmitter.so", version, 64 << 10);
        write(bundle / ("Contents/Linux-x86-64/only-" + version + ".so"), version, 4096);
        return (m_dir / name).string();
    }
    fs::path transmit_dest() const { return root / mediacore / "TintaraTransmitter.bundle"; }
    // The names in the install folder, sorted: the bundle and its lock file, no leftover beside them.
    std::vector<std::string> install_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root / mediacore))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
    fs::path root;
};

const std::vector<std::string> bundle_and_lock = {".TintaraTransmitter.bundle.lock",
                                                  "TintaraTransmitter.bundle"};

TEST_F(PluginsToolTest, InstallListRemoveTheOpenFxBundle) {
    std::string out;
    ASSERT_EQ(tool({"install", "ofx"}, out), 0) << out;
    const auto link = root / "usr/OFX/Plugins/Tintara4.ofx.bundle";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link),
              fs::path(TINTARA_BINARY_DIR) / "TintaraConfig.app/Contents/Resources/Tintara4.ofx.bundle");
    ASSERT_EQ(tool({"list"}, out), 0);
    EXPECT_NE(out.find("ofx state=Installed installed=4.0.7 bundled=4.0.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1 state=Not installed installed= bundled=\n"), std::string::npos) << out;
    EXPECT_NE(out.find("3 state=Not installed installed= bundled=\n"), std::string::npos) << out;
    ASSERT_EQ(tool({"remove", "ofx"}, out), 0) << out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    ASSERT_EQ(tool({"list"}, out), 0);
    EXPECT_NE(out.find("ofx state=Not installed installed= bundled=4.0.7\n"), std::string::npos) << out;
}

// A root that is not there is refused before anything is made under it; removing what is not installed says
// so and succeeds.
TEST_F(PluginsToolTest, AMissingRootIsRefusedAndRemovingNothingSaysSo) {
    const fs::path missing = m_dir / "no" / "such";
    for (const char* action : {"install", "remove"}) {
        std::string out;
        EXPECT_EQ(test_support::run_to_end(
                      {test_support::tool_path(), "plugins", "--root", missing.string(), action, "ofx"}, out),
                  1)
            << action;
        EXPECT_EQ(out, "tintara-tool: plugins: the install root " + missing.string() +
                           " is not a folder (--root takes an existing folder)\n");
    }
    EXPECT_FALSE(fs::exists(m_dir / "no"));
    std::string out;
    EXPECT_EQ(tool({"remove", "transmit"}, out), 0) << out;
    EXPECT_EQ(out, "transmit is not installed; nothing to remove\n");
    EXPECT_TRUE(fs::is_empty(root));
    // A link whose bundle is gone is not installed, yet removing it clears the link.
    const auto link = root / "usr/OFX/Plugins/Tintara4.ofx.bundle";
    fs::create_directories(link.parent_path());
    fs::create_symlink(m_dir / "gone", link);
    std::string removed;
    EXPECT_EQ(tool({"remove", "ofx"}, removed), 0) << removed;
    EXPECT_EQ(removed.find("not installed"), std::string::npos) << removed;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(PluginsToolTest, PermissionFailureAsNobodyIsReported) {
    std::string out;
    EXPECT_EQ(tool({"install", "ofx"}, out, true), 1);
    EXPECT_NE(out.find("Privileged command failed: pkexec not found"), std::string::npos) << out;
    EXPECT_NE(out.find((root / "usr/OFX/Plugins/Tintara4.ofx.bundle").string() + " not installed"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(root / "usr"));
}

TEST_F(PluginsToolTest, LegacyBundlesAreRemoved) {
    fs::create_directories(root / "usr/OFX/Plugins/pelk_cc.ofx.bundle/Contents");
    std::string out;
    EXPECT_EQ(tool({"legacy"}, out), 0) << out;
    EXPECT_FALSE(fs::exists(root / "usr/OFX/Plugins/pelk_cc.ofx.bundle"));
}

// An update into a file system too small for the new version beside the old one: the old bundle stays
// byte for byte and is listed with its version, after the privileged retry failed for the same reason.
TEST_F(PluginsToolTest, UpdateIntoATooSmallFileSystemKeepsTheOldBundle) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root (CI runs the tests as root)";
    private_tmpfs tmpfs(root, 1 << 20);
    ASSERT_EQ(tmpfs.error, "");
    const auto old_resources = carry("old", "4.0.5", 384 << 10);
    const auto new_resources = carry("new", "4.0.7", 768 << 10);
    std::string out;
    ASSERT_EQ(tool({"--resources", old_resources, "install", "transmit"}, out), 0) << out;
    const auto before = snapshot(transmit_dest());
    EXPECT_EQ(before, snapshot(fs::path(old_resources) / "TintaraTransmitter.bundle"));
    EXPECT_EQ(tool({"--resources", new_resources, "install", "transmit"}, out), 1);
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
    EXPECT_NE(out.find("Privileged command failed: exit status 1"), std::string::npos) << out;
    EXPECT_EQ(snapshot(transmit_dest()), before);
    EXPECT_EQ(install_folder(), bundle_and_lock);
    ASSERT_EQ(tool({"--resources", new_resources, "list"}, out), 0);
    EXPECT_NE(out.find("transmit state=Update available installed=4.0.5 bundled=4.0.7\n"), std::string::npos)
        << out;
}

// A user who may write the install folder on another file system installs there without a privileged
// request: the kernel refuses to offload that copy, and the bytes are copied by reading and writing.
TEST_F(PluginsToolTest, CopyOntoAnotherFileSystemNeedsNoPrivilege) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root (CI runs the tests as root)";
    private_tmpfs tmpfs(root, 16 << 20);
    ASSERT_EQ(tmpfs.error, "");
    const auto resources = carry("carried", "4.0.7", (3 << 20) + 12345);
    struct stat from {
    }, to{};
    ASSERT_EQ(stat(resources.c_str(), &from), 0);
    ASSERT_EQ(stat(root.c_str(), &to), 0);
    ASSERT_NE(from.st_dev, to.st_dev);
    fs::create_directories(root / mediacore);
    for (auto p = root / mediacore; p != m_dir; p = p.parent_path())
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    std::string out;
    ASSERT_EQ(tool({"--resources", resources, "install", "transmit"}, out, true), 0) << out;
    EXPECT_EQ(out.find("Privileged"), std::string::npos) << out;
    EXPECT_EQ(snapshot(transmit_dest()), snapshot(fs::path(resources) / "TintaraTransmitter.bundle"));
    EXPECT_EQ(install_folder(), bundle_and_lock);
    ASSERT_EQ(tool({"--resources", resources, "list"}, out, true), 0);
    EXPECT_NE(out.find("transmit state=Installed installed=4.0.7 bundled=4.0.7\n"), std::string::npos) << out;
}

// An installer killed while it copies (here by SIGXFSZ at a file-size limit) leaves the installed bundle
// whole and listed; its partial copy is not listed and the next install clears it.
TEST_F(PluginsToolTest, InstallerKilledMidCopyLeavesTheOldBundleWhole) {
    const auto old_resources = carry("old", "4.0.5", 64 << 10);
    const auto new_resources = carry("new", "4.0.7", 512 << 10);
    std::string out;
    ASSERT_EQ(tool({"--resources", old_resources, "install", "transmit"}, out), 0) << out;
    const auto before = snapshot(transmit_dest());
    std::vector<std::string> args = {
        "/usr/bin/prlimit", "--fsize=131072", "--core=0",    "--",          test_support::tool_path(),
        "plugins",          "--root",         root.string(), "--resources", new_resources,
        "install",          "transmit"};
    EXPECT_EQ(test_support::run_to_end(args, out), -1) << "killed by a signal: " << out;
    EXPECT_TRUE(fs::exists(root / mediacore / ".TintaraTransmitter.bundle.new")) << "killed mid-copy";
    EXPECT_EQ(snapshot(transmit_dest()), before);
    ASSERT_EQ(tool({"--resources", new_resources, "list"}, out), 0);
    EXPECT_NE(out.find("transmit state=Update available installed=4.0.5 bundled=4.0.7\n"), std::string::npos)
        << out;
    ASSERT_EQ(tool({"--resources", new_resources, "install", "transmit"}, out), 0) << out;
    EXPECT_EQ(snapshot(transmit_dest()), snapshot(fs::path(new_resources) / "TintaraTransmitter.bundle"));
    EXPECT_EQ(install_folder(), bundle_and_lock);
}

// Two installers of one bundle at once, twenty times, from nothing installed and over a third version, in
// both orders of start: the installed bundle is always one whole source, byte for byte, and an installer of
// that source reported success; an installer that failed says another one kept the bundle.
TEST_F(PluginsToolTest, TwoInstallersAtOnceLeaveOneWholeBundle) {
    const std::string sources[] = {carry_spread("a", "4.0.6"), carry_spread("b", "4.0.7")};
    const char* versions[] = {"4.0.6", "4.0.7"};
    const auto old_resources = carry_spread("old", "4.0.5");
    const std::map<std::string, std::string> whole[] = {
        snapshot(fs::path(sources[0]) / "TintaraTransmitter.bundle"),
        snapshot(fs::path(sources[1]) / "TintaraTransmitter.bundle")};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string out;
        const std::vector<std::string> start =
            round % 2 ? std::vector<std::string>{"--resources", old_resources, "install", "transmit"}
                      : std::vector<std::string>{"remove", "transmit"};
        ASSERT_EQ(tool(start, out), 0) << out;
        const int first = (round / 2) % 2;
        std::unique_ptr<test_support::child_process> installers[2];
        for (const int i : {first, 1 - first})
            installers[i] = std::make_unique<test_support::child_process>(
                std::vector<std::string>{test_support::tool_path(), "plugins", "--root", root.string(),
                                         "--resources", sources[i], "install", "transmit"});
        int status[2];
        for (int i = 0; i < 2; ++i) status[i] = installers[i]->finish();
        const auto installed = snapshot(transmit_dest());
        const int which = installed == whole[0] ? 0 : installed == whole[1] ? 1 : -1;
        ASSERT_NE(which, -1) << "a bundle that is neither source: " << installers[0]->transcript() << "\n"
                             << installers[1]->transcript();
        EXPECT_EQ(status[which], 0) << installers[which]->transcript();
        for (int i = 0; i < 2; ++i) {
            if (status[i] == 0) continue;
            EXPECT_NE(installers[i]->transcript().find("Another installer is still working on"),
                      std::string::npos)
                << installers[i]->transcript();
        }
        EXPECT_EQ(install_folder(), bundle_and_lock);
        ASSERT_EQ(tool({"--resources", sources[which], "list"}, out), 0);
        EXPECT_NE(out.find(std::string("transmit state=Installed installed=") + versions[which]),
                  std::string::npos)
            << out;
    }
}

// A lock path that is not a regular file makes an install and a removal end at once with status 1 and the
// reason (timeout's 124 would say they did not end within 35 s): nothing is made or changed where a link
// points and the bundle stays as it was.
TEST_F(PluginsToolTest, LockPathThatIsNotARegularFileEndsInstallAndRemoval) {
    const auto resources = carry("carried", "4.0.7", 1000);
    const auto old_resources = carry("old", "4.0.5", 1000);
    const auto elsewhere = m_dir / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "file") << "kept";
    const fs::path lock = root / mediacore / ".TintaraTransmitter.bundle.lock";
    struct lock_kind {
        const char* what;
        const char* type;
        std::function<void()> make;
    };
    const lock_kind kinds[] = {
        {"FIFO", "a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
        {"dangling link", "a symbolic link", [&] { fs::create_symlink(elsewhere / "absent", lock); }},
        {"link to a file", "a symbolic link", [&] { fs::create_symlink(elsewhere / "file", lock); }},
        {"folder", "a folder", [&] { fs::create_directory(lock); }},
        {"device", "a device", [&] { ASSERT_EQ(mknod(lock.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }},
    };
    std::string out;
    ASSERT_EQ(tool({"--resources", old_resources, "install", "transmit"}, out), 0) << out;
    const auto before = snapshot(transmit_dest());
    for (const auto& k : kinds) {
        for (const char* action : {"install", "remove"}) {
            SCOPED_TRACE(std::string(action) + ", " + k.what);
            fs::remove_all(lock);
            k.make();
            const auto type = fs::symlink_status(lock).type();
            EXPECT_EQ(test_support::run_to_end(
                          {"/usr/bin/timeout", "-k", "5", "35", test_support::tool_path(), "plugins",
                           "--root", root.string(), "--resources", resources, action, "transmit"},
                          out),
                      1)
                << out;
            EXPECT_NE(out.find("Lock file " + lock.string() + " refused (" + k.type +
                               ", not a regular file); " + transmit_dest().string() + " not changed"),
                      std::string::npos)
                << out;
            EXPECT_EQ(fs::symlink_status(lock).type(), type);
            EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "absent")));
            EXPECT_EQ(snapshot(transmit_dest()), before);
        }
    }
    std::ifstream in(elsewhere / "file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

// "--root -x" names the folder -x of the current one; the link and the copy both land there.
TEST_F(PluginsToolTest, RootNamedDashX) {
    const auto resources = carry("carried", "4.0.7", 1000);
    carry("carried", "4.0.7", 1000, "Tintara4.ofx.bundle");
    const auto dashed = m_dir / "-x";
    fs::create_directory(dashed);  // a root must exist; the folders under it need not
    std::string out;
    for (const char* kind : {"ofx", "transmit"}) {
        EXPECT_EQ(
            test_support::run_to_end({"/usr/bin/env", "-C", m_dir.string(), test_support::tool_path(),
                                      "plugins", "--root", "-x", "--resources", resources, "install", kind},
                                     out),
            0)
            << out;
        EXPECT_EQ(out.find("Privileged command failed"), std::string::npos) << out;
    }
    EXPECT_EQ(fs::read_symlink(dashed / "usr/OFX/Plugins/Tintara4.ofx.bundle"),
              fs::path(resources) / "Tintara4.ofx.bundle");
    EXPECT_EQ(snapshot(dashed / mediacore / "TintaraTransmitter.bundle"),
              snapshot(fs::path(resources) / "TintaraTransmitter.bundle"));
    root = dashed;
    ASSERT_EQ(tool({"--resources", resources, "list"}, out), 0);
    EXPECT_NE(out.find("ofx state=Installed installed=4.0.7 bundled=4.0.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("transmit state=Installed installed=4.0.7 bundled=4.0.7\n"), std::string::npos) << out;
}

// A user owns the folder above an install folder and puts a link to a folder of root's in its place: root's
// install and removal of either plug-in end with status 1, naming the folder and the reason, and nothing is
// made in or taken from the linked folder.
TEST_F(PluginsToolTest, RootRefusesAUsersLinkAboveTheInstallFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "the folder rule binds root's installs only";
    struct attack {
        const char* kind;
        fs::path owned;
        fs::path link;
        const char* bundle;
    };
    const attack attacks[] = {
        {"ofx", root / "usr/OFX", root / "usr/OFX/Plugins", "Tintara4.ofx.bundle"},
        {"transmit", (root / mediacore).parent_path(), root / mediacore, "TintaraTransmitter.bundle"},
    };
    const auto resources = carry("carried", "4.0.7", 1000);
    carry("carried", "4.0.7", 1000, "Tintara4.ofx.bundle");
    const auto target = m_dir / "system";
    carry("system", "4.0.1", 1000);
    carry("system", "4.0.1", 1000, "Tintara4.ofx.bundle");  // what a removal through the link would take
    const auto before = snapshot(target);
    for (const auto& a : attacks) {
        ASSERT_EQ(test_support::plant_others_link(a.owned, a.link, target), 0);
        for (const char* action : {"install", "remove"}) {
            SCOPED_TRACE(std::string(action) + " " + a.kind);
            std::string out;
            EXPECT_EQ(tool({"--resources", resources, action, a.kind}, out), 1) << out;
            EXPECT_NE(out.find("Folder " + a.owned.string() + " refused (owned by uid " +
                               std::to_string(test_support::unused_uid) + "); " +
                               (a.link / a.bundle).string() + " not changed"),
                      std::string::npos)
                << out;
            EXPECT_EQ(snapshot(target), before);
        }
    }
}

// A folder on the way that a user may write through an ACL, or that root's group may write, ends root's
// install with status 1, naming the folder and the reason, and nothing is made below it.
TEST_F(PluginsToolTest, RootRefusesAFolderAGroupOrAnAclLetsOthersWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "the folder rule binds root's installs only";
    const auto resources = carry("carried", "4.0.7", 1000, "Tintara4.ofx.bundle");
    const auto usr = root / "usr";
    for (const auto& o : test_support::write_openings()) {
        SCOPED_TRACE(o.what);
        fs::remove_all(usr);
        fs::create_directory(usr);
        ASSERT_EQ(o.open(usr, test_support::unused_uid), 0);
        std::string out;
        EXPECT_EQ(tool({"--resources", resources, "install", "ofx"}, out), 1) << out;
        EXPECT_NE(out.find("Folder " + usr.string() + " refused (" + o.refusal + "); " +
                           (usr / "OFX/Plugins/Tintara4.ofx.bundle").string() + " not changed"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(fs::is_empty(usr));
    }
}

// An administrator's own links on the way, absolute and relative (usr and Library moved to another disk):
// root installs, updates and removes both plug-ins through them; the bundles land on the other disk and the
// links stay.
TEST_F(PluginsToolTest, RootFollowsItsOwnLinksOnTheWay) {
    if (geteuid() != 0) GTEST_SKIP() << "the folder rule binds root's installs only";
    const auto resources = carry("carried", "4.0.7", 1000);
    carry("carried", "4.0.7", 1000, "Tintara4.ofx.bundle");
    const auto update = carry("update", "4.0.8", 1000);
    carry("update", "4.0.8", 1000, "Tintara4.ofx.bundle");
    const auto disk = m_dir / "disk";
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative links" : "absolute links");
        fs::remove_all(disk);
        for (const char* top : {"usr", "Library"}) {
            fs::create_directories(disk / top);
            fs::remove(root / top);
            fs::create_directory_symlink(relative ? fs::path("../disk") / top : disk / top, root / top);
        }
        std::string out;
        for (const auto& from : {resources, update})
            for (const char* kind : {"ofx", "transmit"})
                EXPECT_EQ(tool({"--resources", from, "install", kind}, out), 0) << out;
        EXPECT_EQ(fs::read_symlink(disk / "usr/OFX/Plugins/Tintara4.ofx.bundle"),
                  fs::path(update) / "Tintara4.ofx.bundle");
        EXPECT_EQ(snapshot(disk / mediacore / "TintaraTransmitter.bundle"),
                  snapshot(fs::path(update) / "TintaraTransmitter.bundle"));
        for (const char* kind : {"ofx", "transmit"}) EXPECT_EQ(tool({"remove", kind}, out), 0) << out;
        EXPECT_FALSE(fs::exists(fs::symlink_status(disk / "usr/OFX/Plugins/Tintara4.ofx.bundle")));
        EXPECT_FALSE(fs::exists(disk / mediacore / "TintaraTransmitter.bundle"));
        for (const char* top : {"usr", "Library"}) EXPECT_TRUE(fs::is_symlink(root / top)) << top;
    }
}

// In a fresh root of their own, a user's OpenFX install makes its folders and its link with the user's own
// rights: no administrator is asked (there is none to ask here).
TEST_F(PluginsToolTest, AUsersOwnFreshRootTakesTheLinkWithoutAnAdministrator) {
    if (geteuid() != 0) GTEST_SKIP() << "the other user needs root to be made";
    const auto resources = carry("carried", "4.0.7", 1000, "Tintara4.ofx.bundle");
    ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
    std::string out;
    EXPECT_EQ(tool({"--resources", resources, "install", "ofx"}, out, true), 0) << out;
    EXPECT_EQ(out.find("Privileged"), std::string::npos) << out;
    EXPECT_EQ(fs::read_symlink(root / "usr/OFX/Plugins/Tintara4.ofx.bundle"),
              fs::path(resources) / "Tintara4.ofx.bundle");
    EXPECT_EQ(tool({"remove", "ofx"}, out, true), 0) << out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "usr/OFX/Plugins/Tintara4.ofx.bundle")));
}

// The install folder is sticky and writable by everyone. A user plants the new copy's folder beside the
// bundle, holding "d" with files named like those of a folder the installer may change, and keeps exchanging
// "d" with a link to that folder. Ten installs by root (refused: the folder is writable by other users) and
// ten by another user (who clears the leftover without following links) take nothing from that folder.
TEST_F(PluginsToolTest, ASwappedLinkInASharedInstallFolderTakesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "the users of this race need root to be made";
    constexpr uid_t installer_uid = test_support::unused_uid + 1;
    const auto resources = carry("carried", "4.0.7", 1000);
    const auto folder = root / mediacore;
    fs::create_directories(folder);
    fs::permissions(folder, static_cast<fs::perms>(01777));
    for (const uid_t installer : {uid_t{0}, installer_uid}) {
        SCOPED_TRACE(installer == 0 ? "root installs" : "another user installs");
        const auto precious = m_dir / ("precious" + std::to_string(installer));
        fs::create_directories(precious);
        for (int i = 0; i < 2000; ++i) std::ofstream(precious / ("file" + std::to_string(i))) << i;
        ASSERT_EQ(chown(precious.c_str(), installer, installer), 0);
        for (const auto& entry : fs::directory_iterator(precious))
            ASSERT_EQ(chown(entry.path().c_str(), installer, installer), 0);
        const auto before = snapshot(precious);
        const auto staging = folder / ".TintaraTransmitter.bundle.new";
        fs::remove_all(staging);
        test_support::shared_counter exchanges;
        test_support::unprivileged_child user([&] {
            if (mkdir(staging.c_str(), 0777) != 0 || chmod(staging.c_str(), 0777) != 0) return 1;
            return test_support::swap_folder_with_link(staging.string(), "d", precious.string(),
                                                       exchanges.get());
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (exchanges.get()->load() < 100 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(exchanges.get()->load(), 100) << "the user's exchanges did not start";
        for (int round = 0; round < 10; ++round) {
            std::string out;
            std::vector<std::string> args = {test_support::tool_path(),
                                             "plugins",
                                             "--root",
                                             root.string(),
                                             "--resources",
                                             resources,
                                             "install",
                                             "transmit"};
            if (installer != 0) {
                const auto id = std::to_string(installer);
                args.insert(args.begin(),
                            {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
            }
            const int status = test_support::run_to_end(args, out);
            if (installer == 0) {
                EXPECT_EQ(status, 1) << out;
                EXPECT_NE(out.find("Folder " + folder.string() + " refused (writable by other users)"),
                          std::string::npos)
                    << out;
            }
        }
        user.stop();
        EXPECT_EQ(snapshot(precious), before);
    }
}

// A temporary root that root made under the sticky /tmp is root's own: installs, the list and removals work
// there as in any root-owned folder.
TEST_F(PluginsToolTest, RootInstallsUnderItsTemporaryFolderInTmp) {
    if (geteuid() != 0) GTEST_SKIP() << "the folder rule binds root's installs only";
    char name[] = "/tmp/tintara-root-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    const auto resources = carry("carried", "4.0.7", 1000);
    carry("carried", "4.0.7", 1000, "Tintara4.ofx.bundle");
    std::string out;
    for (const char* kind : {"ofx", "transmit"}) {
        EXPECT_EQ(tool({"--resources", resources, "install", kind}, out), 0) << out;
        EXPECT_EQ(out.find("refused"), std::string::npos) << out;
    }
    ASSERT_EQ(tool({"--resources", resources, "list"}, out), 0);
    EXPECT_NE(out.find("ofx state=Installed installed=4.0.7 bundled=4.0.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("transmit state=Installed installed=4.0.7 bundled=4.0.7\n"), std::string::npos) << out;
    for (const char* kind : {"ofx", "transmit"}) EXPECT_EQ(tool({"remove", kind}, out), 0) << out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "usr/OFX/Plugins/Tintara4.ofx.bundle")));
    EXPECT_FALSE(fs::exists(root / mediacore / "TintaraTransmitter.bundle"));
    fs::remove_all(root);
}

TEST_F(PluginsToolTest, UsageErrorsNameTheBadWord) {
    struct usage_case {
        std::vector<std::string> args;
        const char* named;
    };
    const usage_case cases[] = {
        {{"install", "7"}, "\"7\""},
        {{"install"}, "usage"},
        {{"frobnicate"}, "\"frobnicate\""},
        {{"--colour", "list"}, "\"--colour\""},
        {{"list", "--resources"}, "--resources"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(tool(c.args, out), 2) << c.named;
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
    }
    std::string out;
    EXPECT_EQ(tool({"--help"}, out), 0);
    EXPECT_EQ(out.rfind("usage: tintara-tool plugins", 0), 0u) << out;
}

}  // namespace
