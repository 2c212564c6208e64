// Checks how the support layer's image processor cuts a render window into row slices for the CPU path.
#include <gtest/gtest.h>

#include "platform/ofx/support/image_processor.h"

namespace {

using OFX::ImageProcessor;

TEST(ImageProcessorSlices, CountFollowsCpusAndWindowArea) {
    struct Case {
        OfxRectI window;
        unsigned int cpus;
        unsigned int slices;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, 8, 8},  // large window: one slice per CPU
        {{0, 0, 64, 64}, 8, 1},      // 4096 pixels allow one slice
        {{0, 0, 64, 256}, 8, 4},     // 16384 / 4096
        {{0, 0, 10000, 2}, 16, 2},   // width counts at most 4096
        {{0, 0, 1920, 1080}, 0, 1},  // no CPU count: at least one slice
        {{5, 5, 5, 100}, 4, 1},      // empty window
    };
    for (const Case& c : cases) EXPECT_EQ(ImageProcessor::sliceCount(c.window, c.cpus), c.slices);
}

TEST(ImageProcessorSlices, SlicesCoverTheRowsOnceInOrder) {
    const OfxRectI window{3, 10, 40, 17};  // 7 rows in 3 slices of ceil(7/3) = 3 rows
    const OfxRectI expected[] = {{3, 10, 40, 13}, {3, 13, 40, 16}, {3, 16, 40, 17}};
    for (unsigned int i = 0; i < 3; ++i) {
        const OfxRectI s = ImageProcessor::sliceWindow(window, i, 3);
        EXPECT_EQ(s.x1, expected[i].x1);
        EXPECT_EQ(s.x2, expected[i].x2);
        EXPECT_EQ(s.y1, expected[i].y1);
        EXPECT_EQ(s.y2, expected[i].y2);
    }
    // 2 rows in 3 slices: the last slice has no rows.
    const OfxRectI last = ImageProcessor::sliceWindow({0, 0, 4, 2}, 2, 3);
    EXPECT_EQ(last.y1, last.y2);
}

}  // namespace
