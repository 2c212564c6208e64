// TCP frame server at 3840 x 2160 and 25 frames a second: receivers that never read and reconnect when
// dropped beside one that reads, with the server's resident memory measured, and connect-and-close rounds.
#include <gtest/gtest.h>

#include "server_load.h"

TEST(TcpServerLoad, ReceiversThatNeverReadAndReconnectDoNotStarveOneThatReadsAt4K) {
    network_test::expect_reader_served_among_idlers(3840, 2160, 8);
}

TEST(TcpServerLoad, ConnectAndCloseRoundsDoNotDelayAReaderAt4K) {
    network_test::expect_rounds_do_not_delay_a_reader(3840, 2160, 300, 10);
}
