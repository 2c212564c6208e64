// The installer under a temporary root: link and copy installs, privileged retries, removal, legacy bundles.
#include "config/plugin_installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "config/install_steps.h"
#include "install_fixture.h"
#include "tests/support/link_swapper.h"
#include "tests/support/log_capture.h"
#include "tests/support/posix_acl.h"
#include "tests/support/unprivileged_child.h"

using namespace config_test;
using qel::PluginInstaller;
using qel::PluginKind;

namespace {

// While it lives, files this process and its children write may not grow past `bytes`; such a write fails
// with EFBIG instead of raising SIGXFSZ.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_saved.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};

// From here on, this process's renameat2 calls fail with EINVAL, as on a file system that cannot exchange two
// names in one rename (NFS, FUSE); rename itself is a call of its own and still works.
void refuse_rename_exchange() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        std::_Exit(3);
}

// Every file and link under a folder with its content (a link as its target): equal snapshots are
// byte-identical trees.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[name] = std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            files[name] = "folder";
        }
    }
    return files;
}

// Records every open, change, creation and removal of the watched paths (a link itself, not its target)
// until read: the kernel queues the events before the call that caused them returns.
class file_watch {
public:
    file_watch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(m_fd, 0); }
    ~file_watch() { close(m_fd); }
    file_watch(const file_watch&) = delete;
    file_watch& operator=(const file_watch&) = delete;

    void add(const fs::path& path) {
        constexpr uint32_t events = IN_OPEN | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW;
        EXPECT_GE(inotify_add_watch(m_fd, path.c_str(), events), 0) << path;
    }
    // The number of events queued since the last call.
    int events() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;
                 at += static_cast<ssize_t>(sizeof(inotify_event) +
                                            reinterpret_cast<const inotify_event*>(buffer + at)->len))
                ++count;
        return count;
    }

private:
    int m_fd;
};

class PluginInstallerTest : public InstallTest {
protected:
    fs::path ofx_dir() const { return root / "usr/OFX/Plugins"; }
    fs::path ofx_dest() const { return ofx_dir() / "Tintara4.ofx.bundle"; }
    fs::path mediacore_dir() const {
        return root / "Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore";
    }
    std::string ofx_source() const { return (fs::path(resources) / "Tintara4.ofx.bundle").string(); }
    fs::path transmit_dest() const { return mediacore_dir() / "TintaraTransmitter.bundle"; }
    fs::path fresh() const { return mediacore_dir() / ".TintaraTransmitter.bundle.new"; }
    fs::path aside() const { return mediacore_dir() / ".TintaraTransmitter.bundle.old"; }
    bool leftovers() const {
        return fs::exists(fs::symlink_status(fresh())) || fs::exists(fs::symlink_status(aside()));
    }
    // The carried transmit bundle at `version` with a payload of `bytes`.
    void carry_transmit(const char* version, std::size_t bytes) {
        fs::remove_all(fs::path(resources) / "TintaraTransmitter.bundle");
        const auto bundle = make_bundle(resources, "TintaraTransmitter.bundle", version);
        write(bundle / "Contents/Linux-x86-64/payload.so", std::string(bytes, 'n'));
    }
    // A FIFO inside the carried transmit bundle, which no copy takes.
    void add_fifo() {
        EXPECT_EQ(mkfifo((fs::path(resources) / "TintaraTransmitter.bundle/Contents/pipe").c_str(), 0644), 0);
    }
};

TEST_F(PluginInstallerTest, CorrectLinkIsKeptWithoutRequest) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    fs::create_directories(ofx_dir());
    fs::create_directory_symlink(ofx_source(), ofx_dest());
    LogCapture log;
    EXPECT_TRUE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
    EXPECT_EQ(log.count("info Symlink exists " + ofx_dest().string()), 1);
    EXPECT_EQ(log.count("info " + ofx_dest().string() + " installed"), 1);
    EXPECT_TRUE(runner->commands.empty());
}

TEST_F(PluginInstallerTest, CopiedFolderIsReplacedByLinkStoringTheSourceAsBuilt) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    make_bundle(ofx_dir(), "Tintara4.ofx.bundle", "4.0.1\n");
    ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
    ASSERT_TRUE(fs::is_symlink(ofx_dest()));
    EXPECT_EQ(fs::read_symlink(ofx_dest()).string(), ofx_source());
    EXPECT_NE(ofx_source().find("/Contents/MacOS/../Resources/"), std::string::npos);
    EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Ofx), "4.0.7");
    EXPECT_TRUE(runner->commands.empty());
}

// A user who may not make the install folder has no lock file to take either: the command makes the folders
// one at a time from "/", moves into the install folder, takes the lock there and then names only entries of
// that folder.
TEST_F(PluginInstallerTest, MissingInstallFolderIsMadeByThePrivilegedCommand) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    LogCapture log;
    {
        as_nobody nobody;
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
    }
    ASSERT_EQ(runner->commands.size(), 1u);
    EXPECT_EQ(runner->commands[0].rfind("cd / && ", 0), 0u) << runner->commands[0];
    // The folder's path is only the walk's data; every program is given names inside its folder.
    const auto walked = "rest=" + qel::shell_quote(ofx_dir().string());
    EXPECT_NE(runner->commands[0].find(walked), std::string::npos) << runner->commands[0];
    EXPECT_EQ(runner->commands[0].find(ofx_dir().string()), runner->commands[0].rfind(ofx_dir().string()));
    const std::vector<std::vector<std::string>> calls = {
        {"mkdir", "--", "./usr"},
        {"mkdir", "--", "./OFX"},
        {"mkdir", "--", "./Plugins"},
        {"flock", "-w", "30", "-E", "75", "--", "9"},
        {"rm", "-rf", "--", "./Tintara4.ofx.bundle"},
        {"ln", "-s", "--", ofx_source(), "./Tintara4.ofx.bundle"}};
    EXPECT_EQ(runner->parsed, calls);
    const std::vector<std::string> folders = {
        root.string(),      (root / "usr").string(), (root / "usr/OFX").string(),
        ofx_dir().string(), ofx_dir().string(),      ofx_dir().string()};
    EXPECT_EQ(runner->parsed_folders, folders);
    EXPECT_EQ(fs::read_symlink(ofx_dest()).string(), ofx_source());
    EXPECT_EQ(PluginInstaller().is_missing(PluginKind::Ofx), 0);
}

