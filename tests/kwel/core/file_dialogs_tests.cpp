// Tests of the file dialogs through the scripted and a test provider: results and out paths, the save
// suffix, filters, the main-thread rule with a worker waiting for the pump, the open count, the
// activation policy and the default owner, and multiple selection.
#include "kwel/core/file_dialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "kwel/core/nfd.h"
#include "platform/dialog/app_state.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/dialog_script.h"
#include "tests/support/log_capture.h"

namespace fd = kwel::core::file_dialogs;
namespace pd = kwel::platform::dialog;
namespace dispatch = kwel::platform::dispatch;

namespace {

// Drives the dialog calls without a real panel and checks what the caller gets back, what the
// panel was asked for and what was logged. The answers come from a ScopedDialogScript, which uses
// up one text line per dialog in order, or from a ScopedDialogProvider, whose lambda sees the
// panel_request and returns a panel_result, often built by ok_with. Panels run on the main thread,
// so a test that calls from a worker has to pump the main queue with pump_until_ready. The
// NfdLayer tests call the C-style NFD functions directly and free what those return.
pd::panel_result ok_with(std::vector<std::string> paths) {
    pd::panel_result r;
    r.response = pd::panel_response::ok;
    r.paths = std::move(paths);
    return r;
}

// Finds a fragment anywhere in a line, for lines that the test does not spell out in full.
bool has_line_containing(const LogCapture& log, const std::string& text) {
    for (const auto& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Pumps the main queue until `done` is ready.
template <typename T>
void pump_until_ready(std::future<T>& done) {
    // Turns a lost wake-up into a test failure instead of a hang. ASSERT_LT leaves only this
    // helper, not the test that called it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A zero wait only polls. Blocking here would deadlock, since the worker may be waiting for
    // this very thread to run its panel.
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker never finished";
        // The wait is kept short so that the future is checked again even when nothing is queued.
        dispatch::wait_and_drain_main(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST(FileDialogs, SaveAppendsTheFilterSuffixExactlyOnce) {
    ScopedDialogScript script("ok /data/lut\nok /data/lut.cube\nok /data/lut.CUBE\n");
    // The comparison is case-sensitive: lut gets the suffix, lut.cube is left alone, and lut.CUBE
    // does not count as having it and becomes lut.CUBE.cube.
    for (const std::string expected : {"/data/lut.cube", "/data/lut.cube", "/data/lut.CUBE.cube"}) {
        std::string path = "previous";
        EXPECT_TRUE(fd::save("cube", path));
        EXPECT_EQ(path, expected);
    }
}

TEST(FileDialogs, SaveWithoutFiltersAppendsNothing) {
    ScopedDialogScript script("ok /data/name\n");
    std::string path;
    EXPECT_TRUE(fd::save("", path));
    EXPECT_EQ(path, "/data/name");
}

TEST(FileDialogs, CancelAndErrorLeaveTheOutPathUnchanged) {
    // The first two lines answer the open calls and the next two the save calls. The fifth is
    // unreadable, and the sixth call finds no line left.
    ScopedDialogScript script("cancel\nerror\ncancel\nerror\nbogus line\n");
    LogCapture log;
    // The error text outlives a call, so one left by an earlier test would spoil the null check
    // below.
    NFD_ClearError();
    std::string path = "keep";
    EXPECT_FALSE(fd::open("tn4", path));
    // Cancelling is not an error and must leave no error text; the next call fails and does set
    // one.
    EXPECT_EQ(NFD_GetError(), nullptr);
    EXPECT_FALSE(fd::open("tn4", path));
    EXPECT_STREQ(NFD_GetError(), "Dialog provider failed.");
    EXPECT_FALSE(fd::save("cube", path));
    EXPECT_FALSE(fd::save("cube", path));
    std::string folder = "keep";
    EXPECT_FALSE(fd::open_folder(folder));  // a malformed line is an error
    EXPECT_FALSE(fd::open_folder(folder));  // and a used-up script too
    EXPECT_EQ(path, "keep");
    EXPECT_EQ(folder, "keep");
    EXPECT_EQ(log.count("info [NFD][cocoa] open result=CANCEL"), 1u);
    EXPECT_EQ(log.count("error [NFD][cocoa] open result=ERROR"), 1u);
    EXPECT_TRUE(has_line_containing(log, "malformed script line \"bogus line\""));
    EXPECT_TRUE(has_line_containing(log, "script used up"));
    // Cancelled and failed dialogs must lower the open count too, or it would stay raised for the
    // rest of the process.
    EXPECT_FALSE(fd::is_any_dialog_open());
}

TEST(FileDialogs, ScriptRecordsWhatEachPanelAskedFor) {
    ScopedDialogScript script("ok /p/preset.tn4\nok /p/folder\n");
    LogCapture log;
    std::string path;
    EXPECT_TRUE(fd::open("tn4,qel,qelp", path, "/start/here"));
    EXPECT_EQ(path, "/p/preset.tn4");
    // The argument works both ways: its old value is the start folder, seen below as
    // default=/from, and the choice then replaces it.
    std::string folder = "/from";
    EXPECT_TRUE(fd::open_folder(folder));
    EXPECT_EQ(folder, "/p/folder");
    EXPECT_TRUE(has_line_containing(log,
                                    "info [NFD][script] open filters=tn4,qel,qelp default=/start/here "
                                    "owner=0x0 answer=ok /p/preset.tn4"));
    EXPECT_TRUE(has_line_containing(log, "info [NFD][script] pick-folder filters= default=/from"));
    // The script provider logs the request it received, while the dialog layer logs the result, so
    // one dialog leaves both lines.
    EXPECT_EQ(log.count("info [NFD][cocoa] open result=OK path=/p/preset.tn4"), 1u);
    EXPECT_FALSE(has_line_containing(log, "dispatching"));  // on the main thread nothing is dispatched
}

TEST(FileDialogs, FilterSpecGivesOneExtensionPerUsablePiece) {
    std::vector<std::string> seen;
    ScopedDialogProvider provider([&](const pd::panel_request& r) {
        seen = r.extensions;
        // A default result carries no choice; only the request matters here, so the return values
        // of open are ignored.
        return pd::panel_result{};
    });
    std::string path;
    fd::open("tn4,qel,qelp", path);
    EXPECT_EQ(seen, (std::vector<std::string>{"tn4", "qel", "qelp"}));
    // The empty piece, the star, the piece with a space and the one with a leading dot are dropped
    // without failing the call, which leaves cube and vlt.
    fd::open("cube,,*,a b,.x,vlt", path);
    EXPECT_EQ(seen, (std::vector<std::string>{"cube", "vlt"}));
    fd::open("", path);
    EXPECT_TRUE(seen.empty());
}

TEST(FileDialogs, WorkerCallBlocksUntilTheMainThreadRunsThePanel) {
    // The test only means something if this thread is the one that the dialog code takes for the
    // main thread.
    ASSERT_TRUE(dispatch::is_main_thread());
    std::atomic<bool> panel_on_main{false};
    ScopedDialogProvider provider([&](const pd::panel_request&) {
        panel_on_main = dispatch::is_main_thread();
        return ok_with({"/w/x.tn4"});
    });
    LogCapture log;
    std::string path;
    auto done = std::async(std::launch::async, [&] { return fd::open("tn4", path); });
    // Without a pump the worker stays blocked.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // The panel has not run yet, so a dialog already counts as open while its call waits for the
    // main thread.
    EXPECT_TRUE(fd::is_any_dialog_open());
    pump_until_ready(done);
    EXPECT_TRUE(done.get());
    // path is written by the worker; get() above has returned, so reading it here is no race.
    EXPECT_EQ(path, "/w/x.tn4");
    EXPECT_TRUE(panel_on_main);
    EXPECT_EQ(log.count("info [NFD][cocoa] dispatching operation to main thread"), 2u);  // init and panel
    EXPECT_EQ(log.count("info [NFD][cocoa] operation finished on main thread with result=1"), 2u);
    EXPECT_EQ(log.count("info [NFD][cocoa] dispatching void operation to main thread"), 1u);  // quit
    EXPECT_EQ(log.count("info [NFD][cocoa] void operation finished on main thread"), 1u);
}

TEST(FileDialogs, OpenCountDuringThePanelAndInTheAsyncCallback) {
    std::atomic<bool> open_during{false};
    ScopedDialogProvider provider([&](const pd::panel_request&) {
        open_during = fd::is_any_dialog_open();
        return ok_with({"/a/b.cube"});
    });
    // open_in_callback starts as true so that the false expected below can only come from the
    // callback.
    bool open_in_callback = true, called = false;
    std::string chosen;
    fd::save_async("cube", "", [&](bool ok, const std::string& path) {
        called = ok;
        chosen = path;
        open_in_callback = fd::is_any_dialog_open();
    });
    // On the main thread the call completes, callback included, before returning.
    EXPECT_TRUE(called);
    EXPECT_EQ(chosen, "/a/b.cube");
    EXPECT_TRUE(open_during);
    // The count drops before the callback runs, so a callback can tell that its own dialog is
    // closed.
    EXPECT_FALSE(open_in_callback);

    // From a worker it returns at once and the callback runs on the main thread at the next pump.
    std::atomic<bool> callback_on_main{false};
    std::promise<void> finished;
    // Joining at once is part of the check: the main thread is not pumping here, so an open_async
    // that waited for the panel would deadlock.
    std::thread([&] {
        fd::open_async("tn4", "", [&](bool, const std::string&) {
            // Stored before set_value, so the main test code sees it once the future is ready.
            callback_on_main = dispatch::is_main_thread();
            finished.set_value();
        });
    }).join();
    auto done = finished.get_future();
    // Nothing has pumped the queue since the worker ended, so the callback must still be pending.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    pump_until_ready(done);
    EXPECT_TRUE(callback_on_main);
}

TEST(FileDialogs, ProhibitedPolicyIsAccessoryWhileThePanelShows) {
    ASSERT_TRUE(pd::set_activation_policy(pd::policy_prohibited));
    // Starts at -1, which is neither policy, so a panel that never ran would be noticed.
    long during = -1;
    ScopedDialogProvider provider([&](const pd::panel_request&) {
        during = pd::get_activation_policy();
        return pd::panel_result{};
    });
    LogCapture log;
    std::string path;
    fd::open("", path);
    EXPECT_EQ(during, pd::policy_accessory);
    // The switch lasts only for the dialog: init raises the policy from 2 to 1, and quit puts 2
    // back.
    EXPECT_EQ(pd::get_activation_policy(), pd::policy_prohibited);
    EXPECT_EQ(log.count("info [NFD][cocoa] NFD_Init activation policy switched to accessory"), 1u);
    EXPECT_EQ(log.count("info [NFD][cocoa] NFD_Quit restoring activation policy to 2 from 1"), 1u);
    // The policy belongs to the whole process, so it is set to regular for the tests that follow.
    pd::set_activation_policy(pd::policy_regular);
}

TEST(FileDialogs, DefaultOwnerIsUsedAndClearedWhenItsWindowGoes) {
    // The two ints serve only as distinct addresses for window handles. owner_seen starts at a
    // different address from the one expected first, so a provider that never ran cannot pass.
    int window = 0, other = 0;
    void* owner_seen = &other;
    ScopedDialogProvider provider([&](const pd::panel_request& r) {
        owner_seen = r.owner;
        return pd::panel_result{};
    });
    std::string path;
    fd::set_default_parent_handle(&window);
    fd::open("", path);
    EXPECT_EQ(owner_seen, &window);
    // After the dialog closes, its owner is the key window again.
    EXPECT_EQ(pd::key_window(), &window);
    fd::open("", path, "", &other);  // an explicit owner wins
    EXPECT_EQ(owner_seen, &other);

    fd::set_default_parent_handle(&window);
    // Makes the window key and main, so that the checks after the reset prove both were cleared
    // and not merely unset.
    pd::make_key_and_main(&window);
    fd::set_default_parent_handle(nullptr);  // the shell destroyed its window
    EXPECT_EQ(pd::key_window(), nullptr);
    EXPECT_EQ(pd::main_window(), nullptr);
    LogCapture log;
    fd::open("", path);
    // With no default and no explicit owner the panel gets a null owner, and the steps around it
    // must cope with having no window.
    EXPECT_EQ(owner_seen, nullptr);
    EXPECT_EQ(log.count("info [NFD][cocoa] restore owner skipped: no key window"), 1u);
    EXPECT_TRUE(
        has_line_containing(log, "info [NFD][cocoa] prepare owner end thread=main appActive=1 window=0x0"));
}

TEST(NfdLayer, MultipleSelectionAndPathSets) {
    // A tab separates several paths within one answer. The three lines serve the multiple open,
    // the multiple folder pick and the single open at the end.
    ScopedDialogScript script("ok /m/a.tn4\t/m/b.qel\nok /only\nok /x\t/y\n");
    const nfd_path_set* set = nullptr;
    ASSERT_EQ(NFD_OpenDialogMultipleN(&set, nullptr, 0, nullptr), NFD_OKAY);
    uint32_t count = 0;
    ASSERT_EQ(NFD_PathSet_GetCount(set, &count), NFD_OKAY);
    EXPECT_EQ(count, 2u);
    char* path = nullptr;
    ASSERT_EQ(NFD_PathSet_GetPathU8(set, 1, &path), NFD_OKAY);
    EXPECT_STREQ(path, "/m/b.qel");
    // The caller owns each path string it gets from the set and frees it separately from the set.
    NFD_PathSet_FreePathU8(path);
    // Indices run from 0 to count - 1, so with two paths index 2 is the first invalid one.
    EXPECT_EQ(NFD_PathSet_GetPathN(set, 2, &path), NFD_ERROR);
    nfd_path_set_enum it;
    ASSERT_EQ(NFD_PathSet_GetEnum(set, &it), NFD_OKAY);
    std::vector<std::string> all;
    // A null path ends the loop even when the status is NFD_OKAY, and it must not reach
    // emplace_back, because std::string cannot be built from null.
    while (NFD_PathSet_EnumNextN(&it, &path) == NFD_OKAY && path) {
        all.emplace_back(path);
        NFD_PathSet_FreePathN(path);
    }
    EXPECT_EQ(all, (std::vector<std::string>{"/m/a.tn4", "/m/b.qel"}));
    // The enumerator goes before the set it was made from.
    NFD_PathSet_FreeEnum(&it);
    NFD_PathSet_Free(set);

    // The earlier set was freed above, so the pointer can be reused; a single folder still comes
    // back as a set of one.
    ASSERT_EQ(NFD_PickFolderMultipleU8(&set, "/"), NFD_OKAY);
    NFD_PathSet_GetCount(set, &count);
    EXPECT_EQ(count, 1u);
    NFD_PathSet_Free(set);

    char* single = nullptr;
    EXPECT_EQ(NFD_OpenDialogN(&single, nullptr, 0, nullptr), NFD_ERROR);  // two paths for one
    // Two paths for a single selection are refused instead of picking the first, and the out
    // pointer stays null, so there is nothing to free.
    EXPECT_EQ(single, nullptr);
}

TEST(NfdLayer, MultipleSelectionConfirmedWithoutPathsIsCancel) {
    ScopedDialogProvider provider([](const pd::panel_request&) { return ok_with({}); });
    LogCapture log;
    const nfd_path_set* set = nullptr;
    // The panel answered ok but gave no paths. Callers get NFD_CANCEL and a null set, so they
    // never have to handle an empty set.
    EXPECT_EQ(NFD_OpenDialogMultipleN(&set, nullptr, 0, nullptr), NFD_CANCEL);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(log.count("info [NFD][cocoa] open-multiple returned OK with zero URLs"), 1u);
}

TEST(NfdLayer, SaveDialogPassesItsDefaultName) {
    pd::panel_request seen;
    ScopedDialogProvider provider([&](const pd::panel_request& r) {
        // The request is copied because the reference is only handed to the provider for the call,
        // while the checks come after the dialog has returned.
        seen = r;
        return ok_with({"/s/out.vlt"});
    });
    const nfd_filter_item filter{"LUT", "vlt"};
    char* path = nullptr;
    // The start folder comes before the default name; the checks below would catch the two being
    // swapped on the way to the panel.
    ASSERT_EQ(NFD_SaveDialogU8(&path, &filter, 1, "/s", "out.vlt"), NFD_OKAY);
    EXPECT_STREQ(path, "/s/out.vlt");
    NFD_FreePathU8(path);
    EXPECT_EQ(seen.kind, pd::panel_kind::save);
    EXPECT_EQ(seen.default_name, "out.vlt");
    EXPECT_EQ(seen.default_path, "/s");
}
