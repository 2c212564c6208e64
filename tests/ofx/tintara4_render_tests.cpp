// Renders through the Tintara4 bundle in the test host: the processor for every pixel type on the CPU path,
// the render entry's statuses and messages, whole frames on the OpenCL and Metal paths against the numpy
// reference, and error reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "render_host.h"
#include "tools/ofx_host/gpu_image_providers.h"

namespace {

using namespace ofx_host;

// The tests compare the host's recorded texts with these three strings exactly, so a change in the
// plug-in's wording must be repeated here.
constexpr const char* kWrongFormat = "OFX Host gave image with wrong depth or components";
constexpr const char* kWrongField = "OFX Host gave image with wrong scale or field properties";
// Expected as an ordinary message from a render that still answers kOfxStatOK, whereas the two
// texts above are expected as persistent messages beside kOfxStatFailed.
constexpr const char* kLayoutError =
    "GPU render needs float RGBA source and output images of the same bounds with packed rows";

class PrivateHome : public testing::Environment {
public:
    // GoogleTest calls this once before the first test runs, so the home directory is already
    // switched when the first render_host is built.
    void SetUp() override { use_private_home("tintara4_render"); }
};
// Initialising this pointer is what registers the environment before main runs the tests.
// GoogleTest takes ownership of the object and deletes it, so nothing here may free it.
const auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// ---------------------------------------------------------------- CPU path

struct pixel_type {
    // Both fields hold the OFX property strings themselves, and the suite's name generator depends
    // on their fixed prefixes.
    const char* depth;
    const char* components;
};

class CpuPath : public testing::TestWithParam<pixel_type> {};

// Compares bytes rather than numbers, because random bytes read as floats can be NaN, which never
// equals itself. Pixels outside the window must still hold the zeros of a fresh frame_of image,
// and the row padding its 0xA5 filler.
TEST_P(CpuPath, CopiesTheSourceBitForBitInsideTheWindowOnly) {
    const auto [depth, components] = GetParam();
    // The padding makes the distance between rows larger than the packed row, so a copy that
    // stepped by the packed size would drift further off with each row.
    constexpr int w = 37, h = 23, padding = 12;
    auto source = frame_of(w, h, depth, components, padding);
    auto output = frame_of(w, h, depth, components, padding);
    std::mt19937 random(5);
    // Only the packed part of each row is randomised. The generator has a fixed seed, so a failure
    // repeats with the same bytes.
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < source->packed_row_bytes(); ++i) source->pixel(0, y)[i] = random() & 255;
    render_host host(std::make_shared<cpu_image_provider>());
    host.connect(source, output);
    // The upper bounds are exclusive: columns 3 to 32 and rows 2 to 21 are rendered, 30 by 20
    // pixels. The four margins are 3, 4, 2 and 1, all different, so a window that is shifted or
    // flipped cannot pass.
    const OfxRectI window{3, 2, w - 4, h - 1};
    ASSERT_EQ(host.render(window), kOfxStatOK);

    const int px = source->pixel_bytes();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
            // Inside the window the source pixel at the same coordinates is expected, so the
            // window selects an area and does not move the image. Outside it, px zero bytes are
            // expected.
            const std::vector<unsigned char> expected =
                inside ? std::vector<unsigned char>(source->pixel(x, y), source->pixel(x, y) + px)
                       : std::vector<unsigned char>(px, 0);
            ASSERT_EQ(std::vector<unsigned char>(output->pixel(x, y), output->pixel(x, y) + px), expected)
                << "pixel " << x << ", " << y;
        }
        // Starting from the last pixel of the row, offset px is the first padding byte. All 12
        // must keep their filler, which catches a copy that runs past the packed row.
        for (int i = 0; i < padding; ++i) ASSERT_EQ(output->pixel(w - 1, y)[px + i], 0xA5) << "row " << y;
    }
    EXPECT_TRUE(host.texts("message").empty());
}

