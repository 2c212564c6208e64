// Who makes way on a full TCP frame server: fair shares by peer address first, then the receiver furthest
// from keeping up with the frames offered to it; keepers never; peer addresses and IPv6 /64s.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kwel/network/tcp_places.h"

namespace kn = kwel::network;

namespace {

constexpr int64_t k_ms = 1000000;

kn::peer_address from(const char* address) {
    return kn::peer_address_of(boost::asio::ip::make_address(address));
}

// Receivers by what they did with the frames offered to them.
kn::receiver_standing keeps_up(const char* address) {
    kn::receiver_standing standing;
    standing.peer = from(address);
    standing.took_frames = true;
    standing.delivered = 64 << 20;
    return standing;
}
// Took frames; the oldest it owes falls due in `ms` (overdue for that long when negative).
kn::receiver_standing owes(const char* address, int64_t due_in_ms) {
    auto standing = keeps_up(address);
    standing.busy = true;
    standing.overdue_ns = -due_in_ms * k_ms;
    return standing;
}
// Took no whole frame and `delivered` bytes; no byte of the frame being written went out for `quiet_ms`.
kn::receiver_standing never_read(const char* address, int64_t quiet_ms, uint64_t delivered = 4096) {
    kn::receiver_standing standing;
    standing.peer = from(address);
    standing.busy = true;
    standing.quiet_ns = quiet_ms * k_ms;
    standing.delivered = delivered;
    standing.overdue_ns = -500 * k_ms;
    return standing;
}

// `count` copies of `standing`, then `rest`.
std::vector<kn::receiver_standing> places(int count, const kn::receiver_standing& standing,
                                          std::vector<kn::receiver_standing> rest = {}) {
    std::vector<kn::receiver_standing> all(static_cast<std::size_t>(count), standing);
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// Two places each on 127.0.0.2 to 127.0.0.9.
std::vector<kn::receiver_standing> two_each_on_eight() {
    std::vector<kn::receiver_standing> all;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7",
                                "127.0.0.8", "127.0.0.9"})
        all.insert(all.end(), 2, keeps_up(address));
    return all;
}

struct place_case {
    std::string name;
    std::vector<kn::receiver_standing> places;  // all 16, in the order they were taken
    const char* newcomer;
    int64_t waited_ms;
    kn::place_choice::kind expected;
    std::size_t receiver;   // make_way: who
    std::string reason;     // make_way: part of the reason
    int64_t look_again_ms;  // later: when
};

using kind = kn::place_choice::kind;

