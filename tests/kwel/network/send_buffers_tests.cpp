// Lent frame buffers: their return when dropped or when the messaging library frees the message, reuse,
// refusal above the bytes limit, and the plain heap form.
#include "kwel/network/send_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace kn = kwel::network;

namespace {

constexpr std::size_t k_no_limit = std::numeric_limits<std::size_t>::max();

TEST(SendBuffers, ADroppedBufferComesBackAndIsLentAgain) {
    auto buffers = kn::send_buffers::create();
    uint8_t* first = nullptr;
    {
        kn::frame_buffer buffer = buffers->take(1000, k_no_limit);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer.size(), 1000u);
        EXPECT_EQ(buffers->bytes_in_flight(), 1000u);
        first = buffer.data();
        kn::frame_buffer moved = std::move(buffer);
        EXPECT_FALSE(buffer);  // NOLINT(bugprone-use-after-move): the moved-from buffer is empty
        EXPECT_EQ(moved.data(), first);
    }
    EXPECT_EQ(buffers->bytes_in_flight(), 0u);
    kn::frame_buffer smaller = buffers->take(600, k_no_limit);
    EXPECT_EQ(smaller.data(), first) << "a spare large enough is reused";
    EXPECT_EQ(smaller.size(), 600u);
}

TEST(SendBuffers, AMessageCarriesTheBufferItselfUntilItIsFreed) {
    auto buffers = kn::send_buffers::create();
    kn::frame_buffer buffer = buffers->take(64, k_no_limit);
    std::memset(buffer.data(), 0x5A, buffer.size());
    const uint8_t* bytes = buffer.data();
    {
        zmq::message_t message = kn::send_buffers::into_message(std::move(buffer));
        EXPECT_EQ(message.data(), bytes) << "no copy";
        EXPECT_EQ(message.size(), 64u);
        EXPECT_EQ(buffers->bytes_in_flight(), 64u);
        zmq::message_t shared;
        shared.copy(message);  // a second subscriber's reference
        message = zmq::message_t();
        EXPECT_EQ(buffers->bytes_in_flight(), 64u) << "back before the last reference went";
    }
    EXPECT_EQ(buffers->bytes_in_flight(), 0u);
    EXPECT_EQ(buffers->take(64, k_no_limit).data(), bytes);
}