// Nine combinations, three depths by three component layouts, so that the pixel size differs from
// case to case, from one byte for 8-bit alpha to 16 for float RGBA.
INSTANTIATE_TEST_SUITE_P(EveryPixelType, CpuPath,
                         testing::Values(pixel_type{kOfxBitDepthByte, kOfxImageComponentRGBA},
                                         pixel_type{kOfxBitDepthShort, kOfxImageComponentRGBA},
                                         pixel_type{kOfxBitDepthFloat, kOfxImageComponentRGBA},
                                         pixel_type{kOfxBitDepthByte, kOfxImageComponentAlpha},
                                         pixel_type{kOfxBitDepthShort, kOfxImageComponentAlpha},
                                         pixel_type{kOfxBitDepthFloat, kOfxImageComponentAlpha},
                                         pixel_type{kOfxBitDepthByte, kOfxImageComponentRGB},
                                         pixel_type{kOfxBitDepthShort, kOfxImageComponentRGB},
                                         pixel_type{kOfxBitDepthFloat, kOfxImageComponentRGB}),
                         [](const auto& info) {
                             // Skips "OfxBitDepth" (11 characters) and "OfxImageComponent" (17),
                             // which gives names such as Byte_RGBA. GoogleTest accepts only
                             // letters, digits and underscores here, and the names must be unique.
                             return std::string(info.param.depth + 11) + "_" + (info.param.components + 17);
                         });