TEST_F(PluginInstallerTest, CancelledPromptFailsTheInstall) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    runner->refuse = true;
    LogCapture log;
    {
        as_nobody nobody;
        EXPECT_FALSE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
    }
    EXPECT_EQ(log.count("error Privileged command failed: User canceled."), 1);
    EXPECT_EQ(log.count("error " + ofx_dest().string() + " not installed"), 1);
    EXPECT_EQ(PluginInstaller().is_missing(PluginKind::Ofx), 1);
}

TEST_F(PluginInstallerTest, CopyInstallReplacesTheWholeFolder) {
    make_bundle(resources, "TintaraTransmitter.bundle", "4.0.7\n");
    const auto dest = mediacore_dir() / "TintaraTransmitter.bundle";
    make_bundle(mediacore_dir(), "TintaraTransmitter.bundle", "4.0.5\n");
    write(dest / "Contents/old_only.txt", "stale");
    ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    EXPECT_FALSE(fs::is_symlink(dest));
    EXPECT_FALSE(fs::exists(dest / "Contents/old_only.txt"));
    EXPECT_TRUE(fs::exists(dest / "Contents/Linux-x86-64/payload.so"));
    EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Transmit), "4.0.7");
    EXPECT_TRUE(runner->commands.empty());
}

// An update that cannot finish (a file-size limit stops the copy, the new bundle holds a FIFO) keeps the
// installed bundle byte for byte and leaves nothing beside it; so does its privileged retry, which fails at
// the same limit or is refused.
TEST_F(PluginInstallerTest, FailedUpdateKeepsTheInstalledBundleWhole) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO in the new bundle, the request refused" : "a file-size limit");
        runner->commands.clear();
        runner->refuse = fifo;
        make_bundle(mediacore_dir(), "TintaraTransmitter.bundle", "4.0.5\n");
        const auto before = snapshot(transmit_dest());
        carry_transmit("4.0.7\n", 256 << 10);
        if (fifo) add_fifo();
        LogCapture log;
        {
            std::optional<file_size_limit> limit;
            if (!fifo) limit.emplace(64 << 10);
            EXPECT_FALSE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
        }
        EXPECT_EQ(log.count("error " + transmit_dest().string() + " not installed"), 1);
        EXPECT_NE(log.text().find(fifo ? "neither a folder nor a regular file" : "File too large"),
                  std::string::npos)
            << log.text();
        EXPECT_EQ(snapshot(transmit_dest()), before);
        EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Transmit), "4.0.5");
        EXPECT_FALSE(leftovers());
        EXPECT_EQ(runner->commands.size(), 1u);
    }
}

// Whatever stops the user's copy, administrator rights may get past it (root may write where the user may
// not: quotas, reserved blocks), so every failure is retried; here the user's file-size limit does not bind
// the privileged side.
TEST_F(PluginInstallerTest, CopyFailureOfAnyKindIsRetriedWithAdministratorRights) {
    make_bundle(mediacore_dir(), "TintaraTransmitter.bundle", "4.0.5\n");
    carry_transmit("4.0.7\n", 256 << 10);
    std::optional<file_size_limit> limit(std::in_place, 64 << 10);
    runner->on_run = [&limit] { limit.reset(); };
    LogCapture log;
    ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    EXPECT_NE(log.text().find("error Copy install failed: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("File too large"), std::string::npos) << log.text();
    EXPECT_EQ(runner->commands.size(), 1u);
    EXPECT_EQ(snapshot(transmit_dest()), snapshot(fs::path(resources) / "TintaraTransmitter.bundle"));
    EXPECT_FALSE(leftovers());
}

// What a killed install leaves is never listed and is cleared by the next install: a partial new copy
// beside the bundle, or the bundle set aside between the two renames, which comes back even when the next
// install fails.
TEST_F(PluginInstallerTest, LeftoversOfAKilledInstallAreClearedByTheNext) {
    make_bundle(mediacore_dir(), "TintaraTransmitter.bundle", "4.0.5\n");
    write(fresh() / "Contents/Linux-x86-64/payload.so", "partial");
    EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Transmit), "4.0.5");
    carry_transmit("4.0.7\n", 1000);
    ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Transmit), "4.0.7");
    EXPECT_FALSE(leftovers());

    const auto before = snapshot(transmit_dest());
    fs::rename(transmit_dest(), aside());
    write(fresh() / "Contents/Linux-x86-64/payload.so", "partial");
    EXPECT_EQ(PluginInstaller().is_missing(PluginKind::Transmit), 1);
    add_fifo();
    runner->refuse = true;
    LogCapture log;
    EXPECT_FALSE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    EXPECT_EQ(log.count("info Restoring " + transmit_dest().string() + " set aside by an interrupted update"),
              1);
    EXPECT_EQ(snapshot(transmit_dest()), before);
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(runner->commands.size(), 1u) << "the refused retry";
}

