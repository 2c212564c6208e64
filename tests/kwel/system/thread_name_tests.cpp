// Tests of the runtime's thread naming.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

#include "kwel/core/thread_name.h"
#include "kwel/system/thread_name.h"

namespace sys = kwel::system;

// Names a fresh thread, so the test runner keeps its own name, and checks both results: the core
// helper returns the full name, the system the short one, which fits 16 bytes.
TEST(ThreadName, GoesThroughTheCoreHelper) {
    std::string full;
    char os_name[16] = {};
    std::thread([&] {
        sys::set_thread_name("kwel::system::texture_uploader");
        full = kwel::core::utils::current_thread_name();
        pthread_getname_np(pthread_self(), os_name, sizeof(os_name));
    }).join();
    EXPECT_EQ(full, "kwel::system::texture_uploader");
    EXPECT_STREQ(os_name, "tex_uploader");
}
