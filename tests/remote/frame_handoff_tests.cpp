// Tests of the newest-frame hand-off: one upload at a time, the newest frame waiting, older ones dropped at
// once; refused uploads; the main view's refusal of frames beyond the texture limit, received frames shown
// where they lie, and a waiting frame swapped in by the pass that swaps in the one before it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <Metal/Metal.hpp>

#include "kwel/network/image_header.h"
#include "kwel/system/headless_runtime.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"
#include "remote/frame_handoff.h"
#include "remote/main_view.h"
#include "tests/support/log_capture.h"

namespace {

using kwel::network::image_header;

struct recorder {
    std::vector<const unsigned char*> started, dropped;
    bool refuse = false;
    qel::frame_handoff handoff{[this](const unsigned char* p, const image_header&) {
                                   if (refuse) return false;
                                   started.push_back(p);
                                   return true;
                               },
                               [this](const unsigned char* p) { dropped.push_back(p); }};
};

const unsigned char frames[4] = {};
const unsigned char* const a = &frames[0];
const unsigned char* const b = &frames[1];
const unsigned char* const c = &frames[2];
const unsigned char* const d = &frames[3];

}  // namespace

TEST(FrameHandoff, NewestFrameWaitsAndOlderOnesAreDroppedAtOnce) {
    recorder r;
    const image_header header;
    EXPECT_TRUE(r.handoff.offer(a, header)) << "nothing on its way: the upload starts";
    EXPECT_TRUE(r.handoff.offer(b, header)) << "waits behind a";
    EXPECT_TRUE(r.handoff.offer(c, header)) << "replaces b";
    EXPECT_EQ(r.started, std::vector<const unsigned char*>{a});
    EXPECT_EQ(r.dropped, std::vector<const unsigned char*>{b});
    EXPECT_EQ(r.handoff.dropped(), 1u);
    r.handoff.finished();  // a was swapped in: c goes up
    EXPECT_EQ(r.started, (std::vector<const unsigned char*>{a, c}));
    r.handoff.finished();
    EXPECT_TRUE(r.handoff.offer(d, header)) << "idle again: starts at once";
    EXPECT_EQ(r.started, (std::vector<const unsigned char*>{a, c, d}));
    EXPECT_EQ(r.handoff.dropped(), 1u);
}

TEST(FrameHandoff, RefusedUploadsAndClearGiveTheSlotsBack) {
    recorder r;
    const image_header header;
    r.refuse = true;
    EXPECT_FALSE(r.handoff.offer(a, header)) << "the pool frees a refused frame's slot itself";
    r.refuse = false;
    ASSERT_TRUE(r.handoff.offer(a, header));
    ASSERT_TRUE(r.handoff.offer(b, header));
    r.refuse = true;
    r.handoff.finished();  // b's upload is refused: its slot goes back here
    EXPECT_EQ(r.dropped, std::vector<const unsigned char*>{b});
    r.refuse = false;
    ASSERT_TRUE(r.handoff.offer(c, header)) << "the refusal left nothing on its way";
    ASSERT_TRUE(r.handoff.offer(d, header));
    r.handoff.clear();
    EXPECT_EQ(r.dropped, (std::vector<const unsigned char*>{b, d}));
    r.handoff.finished();
    EXPECT_EQ(r.started, (std::vector<const unsigned char*>{a, c})) << "nothing waited after clear";
}

TEST(FrameHandoff, FramesBeyondTheTextureLimitAreRefusedAndLoggedOnce) {
    LogCapture log;
    qel::MainView view;
    const unsigned char pixels[4] = {};
    image_header header;
    header.width = qel::k_max_texture_side + 1;
    header.height = 4;
    header.bytes_per_pixel = 4;
    header.pixel_format = kwel::network::pixel_format::RGB8U;
    ASSERT_GT(qel::displayable_payload_size(header), 0u) << "within the network limits";
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(view.handle_image(pixels, header));
    header.width = 4;
    header.height = qel::k_max_texture_side + 1;
    EXPECT_FALSE(view.handle_image(pixels, header));
    EXPECT_EQ(view.frames_too_large.load(), 4u);
    EXPECT_EQ(log.count_containing("exceeds the texture limit"), 1);
    EXPECT_EQ(view.handoff.dropped(), 0u);
}