// Without an exchange the update sets the old bundle aside, renames the new one in and removes the old one.
TEST_F(PluginInstallerTest, UpdateWithoutAnExchangeSetsTheOldBundleAside) {
    make_bundle(mediacore_dir(), "TintaraTransmitter.bundle", "4.0.5\n");
    carry_transmit("4.0.7\n", 1000);
    EXPECT_EXIT(
        {
            refuse_rename_exchange();
            const bool refused = renameat2(AT_FDCWD, resources.c_str(), AT_FDCWD, transmit_dest().c_str(),
                                           RENAME_EXCHANGE) != 0 &&
                                 errno == EINVAL;
            std::_Exit(refused && PluginInstaller().install_plugin(PluginKind::Transmit, resources) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(snapshot(transmit_dest()), snapshot(fs::path(resources) / "TintaraTransmitter.bundle"));
    EXPECT_FALSE(leftovers());
    EXPECT_TRUE(runner->commands.empty());
}

// The privileged command keeps the same promises: a bundle set aside by a killed update comes back, a
// copy that fails (here at a file-size limit) leaves the installed bundle as it was, and a whole copy
// replaces it.
TEST_F(PluginInstallerTest, PrivilegedUpdateSwapsOnlyAWholeCopy) {
    make_bundle(mediacore_dir(), "TintaraTransmitter.bundle", "4.0.5\n");
    const auto before = snapshot(transmit_dest());
    fs::rename(transmit_dest(), aside());
    write(fresh() / "Contents/Linux-x86-64/payload.so", "partial");
    carry_transmit("4.0.7\n", 256 << 10);
    {
        file_size_limit limit(64 << 10);
        as_nobody nobody;
        EXPECT_FALSE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    }
    ASSERT_EQ(runner->commands.size(), 1u);
    EXPECT_EQ(snapshot(transmit_dest()), before);
    EXPECT_FALSE(leftovers());

    const auto first_calls = runner->parsed.size();
    {
        as_nobody nobody;
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    }
    ASSERT_EQ(runner->commands.size(), 2u);
    EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Transmit), "4.0.7");
    EXPECT_EQ(snapshot(transmit_dest()), snapshot(fs::path(resources) / "TintaraTransmitter.bundle"));
    EXPECT_FALSE(leftovers());
    const std::vector<std::string> set_aside = {"mv", "--", "./TintaraTransmitter.bundle",
                                                "./.TintaraTransmitter.bundle.old"};
    const std::vector<std::string> moved_in = {"mv", "--", "./.TintaraTransmitter.bundle.new",
                                               "./TintaraTransmitter.bundle"};
    const std::vector<std::vector<std::string>> calls(runner->parsed.begin() + first_calls,
                                                      runner->parsed.end());
    const auto at = std::find(calls.begin(), calls.end(), set_aside);
    ASSERT_NE(at, calls.end());
    EXPECT_EQ(std::find(calls.begin(), at, moved_in), at) << "the old bundle is set aside first";
    EXPECT_NE(std::find(at, calls.end(), moved_in), calls.end());
}

// Another installer holding the destination's lock: an install, an update or a removal waits for it a bounded
// time, then fails with the reason logged, changes nothing and asks for no administrator rights (rights do
// not end another installer's work); once the lock is free the same request succeeds.
TEST_F(PluginInstallerTest, AnotherInstallersLockIsWaitedForThenFailsWithoutARequest) {
    struct lock_case {
        const char* what;
        PluginKind kind;
        bool remove;
    };
    const lock_case cases[] = {
        {"link install over a copied bundle", PluginKind::Ofx, false},
        {"copy update", PluginKind::Transmit, false},
        {"removal", PluginKind::Transmit, true},
    };
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    carry_transmit("4.0.7\n", 1000);
    qel::set_install_lock_wait(std::chrono::milliseconds(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dest = c.kind == PluginKind::Ofx ? ofx_dest() : transmit_dest();
        fs::remove_all(dest);
        make_bundle(dest.parent_path(), dest.filename().string(), "4.0.5\n");
        const auto before = snapshot(dest);
        const auto request = [&] {
            return c.remove ? PluginInstaller().uninstall_plugin(c.kind)
                            : PluginInstaller().install_plugin(c.kind, resources);
        };
        {
            held_lock other(dest.string());
            LogCapture log;
            EXPECT_FALSE(request());
            EXPECT_EQ(log.count("error Another installer is still working on " + dest.string() +
                                "; gave up after 0.1 s"),
                      1)
                << log.text();
            EXPECT_EQ(snapshot(dest), before);
        }
        EXPECT_TRUE(runner->commands.empty());
        ASSERT_TRUE(request());
        EXPECT_EQ(fs::exists(fs::symlink_status(dest)), !c.remove);
        EXPECT_EQ(qel::read_bundle_version(dest.string()), c.remove ? "" : "4.0.7");
        EXPECT_TRUE(runner->commands.empty());
    }
}

// A user who may not make the lock file (nor open the one there) leaves the lock to the privileged command,
// which waits for it just as long and ends with a status of its own that is logged as the same reason.
TEST_F(PluginInstallerTest, PrivilegedCommandTakesTheLockTheUserCouldNot) {
    carry_transmit("4.0.7\n", 1000);
    make_bundle(mediacore_dir(), "TintaraTransmitter.bundle", "4.0.5\n");
    const auto before = snapshot(transmit_dest());
    qel::set_install_lock_wait(std::chrono::milliseconds(100));
    {
        held_lock other(transmit_dest().string(), 0600);
        LogCapture log;
        {
            as_nobody nobody;
            EXPECT_FALSE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
        }
        ASSERT_EQ(runner->commands.size(), 1u);
        EXPECT_NE(runner->commands[0].find(" && flock -w 0.1 -E 75 -- 9 && "), std::string::npos)
            << runner->commands[0];
        EXPECT_EQ(log.count("error Privileged command failed: exit status 75"), 1) << log.text();
        EXPECT_EQ(log.count("error Another installer is still working on " + transmit_dest().string() +
                            "; gave up after 0.1 s"),
                  1)
            << log.text();
        EXPECT_EQ(snapshot(transmit_dest()), before);
        EXPECT_FALSE(leftovers());
    }
    {
        as_nobody nobody;
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    }
    EXPECT_EQ(runner->commands.size(), 2u);
    EXPECT_EQ(snapshot(transmit_dest()), snapshot(fs::path(resources) / "TintaraTransmitter.bundle"));
}

// A lock path that is not a regular file is refused with the reason by the user's step (the folder is the
// user's) and by the privileged one (the user may not look into the folder, so the command checks): an
// install, an update and a removal fail without waiting, the lock path is never opened, nothing is made or
// opened where a link points, and the bundle stays as it was.
TEST_F(PluginInstallerTest, LockPathThatIsNotARegularFileIsRefusedByEveryStep) {
    const auto elsewhere = root / "elsewhere";
    struct lock_kind {
        const char* what;
        const char* type;
        std::function<void(const fs::path&)> make;
    };
    const lock_kind kinds[] = {
        {"FIFO", "a FIFO", [](const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
        {"dangling link", "a symbolic link",
         [&](const fs::path& lock) { fs::create_symlink(elsewhere / "absent", lock); }},
        {"link to a file", "a symbolic link",
         [&](const fs::path& lock) { fs::create_symlink(elsewhere / "file", lock); }},
        {"folder", "a folder",
         [](const fs::path& lock) {
             fs::create_directory(lock);
             write(lock / "inside", "kept");
         }},
        {"device", "a device",
         [](const fs::path& lock) { ASSERT_EQ(mknod(lock.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }},
    };
    struct action {
        const char* what;
        PluginKind kind;
        bool remove;
    };
    const action actions[] = {
        {"link install over a copied bundle", PluginKind::Ofx, false},
        {"copy update", PluginKind::Transmit, false},
        {"removal", PluginKind::Transmit, true},
    };
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    carry_transmit("4.0.7\n", 1000);
    write(elsewhere / "file", "kept");
    for (const bool privileged : {false, true}) {
        for (const auto& a : actions) {
            const fs::path dest = a.kind == PluginKind::Ofx ? ofx_dest() : transmit_dest();
            const fs::path lock = qel::lock_path(dest.string());
            fs::remove_all(dest.parent_path());
            make_bundle(dest.parent_path(), dest.filename().string(), "4.0.5\n");
            if (privileged) {
                give_to_root(dest.parent_path());  // the user's rounds gave the folders above to nobody
                fs::permissions(dest.parent_path(), fs::perms::owner_all);  // closed to nobody
            } else {
                give_to_nobody(dest.parent_path());
            }
            const auto before = snapshot(dest);
            for (const auto& k : kinds) {
                SCOPED_TRACE(std::string(privileged ? "privileged step, " : "user's step, ") + a.what + ", " +
                             k.what);
                fs::remove_all(lock);
                k.make(lock);
                const auto type = fs::symlink_status(lock).type();
                file_watch watch;
                watch.add(lock);
                watch.add(elsewhere);
                watch.add(elsewhere / "file");
                runner->commands.clear();
                LogCapture log;
                {
                    as_nobody nobody;
                    EXPECT_FALSE(a.remove ? PluginInstaller().uninstall_plugin(a.kind)
                                          : PluginInstaller().install_plugin(a.kind, resources));
                }
                const auto reason = privileged ? std::string("not a regular file")
                                               : std::string(k.type) + ", not a regular file";
                EXPECT_EQ(log.count("error Lock file " + lock.string() + " refused (" + reason + "); " +
                                    dest.string() + " not changed"),
                          1)
                    << log.text();
                EXPECT_EQ(runner->commands.size(), privileged ? 1u : 0u);
                EXPECT_EQ(log.count("error Privileged command failed: exit status 76"), privileged ? 1 : 0)
                    << log.text();
                EXPECT_EQ(watch.events(), 0) << "the lock path or a link's target was opened or changed";
                EXPECT_EQ(fs::symlink_status(lock).type(), type);
                EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "absent")));
                EXPECT_EQ(snapshot(dest), before);
            }
            fs::remove_all(lock);
        }
    }
    std::ifstream in(elsewhere / "file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

// Root's own step and the privileged command act in the install folder only through folders no one but root
// may change, so that nothing can put a link in place of the lock file or the bundle between their checks and
// their work; a sticky folder above root's own is such a folder. Any folder that a group, an ACL or others
// let someone else write ends both before they change anything, and the folder and the reason are logged.
TEST_F(PluginInstallerTest, BothStepsWorkOnlyThroughFoldersOnlyRootMayChange) {
    struct folder_case {
        const char* what;
        fs::path folder;
        std::function<void(const fs::path&)> make;
        const char* refusal;  // nullptr when the install goes through
    };
    const auto mode = [](unsigned m) {
        return [m](const fs::path& folder) { ASSERT_EQ(chmod(folder.c_str(), m), 0); };
    };
    const auto owned_by_nobody = [](const fs::path& folder) {
        ASSERT_EQ(chown(folder.c_str(), nobody_uid, nobody_gid), 0);
    };
    const auto acl = [](const fs::path& folder) {
        ASSERT_EQ(test_support::grant_user_acl(folder, test_support::unused_uid, 7), 0);
    };
    const auto parent = mediacore_dir().parent_path();
    const folder_case cases[] = {
        {"writable by others", mediacore_dir(), mode(0777), "writable by other users"},
        {"sticky and writable by others", mediacore_dir(), mode(01777), "writable by other users"},
        {"owned by the user", mediacore_dir(), owned_by_nobody, "owned by uid 65534"},
        {"a parent owned by the user", parent, owned_by_nobody, "owned by uid 65534"},
        {"a parent writable by others", parent, mode(0777), "writable by other users"},
        {"writable by root's group", mediacore_dir(), mode(0775), "writable by group 0"},
        {"a parent writable by root's group", parent, mode(0775), "writable by group 0"},
        {"an ACL that lets a user write", mediacore_dir(), acl, "writable through its ACL"},
        {"an ACL above that lets a user write", parent, acl, "writable through its ACL"},
        {"a sticky parent", parent, mode(01777), nullptr},
    };
    carry_transmit("4.0.7\n", 1000);
    for (const auto& c : cases) {
        for (const bool privileged : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (privileged ? ", the privileged command" : ", root's step"));
            fs::remove_all(root / "Library");
            make_bundle(mediacore_dir(), "TintaraTransmitter.bundle", "4.0.5\n");
            const auto before = snapshot(transmit_dest());
            // A lock file an administrator made that the user may not open at all: the user's install goes
            // to the privileged command.
            const auto lock = qel::lock_path(transmit_dest().string());
            write(lock, "");
            fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
            c.make(c.folder);
            runner->commands.clear();
            LogCapture log;
            bool installed = false;
            {
                std::optional<as_nobody> user;
                if (privileged) user.emplace();
                installed = PluginInstaller().install_plugin(PluginKind::Transmit, resources);
            }
            EXPECT_EQ(runner->commands.size(), privileged ? 1u : 0u);
            EXPECT_EQ(installed, !c.refusal) << log.text();
            if (!c.refusal) {
                EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Transmit), "4.0.7");
                continue;
            }
            if (privileged) {
                EXPECT_EQ(log.count("error Privileged command failed: exit status 77"), 1) << log.text();
            }
            EXPECT_EQ(log.count("error Folder " + c.folder.string() + " refused (" + c.refusal + "); " +
                                transmit_dest().string() + " not changed"),
                      1)
                << log.text();
            EXPECT_EQ(snapshot(transmit_dest()), before);
            EXPECT_FALSE(leftovers());
        }
    }
}

// Another user owns a folder above an install folder and puts a link to a folder of root's in its place:
// neither root's own step nor the privileged command of a user's install or removal acts through it. Each
// ends with the folder and the reason logged, and nothing appears in, or goes from, the linked folder.
TEST_F(PluginInstallerTest, AUsersLinkAboveTheInstallFolderRedirectsNothing) {
    struct attack {
        const char* what;
        PluginKind kind;
        fs::path owned;  // the folder the user owns; the install folder in it becomes the link
        fs::path link;
    };
    const attack attacks[] = {
        {"OpenFX", PluginKind::Ofx, root / "usr/OFX", ofx_dir()},
        {"transmit", PluginKind::Transmit, mediacore_dir().parent_path(), mediacore_dir()},
    };
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    carry_transmit("4.0.7\n", 1000);
    const auto target = root / "system";
    make_bundle(target, "Tintara4.ofx.bundle", "4.0.1\n");
    make_bundle(target, "TintaraTransmitter.bundle", "4.0.1\n");
    const auto before = snapshot(target);
    for (const auto& a : attacks) {
        ASSERT_EQ(test_support::plant_others_link(a.owned, a.link, target), 0);
        ASSERT_TRUE(fs::is_symlink(a.link));
        const auto dest = (a.link / PluginInstaller::find_plugin(a.kind).bundle_name).string();
        for (const bool privileged : {false, true}) {
            for (const bool remove : {false, true}) {
                SCOPED_TRACE(std::string(a.what) +
                             (privileged ? ", the privileged command" : ", root's step") +
                             (remove ? ", removal" : ", install"));
                runner->commands.clear();
                LogCapture log;
                {
                    std::optional<as_nobody> user;
                    if (privileged) user.emplace();
                    EXPECT_FALSE(remove ? PluginInstaller().uninstall_plugin(a.kind)
                                        : PluginInstaller().install_plugin(a.kind, resources));
                }
                EXPECT_EQ(runner->commands.size(), privileged ? 1u : 0u);
                EXPECT_EQ(log.count("error Folder " + a.owned.string() + " refused (owned by uid " +
                                    std::to_string(test_support::unused_uid) + "); " + dest + " not changed"),
                          1)
                    << log.text();
                EXPECT_EQ(snapshot(target), before);
            }
        }
    }
}

// An administrator's own link on the way (usr or Library moved to another disk) is followed by both steps
// when it leads through folders only root may change: install, update and removal work in its target, where
// the privileged command makes the missing folders, and the link stays. Root's link into a user's folder, or
// on to a user's link, ends both steps with that folder or link and its reason, and nothing is made.
TEST_F(PluginInstallerTest, RootsOwnLinksOnTheWayAreFollowedOnlyThroughRootsFolders) {
    struct link_case {
        const char* what;
        // Makes the layout for the top folder `top` (usr or Library) and answers the link's target text.
        std::function<std::string(const std::string& top)> make;
        // Where both steps stop for the top folder, or nullptr when the install goes through to disk/top.
        std::function<fs::path(const std::string& top)> refused;
        std::string refusal;
    };
    const auto disk = root / "disk";
    const auto user_disk = root / "user-disk";
    const auto shared = root / "shared";
    const auto user = std::to_string(test_support::unused_uid);
    const auto give_to_user = [](const fs::path& folder) {
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), test_support::unused_uid, test_support::unused_gid), 0);
    };
    const link_case cases[] = {
        {"an absolute link", [&](const std::string& top) { return (disk / top).string(); }, nullptr, ""},
        {"a relative link", [&](const std::string& top) { return "./disk/" + top; }, nullptr, ""},
        {"a link to a user's folder",
         [&](const std::string&) {
             give_to_user(user_disk);
             return user_disk.string();
         },
         [&](const std::string&) { return user_disk; }, "owned by uid " + user},
        {"a link through a user's folder",
         [&](const std::string& top) {
             give_to_user(user_disk);
             fs::create_directories(user_disk / top);
             return (user_disk / top).string();
         },
         [&](const std::string&) { return user_disk; }, "owned by uid " + user},
        {"a chain whose second link is a user's",
         [&](const std::string& top) {
             fs::create_directories(shared);
             fs::permissions(shared, static_cast<fs::perms>(01777));
             EXPECT_EQ(test_support::run_as_other_user(
                           [&] { return symlink((disk / top).c_str(), (shared / top).c_str()); }),
                       0);
             return (shared / top).string();
         },
         [&](const std::string& top) { return shared / top; }, "a symbolic link owned by uid " + user},
    };
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    for (const auto& c : cases) {
        for (const auto kind : {PluginKind::Ofx, PluginKind::Transmit}) {
            for (const bool privileged : {false, true}) {
                const bool ofx = kind == PluginKind::Ofx;
                SCOPED_TRACE(std::string(c.what) + (ofx ? ", OpenFX" : ", transmit") +
                             (privileged ? ", the privileged command" : ", root's step"));
                const std::string top = ofx ? "usr" : "Library";
                for (const auto& folder : {root / "usr", root / "Library", disk, user_disk, shared})
                    fs::remove_all(folder);
                fs::create_directories(disk);
                fs::create_directory_symlink(c.make(top), root / top);
                carry_transmit("4.0.7\n", 1000);
                const auto dest = ofx ? ofx_dest() : transmit_dest();
                const auto landed = disk / fs::relative(dest, root);
                const auto before = snapshot(root);
                runner->commands.clear();
                runner->parsed_folders.clear();
                LogCapture log;
                const auto as_user = [&](const std::function<bool()>& request) {
                    std::optional<as_nobody> user;
                    if (privileged) user.emplace();
                    return request();
                };
                const auto install = [&] { return PluginInstaller().install_plugin(kind, resources); };
                if (c.refused) {
                    EXPECT_FALSE(as_user(install));
                    EXPECT_EQ(log.count("error Folder " + c.refused(top).string() + " refused (" + c.refusal +
                                        "); " + dest.string() + " not changed"),
                              1)
                        << log.text();
                    // Removing what is not there needs no folder and no request.
                    EXPECT_TRUE(as_user([&] { return PluginInstaller().uninstall_plugin(kind); }));
                    EXPECT_EQ(runner->commands.size(), privileged ? 1u : 0u);
                    EXPECT_EQ(snapshot(root), before);
                    continue;
                }
                ASSERT_TRUE(as_user(install)) << log.text();
                EXPECT_EQ(ofx ? fs::read_symlink(landed).string() : qel::read_bundle_version(landed.string()),
                          ofx ? ofx_source() : "4.0.7");
                if (privileged) {
                    EXPECT_NE(std::find(runner->parsed_folders.begin(), runner->parsed_folders.end(),
                                        (disk / top).string()),
                              runner->parsed_folders.end())
                        << "the command makes the target's folders";
                }
                carry_transmit("4.0.8\n", 1000);
                ASSERT_TRUE(as_user(install)) << log.text();
                if (!ofx) {
                    EXPECT_EQ(qel::read_bundle_version(landed.string()), "4.0.8");
                }
                ASSERT_TRUE(as_user([&] { return PluginInstaller().uninstall_plugin(kind); })) << log.text();
                EXPECT_FALSE(fs::exists(fs::symlink_status(landed)));
                EXPECT_TRUE(fs::is_symlink(root / top));
                EXPECT_EQ(log.text().find("refused"), std::string::npos) << log.text();
            }
        }
    }
}

