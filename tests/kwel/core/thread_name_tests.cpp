// Tests of thread naming: the OS gets short distinct names, logs keep the full ones.
#include <gtest/gtest.h>
#include <pthread.h>

#include <set>
#include <string>
#include <thread>

#include "kwel/core/thread_name.h"

namespace utils = kwel::core::utils;

// Checks how full thread names become the short ones the system shows. Linux takes at most 15
// bytes plus a terminating zero, and plain cutting would turn both texture threads into
// "kwel::system::t", so the names in use need short forms of their own. set_thread_name gives the
// calling thread its short form, while current_thread_name still returns the full one.
TEST(ThreadName, SystemThreadsGetDistinctShortOsNames) {
    const char* names[] = {"task_manager::worker",
                           "client_zmq::runner",
                           "client_zmq::watchdog",
                           "kwel::system::texture_uploader",
                           "kwel::system::texture_downloader",
                           "memcpy_mt::worker",
                           "memcpy_mt_sse2::worker",
                           "network.client"};
    std::set<std::string> os_names;
    for (const char* name : names) {
        const auto os_name = utils::os_thread_name(name);
        EXPECT_LE(os_name.size(), 15u) << name;
        EXPECT_FALSE(os_name.empty()) << name;
        os_names.insert(os_name);
    }
    EXPECT_EQ(os_names.size(), std::size(names));
}

TEST(ThreadName, OsSeesShortNameAndLogsSeeFullName) {
    std::string full, os;
    int result = -1;
    // Runs in a thread of its own so that the test runner's thread keeps its name.
    std::thread([&] {
        result = utils::set_thread_name("kwel::system::texture_uploader");
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        os = buffer;
        full = utils::current_thread_name();
    }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(os, "tex_uploader");
    EXPECT_EQ(full, "kwel::system::texture_uploader");
}

TEST(ThreadName, UnknownLongNamesAreCutAtACharacterBoundary) {
    EXPECT_EQ(utils::os_thread_name("short"), "short");
    EXPECT_EQ(utils::os_thread_name("abcdefghijklmnopq"), "abcdefghijklmno");
    // The two-byte character starts at byte 15, so a cut after 15 bytes would split it; it is
    // dropped whole and 14 letters remain.
    EXPECT_EQ(utils::os_thread_name("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}