std::vector<place_case> place_cases() {
    std::vector<place_case> cases;
    cases.push_back({"AnAddressHoldingEveryPlaceGivesItsNewestUp", places(16, keeps_up("127.0.0.2")),
                     "127.0.0.1", 0, kind::make_way, 15,
                     "its address 127.0.0.2 held 16 places, the newcomer's 0", 0});
    {
        auto all = places(16, keeps_up("127.0.0.2"));
        all[3] = owes("127.0.0.2", -300);
        cases.push_back({"WithinThatAddressTheOneFurthestBehindGoes", all, "127.0.0.1", 0, kind::make_way, 3,
                         "held 16 places", 0});
        all[9] = never_read("127.0.0.2", 10);
        cases.push_back({"WithinThatAddressOneThatTookNoFrameGoesFirstEvenBeforeItLooksIdle", all,
                         "127.0.0.1", 0, kind::make_way, 9, "held 16 places", 0});
    }
    cases.push_back({"TwoPlacesEachOnEightAddressesGiveOneToANinth", two_each_on_eight(), "127.0.0.1", 0,
                     kind::make_way, 15, "its address 127.0.0.9 held 2 places, the newcomer's 0", 0});
    {
        // After that exchange 127.0.0.9 holds one place and 127.0.0.1 one: its next connection finds the
        // others one place ahead of it, of equal standing, and all keep up.
        auto all = two_each_on_eight();
        all[15] = keeps_up("127.0.0.1");
        cases.push_back(
            {"AfterTheExchangeTheAddressThatGaveWaitsInVain", all, "127.0.0.9", 0, kind::none, 0, "", 0});
        all[4] = owes("127.0.0.4", -200);
        cases.push_back({"AnAddressOnePlaceAheadIsOfEqualStandingAndItsReceiverBehindMakesWay", all,
                         "127.0.0.9", 0, kind::make_way, 4, "a frame offered to it was 200 ms overdue", 0});
    }
    cases.push_back({"AnAddressHoldingNoMorePlacesNeverMakesWayHoweverFarBehind",
                     places(15, keeps_up("127.0.0.2"), {owes("127.0.0.1", -5000)}), "127.0.0.2", 0,
                     kind::none, 0, "", 0});
    cases.push_back({"ReceiversThatKeepUpNeverMakeWayForTheirOwnAddress", places(16, keeps_up("127.0.0.1")),
                     "127.0.0.1", 0, kind::none, 0, "", 0});
    cases.push_back({"ReceiversOwingFramesNotYetDueAreWaitedFor", places(16, owes("127.0.0.1", 400)),
                     "127.0.0.1", 0, kind::later, 0, "", 400});
    cases.push_back({"FramesDueAfterTheWaitTurnTheNewcomerAway", places(16, owes("127.0.0.1", 400)),
                     "127.0.0.1", 1000, kind::none, 0, "", 0});
    cases.push_back({"TheReceiverLongestOverdueMakesWay",
                     places(14, keeps_up("127.0.0.1"), {owes("127.0.0.1", -900), owes("127.0.0.1", -100)}),
                     "127.0.0.1", 0, kind::make_way, 14, "a frame offered to it was 900 ms overdue", 0});
    cases.push_back({"OneThatNeverReadsMakesWayBeforeOneOverdueTheFewestBytesFirst",
                     places(13, keeps_up("127.0.0.1"),
                            {never_read("127.0.0.1", 300, 200000), owes("127.0.0.1", -900),
                             never_read("127.0.0.1", 400, 100000)}),
                     "127.0.0.1", 0, kind::make_way, 15, "it took no whole frame", 0});
    {
        const auto all =
            places(14, keeps_up("127.0.0.1"), {owes("127.0.0.1", -500), never_read("127.0.0.1", 100)});
        cases.push_back({"AReaderThatTookFramesWaitsWhileOneThatNeverReadsMayYetBeFoundIdle", all,
                         "127.0.0.1", 0, kind::later, 0, "", 5});
        cases.push_back({"ItMakesWayOnceNoneCanBeFoundIdleWithinTheWait", all, "127.0.0.1", 1200,
                         kind::make_way, 14, "500 ms overdue", 0});
    }
    return cases;
}

class TcpPlaceRules : public testing::TestWithParam<place_case> {};

}  // namespace

TEST_P(TcpPlaceRules, ChooseWhoMakesWay) {
    const auto& c = GetParam();
    ASSERT_EQ(c.places.size(), 16u);
    const auto choice = kn::choose_who_makes_way(c.places, from(c.newcomer), c.waited_ms * k_ms);
    ASSERT_EQ(choice.what, c.expected);
    if (c.expected == kind::make_way) {
        EXPECT_EQ(choice.receiver, c.receiver);
        EXPECT_NE(choice.reason.find(c.reason), std::string::npos) << choice.reason;
    }
    if (c.expected == kind::later) {
        EXPECT_EQ(choice.look_again_ns, c.look_again_ms * k_ms);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpPlaceRules, testing::ValuesIn(place_cases()),
                         [](const testing::TestParamInfo<place_case>& info) { return info.param.name; });

// Addresses count alike when they are one IPv4 address, one IPv6 /64, or an IPv4 address and its mapped
// IPv6 form.
TEST(TcpPeerAddress, CountsAnIPv4AddressOrAnIPv6Slash64AsOnePeer) {
    struct pair_case {
        const char *a, *b;
        bool same;
    };
    for (const auto& [a, b, same] : std::vector<pair_case>{{"127.0.0.2", "127.0.0.2", true},
                                                           {"127.0.0.2", "127.0.0.3", false},
                                                           {"::ffff:127.0.0.2", "127.0.0.2", true},
                                                           {"2001:db8:1:2::5", "2001:db8:1:2:ffff::1", true},
                                                           {"2001:db8:1:2::5", "2001:db8:1:3::5", false},
                                                           {"::1", "0.0.0.1", false}}) {
        SCOPED_TRACE(std::string(a) + " and " + b);
        EXPECT_EQ(from(a) == from(b), same);
    }
    EXPECT_EQ(kn::to_string(from("::ffff:10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(kn::to_string(from("2001:db8:1:2:3:4:5:6")), "2001:db8:1:2::/64");
}