// A user who may write a folder on the way (through an ACL, or as a member of root's group) keeps exchanging
// the folder below it with a link to another folder of root's, which holds an installed bundle. Sixty
// installs by root's own step and sixty by the privileged command are all refused at that folder: nothing is
// made below it, and nothing in the other folder is changed.
TEST_F(PluginInstallerTest, AFolderSwappedUnderAFolderOthersMayWriteRedirectsNothing) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    const auto usr = root / "usr";
    const auto other = root / "other";
    for (const auto& o : test_support::write_openings()) {
        SCOPED_TRACE(o.what);
        fs::remove_all(usr);
        fs::remove_all(other);
        fs::create_directories(usr / "OFX");
        make_bundle(other / "Plugins", "Tintara4.ofx.bundle", "4.0.1\n");
        ASSERT_EQ(o.open(usr, test_support::unused_uid), 0);
        const auto before = snapshot(other);
        test_support::shared_counter exchanges;
        test_support::unprivileged_child user(
            [&] {
                if (symlink(other.c_str(), (usr / "OFX.link").c_str()) != 0) return errno;
                return test_support::exchange_for_ever((usr / "OFX").string(), (usr / "OFX.link").string(),
                                                       exchanges.get());
            },
            test_support::unused_uid, o.user_groups);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (exchanges.get()->load() < 100 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(exchanges.get()->load(), 100) << "the user's exchanges did not start";
        LogCapture log;
        for (int round = 0; round < 60; ++round) {
            EXPECT_FALSE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
            EXPECT_FALSE(qel::install_steps::privileged_symlink(ofx_source(), ofx_dest().string()));
        }
        user.stop();
        EXPECT_EQ(log.count("error Folder " + usr.string() + " refused (" + o.refusal + "); " +
                            ofx_dest().string() + " not changed"),
                  120)
            << log.text();
        EXPECT_EQ(runner->commands.size(), 60u);
        runner->commands.clear();
        EXPECT_EQ(snapshot(other), before);
        // Root's folder, under either name, was never written in.
        for (const auto& name : {"OFX", "OFX.link"}) {
            if (!fs::is_symlink(usr / name)) {
                EXPECT_TRUE(fs::is_empty(usr / name)) << name;
            }
        }
    }
}

