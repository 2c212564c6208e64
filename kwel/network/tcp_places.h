// Who gives up a place on a full TCP frame server to a connection waiting for one: fair shares among peer
// addresses first, then the receiver furthest from keeping up with the frames offered to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kwel/network/tcp_peer_address.h"

namespace kwel::network {

// One ordering, read top-down, for a connection waiting while every place is held:
// 1. Fair shares. The address holding the most places gives one up when it holds at least two more than
//    the newcomer's address: after the exchange it still holds at least as many. Each such exchange
//    lowers the sum of the squares of the places held per address, so exchanges cannot go back and forth.
//    Within that address (or those addresses, when several hold the most) the frame ordering below
//    chooses, and among receivers that all keep up, the newest place goes.
// 2. Equal standing: the newcomer's own address, and those holding one place more than it (an exchange
//    only swaps the two counts). Among them, a receiver that is not keeping up makes way, the one furthest
//    from keeping up first:
//    - one that took no whole frame and no byte for k_make_way_after (one that never reads), the one that
//      took the fewest bytes first, then the quietest;
//    - then one whose oldest owed frame is overdue, the longest overdue first. A frame falls due
//      k_frame_deadline after the stream's time between it and the next frame has passed since its writing
//      began (session::overdue_ns): a receiver that reads each frame in about the time the stream takes to
//      offer one, give or take that deadline, keeps up, however large the frames and however long each
//      takes to read; one pausing for less than that deadline is never overdue. A frame counts as taken
//      once its end has left the send queue.
//    A receiver that keeps up never makes way here; the newcomer waits for one that falls behind, and is
//    turned away after k_max_place_wait.
// 3. Addresses holding no more places than the newcomer's (its own aside) never make way for it.
struct place_rules {
    static constexpr std::chrono::milliseconds k_make_way_after{250};
    static constexpr std::chrono::milliseconds k_frame_deadline{1000};
    static constexpr std::chrono::milliseconds k_max_place_wait = k_frame_deadline + k_make_way_after;
    // A receiver that never took a whole frame and took fewer bytes than this looks like one that never
    // reads (it holds no more than a receive buffer): while it may still be found idle within the wait, a
    // receiver that took frames does not make way.
    static constexpr uint64_t k_unread_bytes = uint64_t{1} << 20;
    // While such a receiver is waited for, how often it is looked at again.
    static constexpr std::chrono::milliseconds k_unread_look{5};
};

// What the server knows of one receiver holding a place.
struct receiver_standing {
    peer_address peer;
    bool took_frames = false;  // took a whole frame
    uint64_t delivered = 0;    // bytes taken
    bool busy = false;         // a frame is being written
    int64_t quiet_ns = 0;      // no byte of that frame went out for this long
    // How long ago its oldest owed frame fell due (negative: falls due in that long at the earliest);
    // empty when it owes none.
    std::optional<int64_t> overdue_ns;
};

struct place_choice {
    enum class kind { make_way, later, none };
    kind what = kind::none;
    std::size_t receiver = 0;   // make_way: the index of the receiver that makes way
    std::string reason;         // make_way: why, for the log
    int64_t look_again_ns = 0;  // later: when a receiver may first qualify
};

// For a newcomer from `newcomer` that has waited `waited_ns`, with every place held by `places` (in the
// order they were taken): who makes way, or whether one may within the wait (later), or none.
place_choice choose_who_makes_way(std::span<const receiver_standing> places, const peer_address& newcomer,
                                  int64_t waited_ns);

}  // namespace kwel::network