TEST(SendBuffers, RefusesOnlyWhatWouldPassTheLimitWhileBytesAreInFlight) {
    struct limit_case {
        const char* name;
        std::size_t held, asked, limit;
        bool lent;
    };
    const limit_case cases[] = {
        {"nothing in flight: even a buffer above the limit", 0, 500, 100, true},
        {"up to the limit", 60, 40, 100, true},
        {"one byte over", 60, 41, 100, false},
        {"already over", 150, 1, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffers = kn::send_buffers::create();
        kn::frame_buffer held = c.held ? buffers->take(c.held, k_no_limit) : kn::frame_buffer();
        kn::frame_buffer asked = buffers->take(c.asked, c.limit);
        EXPECT_EQ(static_cast<bool>(asked), c.lent);
        EXPECT_EQ(buffers->bytes_in_flight(), c.held + (c.lent ? c.asked : 0));
    }
}

TEST(SendBuffers, BuffersOutliveTheirPoolsOwnerAndCopiesAreExact) {
    zmq::message_t message;
    {
        auto buffers = kn::send_buffers::create();
        const char text[] = "frame bytes";
        message = buffers->copy_into_message(text, sizeof(text));
        EXPECT_EQ(std::memcmp(message.data(), text, sizeof(text)), 0);
    }
    // The owner is gone; the message still holds its buffer and returns it when freed.
    EXPECT_EQ(std::memcmp(message.data(), "frame bytes", 12), 0);
}

// The smallest spare that fits is lent, so that small parts leave the frame-sized ones to frames.
TEST(SendBuffers, SparesAreLentSmallestFirst) {
    auto buffers = kn::send_buffers::create();
    const uint8_t* large = nullptr;
    {
        kn::frame_buffer frame = buffers->take(1 << 20, k_no_limit);
        kn::frame_buffer audio = buffers->take(4096, k_no_limit);
        large = frame.data();
    }
    EXPECT_EQ(buffers->spare_bytes(), (1u << 20) + 4096u);
    {
        kn::frame_buffer audio = buffers->take(1000, k_no_limit);
        kn::frame_buffer frame = buffers->take(1 << 20, k_no_limit);
        EXPECT_EQ(frame.data(), large) << "the small part took the frame's spare";
    }
    EXPECT_EQ(buffers->bytes_in_flight(), 0u);
}

// Spares stay while frames flow. Once the sender is idle they go back to the system, but for those returned
// last within the kept bytes: the buffers a resumed stream takes first.
TEST(SendBuffers, AnIdleSenderKeepsOnlyItsNewestSparesWithinTheBound) {
    constexpr std::size_t frame = 64 << 10, kept_bytes = 2 * frame + frame / 2;
    auto buffers = kn::send_buffers::create();
    std::vector<kn::frame_buffer> lent;
    for (int n = 0; n < 3; ++n) lent.push_back(buffers->take(frame, k_no_limit));
    std::vector<const uint8_t*> returned;
    for (const int n : {1, 2, 0}) {
        returned.push_back(lent[n].data());
        kn::frame_buffer back = std::move(lent[n]);
    }
    EXPECT_EQ(buffers->spare_bytes(), 3 * frame);

    const auto now = std::chrono::steady_clock::now();
    buffers->release_idle_spares(kept_bytes, now);
    EXPECT_EQ(buffers->spare_bytes(), 3 * frame) << "released while frames flow";
    buffers->release_idle_spares(kept_bytes, now + kn::send_buffers::k_idle);
    EXPECT_EQ(buffers->spare_bytes(), 2 * frame);
    kn::frame_buffer first = buffers->take(frame, k_no_limit);
    kn::frame_buffer second = buffers->take(frame, k_no_limit);
    const std::vector<const uint8_t*> kept{first.data(), second.data()};
    for (const uint8_t* newest : {returned[1], returned[2]})
        EXPECT_NE(std::find(kept.begin(), kept.end(), newest), kept.end()) << "a spare returned last went";
    EXPECT_EQ(buffers->spare_bytes(), 0u);
    first = {};
    second = {};
    buffers->release_idle_spares(0, std::chrono::steady_clock::now() + kn::send_buffers::k_idle);
    EXPECT_EQ(buffers->spare_bytes(), 0u);
}

// However many frames are in flight at once, a steady stream gets every buffer back from the spares: none is
// given back to the system while the bytes in flight may still reach it. Spares beyond the limit of the
// takes do go, smallest first.
TEST(SendBuffers, SparesAreKeptUpToTheLimitOfTheTakes) {
    constexpr std::size_t frame = 64 << 10, in_flight = 9, limit = in_flight * frame;
    auto buffers = kn::send_buffers::create();
    std::vector<const uint8_t*> first;
    {
        std::vector<kn::frame_buffer> lent;
        for (std::size_t n = 0; n < in_flight; ++n) lent.push_back(buffers->take(frame, limit));
        for (const auto& b : lent) first.push_back(b.data());
    }
    EXPECT_EQ(buffers->spare_bytes(), limit);
    for (int round = 0; round < 3; ++round) {
        std::vector<kn::frame_buffer> lent;
        for (std::size_t n = 0; n < in_flight; ++n) {
            lent.push_back(buffers->take(frame, limit));
            EXPECT_NE(std::find(first.begin(), first.end(), lent.back().data()), first.end())
                << "round " << round << ", frame " << n << " was mapped anew";
        }
    }
    // Frames twice as large: the small spares make way as the new ones come back.
    { kn::frame_buffer larger = buffers->take(2 * frame, limit); }
    EXPECT_LE(buffers->spare_bytes(), limit);
    EXPECT_EQ(buffers->take(2 * frame, limit).size(), 2 * frame);
}

// A sender that bounds its frames itself tells each take what the frames in flight may need: nothing is
// refused, and the spares kept leave room only for that beside the bytes in flight, so that when fewer
// frames are in flight than were, their buffers go back to the system while frames flow; a steady stream
// still lands every frame in a spare.
TEST(SendBuffers, SparesLeaveRoomOnlyForWhatTheFramesInFlightMayNeed) {
    constexpr std::size_t frame = 64 << 10;
    auto buffers = kn::send_buffers::create();
    std::vector<kn::frame_buffer> lent;
    for (int n = 0; n < 6; ++n) lent.push_back(buffers->take(frame, k_no_limit, 6 * frame));
    lent.resize(2);  // four come back: with the two in flight they are what six frames may need
    EXPECT_EQ(buffers->spare_bytes(), 4 * frame);

    // Now three frames in flight may need no more than three buffers: one spare is lent, the rest go.
    lent.push_back(buffers->take(frame, k_no_limit, 3 * frame));
    EXPECT_EQ(buffers->bytes_in_flight(), 3 * frame);
    EXPECT_EQ(buffers->spare_bytes(), 0u);
    // A take past what the sender said is not refused.
    lent.push_back(buffers->take(frame, k_no_limit, 3 * frame));
    EXPECT_TRUE(lent.back());
    lent.pop_back();
    EXPECT_EQ(buffers->spare_bytes(), 0u) << "beyond what three frames may need";

    // A steady stream of three in flight: each frame comes back and the next takes its buffer.
    for (int n = 0; n < 4; ++n) {
        const uint8_t* returned = lent.front().data();
        lent.erase(lent.begin());
        EXPECT_EQ(buffers->spare_bytes(), frame);
        lent.push_back(buffers->take(frame, k_no_limit, 3 * frame));
        EXPECT_EQ(lent.back().data(), returned) << "frame " << n << " was mapped anew";
    }
}

TEST(FrameBuffer, APlainBufferOwnsItsBytes) {
    kn::frame_buffer plain(32);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.size(), 32u);
    std::memset(plain.data(), 1, plain.size());
    kn::frame_buffer other(8);
    other = std::move(plain);
    EXPECT_EQ(other.size(), 32u);
    EXPECT_FALSE(kn::frame_buffer());
    EXPECT_EQ(kn::frame_buffer().data(), nullptr);
}

}  // namespace