// A relative root beginning with "-" is a folder of the current one, for the unprivileged and the
// privileged steps alike (the runner refuses any call whose paths do not follow "--").
TEST_F(PluginInstallerTest, RootBeginningWithADashIsAFolder) {
    const auto saved = fs::current_path();
    fs::current_path(root);
    qel::set_install_root("-x");
    fs::current_path(saved);
    const auto dashed = root / "-x";
    EXPECT_EQ(qel::install_root(), dashed.string());
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    carry_transmit("4.0.7\n", 1000);
    {
        as_nobody nobody;
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    }
    EXPECT_EQ(fs::read_symlink(dashed / "usr/OFX/Plugins/Tintara4.ofx.bundle"), ofx_source());
    EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Transmit), "4.0.7");
    EXPECT_TRUE(fs::exists(dashed / "Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/"
                                    "TintaraTransmitter.bundle/Contents/Linux-x86-64/payload.so"));
    EXPECT_EQ(runner->commands.size(), 2u);
    {
        as_nobody nobody;
        EXPECT_TRUE(PluginInstaller().uninstall_plugin(PluginKind::Transmit));
    }
    EXPECT_EQ(runner->parsed.back(),
              (std::vector<std::string>{"rm", "-rf", "--", "./TintaraTransmitter.bundle"}));
    EXPECT_EQ(runner->parsed_folders.back(),
              (dashed / "Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore").string());
}

