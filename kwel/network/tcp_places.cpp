// The ordering of who makes way for a waiting connection: fair shares by address, then frames kept up with.
#include "kwel/network/tcp_places.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

namespace kwel::network {

namespace {

// Decides which receiver, if any, gives up its place to a waiting connection, from a snapshot of
// standings and without keeping state between calls. It counts places per address and first looks
// for an address holding at least two more than the newcomer's. Failing that, it scans receivers
// of equal standing for one that is idle or overdue, noting how soon another might qualify.
// further_behind() picks among the candidates in both steps, and the result is a receiver, a time
// to look again, or none.
int64_t ns(std::chrono::milliseconds ms) {
    return std::chrono::nanoseconds(ms).count();
}

constexpr int64_t k_never = std::numeric_limits<int64_t>::max();

// 2: owes a frame and never took a whole one; 1: a frame it owes is overdue; 0: it keeps up.
int behind_rank(const receiver_standing& place) {
    if (!place.overdue_ns) return 0;
    if (!place.took_frames) return 2;
    return *place.overdue_ns > 0 ? 1 : 0;
}

// Whether places[a] is further from keeping up than places[b]; between equals, the newer place.
bool further_behind(std::span<const receiver_standing> places, std::size_t a, std::size_t b) {
    const auto &x = places[a], &y = places[b];
    const int rank = behind_rank(x);
    if (rank != behind_rank(y)) return rank > behind_rank(y);
    if (rank == 2 && x.delivered != y.delivered) return x.delivered < y.delivered;
    if (rank == 2 && x.quiet_ns != y.quiet_ns) return x.quiet_ns > y.quiet_ns;
    if (rank == 1 && *x.overdue_ns != *y.overdue_ns) return *x.overdue_ns > *y.overdue_ns;
    // Places come in the order they were taken, so the higher index is the newer one.
    return a > b;
}

// Took no whole frame and no byte for a while: one that never reads.
bool idle(const receiver_standing& place) {
    // Without a frame being written, silence says nothing about the receiver, so `busy` is
    // required.
    return !place.took_frames && place.busy && place.quiet_ns > ns(place_rules::k_make_way_after);
}

}  // namespace

place_choice choose_who_makes_way(std::span<const receiver_standing> places, const peer_address& newcomer,
                                  int64_t waited_ns) {
    std::map<peer_address, std::size_t> held;
    for (const auto& place : places) ++held[place.peer];
    const auto count = [&](const peer_address& peer) {
        const auto it = held.find(peer);
        return it == held.end() ? std::size_t{0} : it->second;
    };
    const std::size_t own = count(newcomer);
    std::size_t most = 0;
    for (const auto& [peer, places_held] : held) most = std::max(most, places_held);

    std::optional<std::size_t> chosen;
    const auto consider = [&](std::size_t i) {
        if (!chosen || further_behind(places, i, *chosen)) chosen = i;
    };
    place_choice choice;
    // With 4 places against 2 the exchange gives 3 and 3; with 3 against 2 it would merely swap
    // the counts, so that case goes on to the equal-standing rules.
    if (most >= own + 2) {
        for (std::size_t i = 0; i < places.size(); ++i)
            if (count(places[i].peer) == most) consider(i);
        choice.what = place_choice::kind::make_way;
        // Always set here: `most` is at least 2 and was counted from these places, so at least one
        // matched.
        choice.receiver = *chosen;
        choice.reason =
            fmt::format("its address {} held {} places, the newcomer's {}, while another receiver waited",
                        to_string(places[*chosen].peer), most, own);
        return choice;
    }

    const int64_t left = ns(place_rules::k_max_place_wait) - waited_ns;
    int64_t first_in = k_never;  // how soon a receiver of equal standing may first qualify
    bool unread_may_come = false;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& place = places[i];
        // No address holds more than own + 1 at this point; this skips other addresses holding no
        // more than the newcomer's.
        if (place.peer != newcomer && count(place.peer) != own + 1) continue;
        if (idle(place) || place.overdue_ns.value_or(0) > 0) {
            consider(i);
            continue;
        }
        // Time until idle() could hold: quiet for 100 ms of the 250 gives 150 ms. k_never stands
        // for a receiver that cannot become idle as it is now.
        const int64_t idle_in =
            !place.took_frames && place.busy ? ns(place_rules::k_make_way_after) - place.quiet_ns : k_never;
        // Overdue time is zero or negative here, so its negation is the wait: -40 ms means due in
        // 40 ms.
        const int64_t due_in = place.overdue_ns ? -*place.overdue_ns : k_never;
        first_in = std::min({first_in, idle_in, due_in});
        unread_may_come =
            unread_may_come || (idle_in <= left && place.delivered < place_rules::k_unread_bytes);
    }
    // An overdue receiver that has taken frames is spared while one that looks unread may still
    // turn idle in time; the next look comes within 5 ms.
    if (chosen && places[*chosen].took_frames && unread_may_come) {
        choice.what = place_choice::kind::later;
        choice.look_again_ns = std::min(first_in, ns(place_rules::k_unread_look));
        return choice;
    }
    if (chosen) {
        const auto& place = places[*chosen];
        choice.what = place_choice::kind::make_way;
        choice.receiver = *chosen;
        choice.reason = idle(place)
                            ? "it took no whole frame, and no byte within the make-way deadline, while "
                              "another receiver waited"
                            : fmt::format(
                                  "a frame offered to it was {} ms overdue while another "
                                  "receiver waited",
                                  *place.overdue_ns / 1000000);
        return choice;
    }
    // Waiting is worthwhile only if someone may qualify in the time left: after 1000 ms of the
    // 1250, a first_in of 200 ms means later, while 300 ms leaves the choice at none.
    if (first_in <= left) {
        choice.what = place_choice::kind::later;
        choice.look_again_ns = first_in;
    }
    return choice;
}

}  // namespace kwel::network
