// Socket-file paths and endpoint texts, and the refusal of identifiers that do not fit.
#include "kwel/network/zmq_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace kz = kwel::network::zmq_utils;

namespace {

TEST(ZmqUtils, PathsAndEndpoints) {
    EXPECT_EQ(kz::id_to_ipc("qel"), "/tmp/zorvex_ipc_qel");
    EXPECT_EQ(kz::id_to_ipc(""), "/tmp/zorvex_ipc_");
    EXPECT_EQ(kz::endpoint(true, "qel"), "ipc:///tmp/zorvex_ipc_qel");
    EXPECT_EQ(kz::endpoint(true, "qel_transmit"), "ipc:///tmp/zorvex_ipc_qel_transmit");
    EXPECT_EQ(kz::endpoint(false, "5555"), "tcp://localhost:5555");
}

TEST(ZmqUtils, IdentifiersThatWouldBeCutAreRefused) {
    // A socket address holds 107 path bytes; "/tmp/zorvex_ipc_" takes 16.
    const std::string fits(91, 'a');
    EXPECT_EQ(kz::endpoint(true, fits.c_str()), "ipc:///tmp/zorvex_ipc_" + fits);
    EXPECT_EQ(kz::endpoint(true, std::string(92, 'a').c_str()), "");
    EXPECT_EQ(kz::endpoint(true, std::string(5000, 'a').c_str()), "");
    EXPECT_EQ(kz::endpoint(false, std::string(1100, '1').c_str()), "");
}

}  // namespace