TEST_F(PluginInstallerTest, MissingCarriedBundleFailsWithoutTryingAnything) {
    LogCapture log;
    EXPECT_FALSE(PluginInstaller().install_plugin(PluginKind::MediaCore, resources));
    EXPECT_EQ(log.count("error No plugin to install at " + (fs::path(resources) / "Tintara.plugin").string()),
              1);
    EXPECT_TRUE(runner->commands.empty());
    EXPECT_FALSE(fs::exists(mediacore_dir()));
}

TEST_F(PluginInstallerTest, UninstallOfAMissingBundleSucceedsWithoutRequest) {
    EXPECT_TRUE(PluginInstaller().uninstall_plugin(PluginKind::Transmit));
    EXPECT_TRUE(runner->commands.empty());
}

// In a root of their own, a user installs and removes both plug-ins with their own rights: the link install
// makes its folders as the copy does, and nothing asks for administrator rights.
TEST_F(PluginInstallerTest, AUsersOwnRootNeedsNoAdministrator) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    carry_transmit("4.0.7\n", 1000);
    ASSERT_EQ(chown(root.c_str(), nobody_uid, nobody_gid), 0);
    {
        as_nobody nobody;
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    }
    EXPECT_EQ(fs::read_symlink(ofx_dest()).string(), ofx_source());
    EXPECT_EQ(PluginInstaller().installed_version(PluginKind::Transmit), "4.0.7");
    {
        as_nobody nobody;
        EXPECT_TRUE(PluginInstaller().uninstall_plugin(PluginKind::Ofx));
        EXPECT_TRUE(PluginInstaller().uninstall_plugin(PluginKind::Transmit));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(ofx_dest())));
    EXPECT_FALSE(fs::exists(transmit_dest()));
    EXPECT_TRUE(runner->commands.empty());
}