// An unconnected source is not an error: the render answers kOfxStatOK. The filler 7 differs from
// the zeros of a new frame, so clearing the output would be noticed as well as writing pixels to
// it.
TEST(CpuPathSource, MissingSourceLeavesTheOutputAsTheHostGaveIt) {
    render_host host(std::make_shared<cpu_image_provider>());
    auto output = frame_of(8, 8, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    std::fill(output->pixels.begin(), output->pixels.end(), 7);
    host.connect(nullptr, output);
    ASSERT_EQ(host.render({0, 0, 8, 8}), kOfxStatOK);
    EXPECT_EQ(output->pixels, std::vector<unsigned char>(output->pixels.size(), 7));
}

// A host's own component layout (here two floats per pixel) has no known pixel size: nothing is copied,
// and nothing is written past the host's rows.
TEST(CpuPathSource, CustomComponentsLeaveTheOutputAsTheHostGaveIt) {
    // The frames are allocated as 18 one-float pixels per row, 72 bytes, and then relabelled as 9
    // pixels of two floats, also 72 bytes. Treating them as float RGBA would need 144 bytes, well
    // past the 84 a row has with its padding.
    constexpr int w = 9, h = 5, padding = 12;
    constexpr const char* motion = "uk.co.thefoundry.OfxImageComponentMotionVectors";
    auto source = frame_of(2 * w, h, kOfxBitDepthFloat, kOfxImageComponentAlpha, padding);
    auto output = frame_of(2 * w, h, kOfxBitDepthFloat, kOfxImageComponentAlpha, padding);
    for (auto* frame : {source.get(), output.get()}) {
        // Relabelling comes after allocation because the buffer's size was settled by the alpha
        // layout; only the description that the plug-in reads changes.
        frame->bounds = {0, 0, w, h};
        frame->components = motion;
    }
    std::fill(source->pixels.begin(), source->pixels.end(), 0x3C);
    // The snapshot holds the padding too, so the final comparison covers the whole buffer. The
    // source's 0x3C bytes would stand out in it if anything were copied.
    const std::vector<unsigned char> before = output->pixels;
    render_host host(std::make_shared<cpu_image_provider>());
    host.connect(source, output);
    ASSERT_EQ(host.render({0, 0, w, h}), kOfxStatOK);
    EXPECT_EQ(output->pixels, before);
}

// ---------------------------------------------------------------- statuses and messages

// The CPU provider, with the CUDA flag set as a host might.
class cuda_flag_provider : public cpu_image_provider {
public:
    // The base class fills in the ordinary CPU arguments first, and the flag is then set on top,
    // so the render differs from a plain CPU one by this property alone.
    void fill_render_args(property_set& in_args) override {
        cpu_image_provider::fill_render_args(in_args);
        in_args.set_int(kOfxImageEffectPropCudaEnabled, 1);
    }
};

// The name does two jobs: the test body picks its setup by comparing it, and the suite turns it
// into the test's name. A row whose name matches no branch would run with the plain, valid setup.
struct status_case {
    const char* name;
    OfxStatus status;
    // Null means that no persistent message may appear at all, not that its text is ignored.
    const char* persistent;  // or null
};

class RenderEntryStatus : public testing::TestWithParam<status_case> {};

// Starts from a valid 8 by 8 float RGBA render and spoils one thing per case, so the status can be
// put down to that one change.
TEST_P(RenderEntryStatus, AnswersAsTheTableSays) {
    const status_case c = GetParam();
    // As a std::string the name is compared by its text; comparing the char pointers would compare
    // addresses.
    const std::string name = c.name;
    render_host host(name == "cuda" ? std::make_shared<cuda_flag_provider>()
                                    : std::make_shared<cpu_image_provider>());
    auto source = frame_of(8, 8, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    auto output = frame_of(8, 8, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    // This is the field the render asks for. In the two mismatch cases one image says upper while
    // the render asks for lower. In "field none" the images keep the field frame_of gave them, and
    // the same request for lower must succeed.
    std::string field = kOfxImageFieldNone;
    if (name == "half output") {
        output = frame_of(8, 8, kOfxBitDepthHalf, kOfxImageComponentRGBA);
    } else if (name == "output field") {
        output->field = kOfxImageFieldUpper;
        field = kOfxImageFieldLower;
    } else if (name == "source field") {
        source->field = kOfxImageFieldUpper;
        field = kOfxImageFieldLower;
    } else if (name == "field none") {
        field = kOfxImageFieldLower;
    } else if (name == "source depth") {
        source = frame_of(8, 8, kOfxBitDepthShort, kOfxImageComponentRGBA);
    }
    // The images must be final here. The cases below alter the output clip itself, so they follow
    // the connection.
    host.connect(source, output);
    if (name == "no output") {
        // With its image gone, the clip is still described as float RGBA, so it is the absent
        // image that fails the render and not an unsupported format.
        host.output_clip().set_frame(nullptr);
        host.output_clip().props().set_string(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
        host.output_clip().props().set_string(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    } else if (name == "output depth") {
        // The clip now claims 16-bit pixels while its image stays float, and that disagreement is
        // what kWrongFormat reports.
        host.output_clip().props().set_string(kOfxImageEffectPropPixelDepth, kOfxBitDepthShort);
    }
    EXPECT_EQ(host.render({0, 0, 8, 8}, field), c.status);
    const auto persistent = host.texts("persistent");
    if (c.persistent) {
        // The whole list is compared, so a second message or a repeat of the first fails as well
        // as a wrong text.
        EXPECT_EQ(persistent, std::vector<std::string>{c.persistent});
    } else {
        EXPECT_TRUE(persistent.empty());
    }
    EXPECT_TRUE(host.texts("message").empty());
    // Every image fetched went back to the host, on every way out.
    EXPECT_EQ(host.instance().release_leaked_images(), 0u);
}

// Depth problems get three different answers. A half-float output is unsupported, an image that
// contradicts its own clip fails with a message, and a source whose depth differs from the
// output's is an image format error without one.
INSTANTIATE_TEST_SUITE_P(Table, RenderEntryStatus,
                         testing::Values(status_case{"half output", kOfxStatErrUnsupported, nullptr},
                                         status_case{"no output", kOfxStatFailed, nullptr},
                                         status_case{"output depth", kOfxStatFailed, kWrongFormat},
                                         status_case{"output field", kOfxStatFailed, kWrongField},
                                         status_case{"source field", kOfxStatFailed, kWrongField},
                                         status_case{"source depth", kOfxStatErrImageFormat, nullptr},
                                         status_case{"cuda", kOfxStatErrUnsupported, nullptr},
                                         status_case{"field none", kOfxStatOK, nullptr}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The table's names contain spaces, which GoogleTest does not allow
                             // in test names, so "half output" becomes half_output.
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// ---------------------------------------------------------------- GPU paths

class GpuPath : public testing::TestWithParam<std::string> {
protected:
    // The reference is computed separately for each kernel variant, because the comparisons below
    // are bit for bit and leave no tolerance for differences between the two. Any parameter other
    // than "opencl" selects Metal.
    kernel_variant variant() const {
        return GetParam() == "opencl" ? kernel_variant::opencl : kernel_variant::metal;
    }
};

// Thumbnails carry no strip, so the whole frame is the kernel's colour coding.
TEST_P(GpuPath, ThumbnailIsTheReferenceColourCodingOfTheWholeFrame) {
    // A null provider means the machine has no such device, and the test is then skipped instead
    // of failing. This has to come before the host is built on the provider.
    auto images = gpu_provider(GetParam());
    if (!images) GTEST_SKIP() << "no " << GetParam() << " device";
    const test_frame pixels = make_test_frame(320, 180, 21);
    kernel_reference reference(pixels);
    auto output = frame_of(pixels.w, pixels.h, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    render_host host(images);
    host.connect(float_frame(pixels), output);
    host.source_clip().set_thumbnail(true);
    ASSERT_EQ(host.render({0, 0, pixels.w, pixels.h}), kOfxStatOK);
    // The reference gets the same arguments as in the full frame test below, so the strip is the
    // difference between the two expectations.
    EXPECT_TRUE(same_bits(floats_of(*output),
                          reference.tintara(default_table(), nullptr, 0, 0, 0, 0, 1.0f, 0, variant())));
    EXPECT_TRUE(host.texts("message").empty());
}

// A frame render burns the strip in at 4.5 % of the width and 4 % of the height; everything else is the
// reference colour coding. A host without the thumbnail property renders no thumbnail.
TEST_P(GpuPath, FrameOutsideTheStripIsTheReferenceColourCoding) {
    auto images = gpu_provider(GetParam());
    if (!images) GTEST_SKIP() << "no " << GetParam() << " device";
    const test_frame pixels = make_test_frame(1280, 720, 22);
    kernel_reference reference(pixels);
    auto output = frame_of(pixels.w, pixels.h, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    render_host host(images);
    host.connect(float_frame(pixels), output);
    host.source_clip().set_thumbnail(std::nullopt);
    ASSERT_EQ(host.render({0, 0, pixels.w, pixels.h}), kOfxStatOK);
    const std::vector<float> coded = floats_of(*output);
    const std::vector<float> expected =
        reference.tintara(default_table(), nullptr, 0, 0, 0, 0, 1.0f, 0, variant());
    // The left edge is 4.5 % of 1280, 57.6, cut to 57, and the lower edge 4 % of 720, 28.8, cut to
    // 28. The strip then covers columns 57 to 107 and rows 28 to 689. These numbers hold for this
    // frame size only.
    const int sx = 57, sy = 28, sw = 51, sh = 662;  // 1280 x 720
    std::vector<float> outside_actual, outside_expected;
    bool strip_differs = false;
    for (int y = 0; y < pixels.h; ++y) {
        for (int x = 0; x < pixels.w; ++x) {
            // Index of the pixel's first float in the packed RGBA array: column 57 of row 28 gives
            // (28 * 1280 + 57) * 4 = 143588.
            const size_t i = (static_cast<size_t>(y) * pixels.w + x) * 4;
            const bool in_strip = x >= sx && x < sx + sw && y >= sy && y < sy + sh;
            if (in_strip) {
                // Sixteen bytes are the four floats of one pixel. A strip pixel may happen to
                // equal the colour coding, so one differing pixel in the whole strip is enough.
                strip_differs |= std::memcmp(&coded[i], &expected[i], 16) != 0;
                continue;
            }
            // The end is formed as a pointer plus four, because for the last pixel indexing
            // element i + 4 would reach past the end of the vector.
            outside_actual.insert(outside_actual.end(), &coded[i], &coded[i] + 4);
            outside_expected.insert(outside_expected.end(), &expected[i], &expected[i] + 4);
        }
    }
    EXPECT_TRUE(same_bits(outside_actual, outside_expected));
    EXPECT_TRUE(strip_differs) << "no strip burnt in";
}

// Images the kernels cannot address as packed float RGBA are refused with a message, never overrun.
TEST_P(GpuPath, PaddedRowsAreRefusedWithAMessage) {
    auto images = gpu_provider(GetParam());
    if (!images) GTEST_SKIP() << "no " << GetParam() << " device";
    const test_frame pixels = make_test_frame(64, 32, 23);
    // Sixteen bytes are exactly one float RGBA pixel, so each row is 65 pixels long and still
    // aligned. The layout is refused because the rows are not packed, even though the stride is a
    // whole number of pixels.
    auto output = frame_of(pixels.w, pixels.h, kOfxBitDepthFloat, kOfxImageComponentRGBA, 16);
    const std::vector<unsigned char> before = output->pixels;
    render_host host(images);
    host.connect(float_frame(pixels, 16), output);
    // The refusal is reported through the message and not the status, so a caller that checks the
    // status alone would take this render for a success. The unchanged output shows that no kernel
    // wrote to it.
    ASSERT_EQ(host.render({0, 0, pixels.w, pixels.h}), kOfxStatOK);
    EXPECT_EQ(output->pixels, before);
    EXPECT_EQ(host.texts("message"), std::vector<std::string>{kLayoutError});
}

INSTANTIATE_TEST_SUITE_P(Paths, GpuPath, testing::Values("opencl", "metal"),
                         [](const auto& info) { return info.param; });

// The OpenCL provider without its queue: every OpenCL call of the plug-in fails.
class null_queue_provider : public opencl_image_provider {
public:
    // The base class must run first, since it fills in the OpenCL arguments; the queue is then
    // overwritten with null while the rest stay as a real host would give them.
    void fill_render_args(property_set& in_args) override {
        opencl_image_provider::fill_render_args(in_args);
        in_args.set_pointer(kOfxImageEffectPropOpenCLCommandQueue, nullptr);
    }
};

TEST(OpenCLErrors, EachFailureReachesTheHostOnce) {
    // Built directly because gpu_provider would not return this derived class. A non-empty failure
    // text says that OpenCL could not be set up, which skips the test.
    auto images = std::make_shared<null_queue_provider>();
    if (!images->failure().empty()) GTEST_SKIP() << images->failure();
    render_host host(images);
    host.connect(frame_of(64, 32, kOfxBitDepthFloat, kOfxImageComponentRGBA),
                 frame_of(64, 32, kOfxBitDepthFloat, kOfxImageComponentRGBA));
    // The trailing newline is part of the message. -36 is OpenCL's own code for
    // CL_INVALID_COMMAND_QUEUE.
    const std::string coding = "Invalid OpenCL render arguments [-36] - CL_INVALID_COMMAND_QUEUE\n";
    // The first render exports: its downscale fails on its own.
    ASSERT_EQ(host.render({0, 0, 64, 32}), kOfxStatOK);
    const auto first = host.texts("message");
    // A fatal check, because both elements are indexed next.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], coding);
    // The downscale's text is not pinned down; it only has to differ from the first, which rules
    // out the same failure being reported twice.
    EXPECT_NE(first[1], coding);
    // A later render exports nothing: one message.
    ASSERT_EQ(host.render({0, 0, 64, 32}), kOfxStatOK);
    // The host's list keeps growing across renders: two messages from the first render and one
    // from the second make three.
    EXPECT_EQ(host.texts("message").size(), 3u);
}

// ---------------------------------------------------------------- loaded libraries

// The libraries mapped into this process whose file names contain one of the texts.
std::vector<std::string> mapped_libraries_containing(const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    // Linux lists the process's mappings here, one per line. If the file cannot be opened, the
    // loop does not run and the result is empty.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // Anonymous memory and entries such as [heap] or [stack] have no path and are passed over.
        // For the others, the text after the last slash is the file name.
        const auto slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        // One library usually has several mappings, for code and for data, so a name already found
        // is not added again. The match is on part of the name: "libX11" also finds libX11-xcb.
        for (const auto& text : texts)
            if (name.find(text) != std::string::npos &&
                std::find(found.begin(), found.end(), name) == found.end())
                found.push_back(name);
    }
    return found;
}

// A render on the CPU and on the Metal path loads no window-system or OpenGL library into the host.
TEST(LoadedLibraries, RenderMapsNoOpenGLGlfwOrX11) {
    const test_frame pixels = make_test_frame(64, 36, 3);
    for (const char* path : {"cpu", "metal"}) {
        std::shared_ptr<image_provider> images = gpu_provider(path);
        // The CPU path gets its provider here, replacing whatever gpu_provider returned for "cpu".
        // Unlike in the GpuPath tests, a missing Metal provider fails this test instead of
        // skipping it.
        if (std::string(path) == "cpu") images = std::make_shared<cpu_image_provider>();
        ASSERT_NE(images, nullptr) << path;
        auto output = frame_of(pixels.w, pixels.h, kOfxBitDepthFloat, kOfxImageComponentRGBA);
        render_host host(images);
        host.connect(float_frame(pixels), output);
        ASSERT_EQ(host.render({0, 0, pixels.w, pixels.h}), kOfxStatOK) << path;
    }
    // The list covers the whole process, so a library left mapped by an earlier test in the same
    // run counts too. Comparing with an empty vector makes a failure print the names found.
    EXPECT_EQ(mapped_libraries_containing(
                  {"libGL", "libOpenGL", "libEGL", "libglfw", "libX11", "libxcb", "platform_metal_window"}),
              std::vector<std::string>{});
}

}  // namespace
