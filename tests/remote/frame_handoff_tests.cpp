// Tests of the newest-frame hand-off: one upload at a time, the newest frame waiting, older ones dropped at
// once; refused uploads; and the main view's refusal of frames beyond the texture limit.
#include <gtest/gtest.h>

#include <vector>

#include "kwel/network/image_header.h"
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