TEST_F(PluginInstallerTest, UninstallRemovesTheLinkNotItsTarget) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
    EXPECT_TRUE(PluginInstaller().uninstall_plugin(PluginKind::Ofx));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ofx_dest())));
    EXPECT_TRUE(fs::exists(fs::path(ofx_source()) / "Contents/Resources/version.txt"));
}

TEST_F(PluginInstallerTest, VersionFileFirstLineIsTrimmed) {
    struct version_case {
        const char* text;
        const char* expected;
    };
    const version_case cases[] = {{"  4.0.7\r\n", "4.0.7"},
                                  {"", ""},
                                  {"4.1.0\nignored\n", "4.1.0"},
                                  {"\t4.0.8", "4.0.8"},
                                  {"\n4.0.9\n", ""}};
    for (const auto& c : cases) {
        const auto bundle = make_bundle(scratch, "Case.bundle", c.text);
        EXPECT_EQ(qel::read_bundle_version(bundle.string()), c.expected) << '"' << c.text << '"';
        fs::remove_all(bundle);
    }
    EXPECT_EQ(qel::read_bundle_version(make_bundle(scratch, "NoFile.bundle", nullptr).string()), "");
    EXPECT_EQ(PluginInstaller().bundled_version(PluginKind::Ofx, resources), "");
}

TEST_F(PluginInstallerTest, KindOutOfRangeUsesTheFirstRow) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    const auto out_of_range = static_cast<PluginKind>(7);
    EXPECT_EQ(PluginInstaller::find_plugin(out_of_range).bundle_name, "Tintara4.ofx.bundle");
    EXPECT_EQ(PluginInstaller().is_missing(out_of_range), 1);
    ASSERT_TRUE(PluginInstaller().install_plugin(out_of_range, resources));
    EXPECT_TRUE(fs::is_symlink(ofx_dest()));
}

TEST_F(PluginInstallerTest, StateIsMissingPresentOrError) {
    EXPECT_EQ(PluginInstaller().is_missing(PluginKind::Ofx), 1);
    fs::create_directories(ofx_dir());
    fs::create_directory_symlink(scratch / "gone", ofx_dest());
    EXPECT_EQ(PluginInstaller().is_missing(PluginKind::Ofx), 1) << "a dangling link counts as missing";
    fs::remove(ofx_dest());
    make_bundle(ofx_dir(), "Tintara4.ofx.bundle", "4.0.7\n");
    EXPECT_EQ(PluginInstaller().is_missing(PluginKind::Ofx), 0);
    fs::permissions(ofx_dir(), fs::perms::owner_all);  // nobody may no longer look inside
    as_nobody nobody;
    EXPECT_EQ(PluginInstaller().is_missing(PluginKind::Ofx), 2);
    EXPECT_EQ(PluginInstaller::legacy_absent(), 2);
}