// A frame whose storage the pool adopted is the frame texture's storage: the slot is free at once, the texels
// are the received bytes in place, and the storage goes when the next frame replaces the texture.
TEST(FrameHandoff, AdoptedFramesAreShownWhereTheyLieUntilTheNextReplacesThem) {
    kwel::system::headless_runtime runtime;
    ASSERT_TRUE(runtime.ok());
    qel::MainView view;
    image_header header;
    header.width = 5;  // odd: rows of 20 bytes
    header.height = 3;
    header.bytes_per_pixel = 4;
    header.pixel_format = kwel::network::pixel_format::RGB8U;
    const auto adopt = [&](unsigned char seed) {
        auto bytes = std::make_shared<std::vector<unsigned char>>(5 * 3 * 4);
        for (std::size_t i = 0; i < bytes->size(); ++i)
            bytes->at(i) = static_cast<unsigned char>(seed + i * 3);
        const int slot = view.pool.adopt({bytes, bytes->data(), bytes->size(), nullptr, 0});
        EXPECT_GE(slot, 0);
        view.pool.finalize(slot, header);
        return std::weak_ptr<std::vector<unsigned char>>(bytes);
    };
    const auto first = adopt(7);
    EXPECT_EQ(view.pool.free_count(), std::size_t(qel::mem_pool::slot_count)) << "the slot is free at once";
    ASSERT_FALSE(first.expired()) << "the frame's storage waits for the main thread";
    ASSERT_TRUE(runtime.frame_until([&] { return view.frames_swapped == 1; }));
    MTL::Texture* shown = kwel::system::resource_system::ptr->get_texture_handle(view.frame_texture);
    ASSERT_NE(shown, nullptr);
    std::vector<unsigned char> texels(first.lock()->size());
    shown->getBytes(texels.data(), 5 * 4, MTL::Region(0, 0, 5, 3), 0);
    EXPECT_EQ(texels, *first.lock());
    std::vector<unsigned char>& stored = *first.lock();
    stored[0] ^= 0xFF;  // a change of the received bytes is a change of the texture: no copy was made
    shown->getBytes(texels.data(), 5 * 4, MTL::Region(0, 0, 5, 3), 0);
    EXPECT_EQ(texels[0], stored[0]);
    EXPECT_FALSE(first.expired()) << "held by the frame texture";

    const auto second = adopt(9);
    ASSERT_TRUE(runtime.frame_until([&] { return view.frames_swapped == 2; }));
    EXPECT_TRUE(first.expired()) << "let go with the texture it backed";
    EXPECT_FALSE(second.expired());
    EXPECT_EQ(view.handoff.dropped(), 0u);
    kwel::system::resource_system::ptr->release(view.frame_texture);
    EXPECT_TRUE(second.expired());
}

// A frame that arrived while the one before it waited for the main thread goes up in the same pass: the
// window draws the newest frame now, not a frame late, and a viewer that fell behind catches up at once.
TEST(FrameHandoff, AFrameWaitingBehindAnAdoptedOneIsSwappedInByTheSamePass) {
    kwel::system::headless_runtime runtime;
    ASSERT_TRUE(runtime.ok());
    qel::MainView view;
    image_header header;
    header.width = 2;
    header.height = 2;
    header.bytes_per_pixel = 4;
    header.pixel_format = kwel::network::pixel_format::RGB8U;
    const auto adopt = [&](double frame_time) {
        auto bytes =
            std::make_shared<std::vector<unsigned char>>(2 * 2 * 4, static_cast<unsigned char>(frame_time));
        header.frame_time = frame_time;
        const int slot = view.pool.adopt({bytes, bytes->data(), bytes->size(), nullptr, 0});
        EXPECT_GE(slot, 0);
        view.pool.finalize(slot, header);
        return std::weak_ptr<std::vector<unsigned char>>(bytes);
    };
    const auto first = adopt(1);
    const auto second = adopt(2);  // waits behind the first
    kwel::system::task_manager::ptr->process_main_thread_queue();
    EXPECT_EQ(view.frames_swapped, 2u);
    EXPECT_EQ(view.frame_header.frame_time, 2.0);
    EXPECT_TRUE(first.expired()) << "replaced in the same pass";
    EXPECT_FALSE(second.expired());

    const auto third = adopt(3);  // nothing on its way now: it goes up by the next pass, as usual
    kwel::system::task_manager::ptr->process_main_thread_queue();
    EXPECT_EQ(view.frames_swapped, 3u);
    EXPECT_EQ(view.frame_header.frame_time, 3.0);
    EXPECT_EQ(view.handoff.dropped(), 0u);
    kwel::system::resource_system::ptr->release(view.frame_texture);
}