TEST_F(PluginInstallerTest, PermissionFailureTakesThePrivilegedCopyAndRemove) {
    make_bundle(resources, "TintaraTransmitter.bundle", "4.0.7\n");
    const auto dest = mediacore_dir() / "TintaraTransmitter.bundle";
    {
        as_nobody nobody;
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
    }
    ASSERT_EQ(runner->commands.size(), 1u);
    const std::string fresh = "./.TintaraTransmitter.bundle.new";
    const std::string aside = "./.TintaraTransmitter.bundle.old";
    // nobody could not make the lock file, so the command takes the lock once the folder is there; it makes
    // each missing folder inside the one above it and works inside the install folder.
    std::vector<std::vector<std::string>> calls;
    for (const char* name :
         {"Library", "Application Support", "Adobe", "Common", "Plug-ins", "7.0", "MediaCore"})
        calls.push_back({"mkdir", "--", std::string("./") + name});
    const std::vector<std::vector<std::string>> in_folder = {
        {"flock", "-w", "30", "-E", "75", "--", "9"},
        {"rm", "-rf", "--", fresh, aside},
        {"cp", "-R", "--", (fs::path(resources) / "TintaraTransmitter.bundle").string(), fresh},
        {"mv", "--", fresh, "./TintaraTransmitter.bundle"},
        {"rm", "-rf", "--", aside}};
    calls.insert(calls.end(), in_folder.begin(), in_folder.end());
    EXPECT_EQ(runner->parsed, calls);
    ASSERT_EQ(runner->parsed_folders.size(), calls.size());
    EXPECT_EQ(runner->parsed_folders[0], root.string());
    EXPECT_EQ(runner->parsed_folders.back(), mediacore_dir().string());
    EXPECT_TRUE(fs::exists(dest / "Contents/Linux-x86-64/payload.so"));
    // The lock file the command made is nobody's to lock (read-only): the removal holds the lock and its
    // command does not take it again.
    EXPECT_TRUE(fs::is_regular_file(mediacore_dir() / ".TintaraTransmitter.bundle.lock"));
    {
        as_nobody nobody;
        EXPECT_TRUE(PluginInstaller().uninstall_plugin(PluginKind::Transmit));
    }
    ASSERT_EQ(runner->commands.size(), 2u);
    const std::string removal = " && rm -rf -- './TintaraTransmitter.bundle'";
    EXPECT_EQ(runner->commands[1].substr(runner->commands[1].size() - removal.size()), removal);
    EXPECT_EQ(runner->parsed.back(),
              (std::vector<std::string>{"rm", "-rf", "--", "./TintaraTransmitter.bundle"}));
    EXPECT_EQ(runner->parsed_folders.back(), mediacore_dir().string());
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(PluginInstallerTest, LegacyBundlesEachGetTheirOwnRequest) {
    // Two of four present: nobody may remove the first itself; the second is nobody's own.
    give_to_nobody(ofx_dir());
    make_bundle(ofx_dir(), "TintaraPluginGPU.ofx.bundle", nullptr);
    make_bundle(ofx_dir(), "TintaraPlugin.ofx.bundle", nullptr);
    ASSERT_EQ(chown((ofx_dir() / "TintaraPlugin.ofx.bundle").c_str(), nobody_uid, nobody_gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(ofx_dir() / "TintaraPlugin.ofx.bundle"))
        ASSERT_EQ(lchown(entry.path().c_str(), nobody_uid, nobody_gid), 0);
    EXPECT_EQ(PluginInstaller::legacy_absent(), 0);
    runner->refuse = true;
    {
        as_nobody nobody;
        EXPECT_FALSE(PluginInstaller().remove_legacy());
    }
    EXPECT_EQ(runner->commands.size(), 1u);
    EXPECT_TRUE(fs::exists(ofx_dir() / "TintaraPluginGPU.ofx.bundle"));
    EXPECT_FALSE(fs::exists(ofx_dir() / "TintaraPlugin.ofx.bundle"));
    // Granted, the command still removes nothing through the folders nobody owns; once they are root's
    // again it removes the bundle.
    runner->refuse = false;
    {
        LogCapture log;
        {
            as_nobody nobody;
            EXPECT_FALSE(PluginInstaller().remove_legacy());
        }
        EXPECT_EQ(log.count("error Folder " + root.string() + " refused (owned by uid 65534); " +
                            (ofx_dir() / "TintaraPluginGPU.ofx.bundle").string() + " not changed"),
                  1)
            << log.text();
        EXPECT_TRUE(fs::exists(ofx_dir() / "TintaraPluginGPU.ofx.bundle/Contents"));
    }
    give_to_root(ofx_dir());
    {
        as_nobody nobody;
        EXPECT_TRUE(PluginInstaller().remove_legacy());
    }
    EXPECT_EQ(PluginInstaller::legacy_absent(), 1);
}

TEST_F(PluginInstallerTest, OfxInstallRemovesLegacyBundles) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    make_bundle(ofx_dir(), "pelk_cc.ofx.bundle", nullptr);
    ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
    EXPECT_FALSE(fs::exists(ofx_dir() / "pelk_cc.ofx.bundle"));
    EXPECT_EQ(PluginInstaller::legacy_absent(), 1);
}

// A root under a folder whose name the shell would act on if a path were ever left unquoted.
class HostileRootTest : public InstallTest {
protected:
    HostileRootTest() : InstallTest("it's \"q\" \\b $(touch pwned) `touch pwned2` x") {}
};

TEST_F(HostileRootTest, EveryPathReachesTheShellByteForByte) {
    make_bundle(resources, "Tintara4.ofx.bundle", "4.0.7\n");
    make_bundle(resources, "TintaraTransmitter.bundle", "4.0.7\n");
    const auto ofx_dir = root / "usr/OFX/Plugins";
    const auto ofx_dest = ofx_dir / "Tintara4.ofx.bundle";
    const auto ofx_source = (fs::path(resources) / "Tintara4.ofx.bundle").string();
    {
        as_nobody nobody;
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Ofx, resources));
    }
    // The command moves into the folder through the root's hostile name and then names only entries there.
    ASSERT_EQ(runner->parsed.size(), 6u);
    EXPECT_EQ(runner->parsed[0], (std::vector<std::string>{"mkdir", "--", "./usr"}));
    EXPECT_EQ(runner->parsed_folders[0], root.string());
    EXPECT_EQ(runner->parsed[3], (std::vector<std::string>{"flock", "-w", "30", "-E", "75", "--", "9"}));
    EXPECT_EQ(runner->parsed[4], (std::vector<std::string>{"rm", "-rf", "--", "./Tintara4.ofx.bundle"}));
    EXPECT_EQ(runner->parsed[5],
              (std::vector<std::string>{"ln", "-s", "--", ofx_source, "./Tintara4.ofx.bundle"}));
    EXPECT_EQ(runner->parsed_folders[5], ofx_dir.string());
    EXPECT_EQ(fs::read_symlink(ofx_dest).string(), ofx_source);
    EXPECT_TRUE(fs::is_regular_file(ofx_dir / ".Tintara4.ofx.bundle.lock"));

    const auto mediacore = root / "Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore";
    {
        as_nobody nobody;
        ASSERT_TRUE(PluginInstaller().install_plugin(PluginKind::Transmit, resources));
        EXPECT_TRUE(PluginInstaller().uninstall_plugin(PluginKind::Transmit));
    }
    // The copy makes seven folders and takes the lock in its command (nobody cannot make the lock file); the
    // removal holds it.
    ASSERT_EQ(runner->parsed.size(), 19u);
    EXPECT_EQ(runner->parsed[15],
              (std::vector<std::string>{"cp", "-R", "--",
                                        (fs::path(resources) / "TintaraTransmitter.bundle").string(),
                                        "./.TintaraTransmitter.bundle.new"}));
    EXPECT_EQ(runner->parsed[18],
              (std::vector<std::string>{"rm", "-rf", "--", "./TintaraTransmitter.bundle"}));
    EXPECT_EQ(runner->parsed_folders[15], mediacore.string());
    EXPECT_EQ(runner->parsed_folders[18], mediacore.string());
    EXPECT_FALSE(fs::exists(mediacore / "TintaraTransmitter.bundle"));
    EXPECT_FALSE(stray_file_found());
}

TEST_F(HostileRootTest, RunnerRefusesPathsOutsideTheRoot) {
    EXPECT_NE(qel::run_privileged("rm -rf " + qel::shell_quote(scratch.string() + "/x")), 0);
    EXPECT_TRUE(runner->parsed.empty());
}

}  // namespace
