// Drives the probe bundle through the test host: exports, description, instances, renders, messages,
// overlays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "tools/ofx_host/host.h"
#include "tools/ofx_host/multi_thread.h"

namespace {

using namespace ofx_host;

const std::string kBundle = std::string(TINTARA_BINARY_DIR) + "/tests/ofx/bundles/OfxProbe.ofx.bundle";
const std::string kHostTool = std::string(TINTARA_BINARY_DIR) + "/bin/tintara-ofxhost";
const std::string kGolden = std::string(TINTARA_SOURCE_DIR) + "/tests/ofx/golden/";

// Returns what the command writes to standard output. The exit status is dropped and standard
// error is not captured, so a failing command shows up only as missing or different text.
std::string run(const std::string& command) {
    std::string out;
    // When popen fails the pointer is null: the loop does not run, pclose is not called and the
    // result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

// A file that cannot be opened reads as empty text, so a comparison with it fails unless the other
// side is empty too.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the matching entries in the order the host logged them. The log grows over a host's life,
// so counts taken from it are totals since open().
std::vector<message_entry> messages_with_id(host& h, const std::string& id) {
    std::vector<message_entry> out;
    for (const message_entry& m : h.messages())
        if (m.id == id) out.push_back(m);
    return out;
}

// A host with the probe loaded, described in the filter context and one instance created.
struct ProbeHost : ::testing::Test {
    std::unique_ptr<host> h;
    // Points to the instance made by the latest open(). A further open() replaces the host, so
    // pointers taken from the earlier one must not be used after it.
    effect* instance = nullptr;

    // The steps follow the order OFX demands: load, describe, describe in the context, then create
    // an instance in that same context. Tests that need other host options call this again, which
    // replaces the host made in SetUp. The assertions return from this function only; when they
    // fail inside SetUp, GoogleTest skips the test body.
    void open(host_options options = {}) {
        h = std::make_unique<host>(options);
        std::string error;
        ASSERT_TRUE(h->open_bundle(kBundle, error)) << error;
        ASSERT_EQ(h->load(), kOfxStatOK);
        ASSERT_EQ(h->describe(), kOfxStatOK);
        ASSERT_EQ(h->describe_in_context(kOfxImageEffectContextFilter), kOfxStatOK);
        OfxStatus status = kOfxStatOK;
        instance = h->create_instance(kOfxImageEffectContextFilter, status);
        ASSERT_NE(instance, nullptr) << status;
    }
    void SetUp() override { open(); }

    // Source and output frames of the size, the source filled with a known pattern.
    std::shared_ptr<host_frame> connect(const char* depth, int w, int h_) {
        auto src =
            std::make_shared<host_frame>(host_frame::make({0, 0, w, h_}, depth, kOfxImageComponentRGBA));
        // The bytes run 1, 8, 15 and so on modulo 256, so neighbouring bytes always differ and a
        // shifted or skipped copy is noticed. For float frames they are arbitrary bit patterns,
        // which is why results are compared as bytes and not as numbers.
        for (size_t i = 0; i < src->pixels.size(); ++i)
            src->pixels[i] = static_cast<unsigned char>(i * 7 + 1);
        instance->find_clip("Source")->set_frame(src);
        auto dst =
            std::make_shared<host_frame>(host_frame::make({0, 0, w, h_}, depth, kOfxImageComponentRGBA));
        // The clip and the caller share this frame, so a test sees what the render wrote through
        // the returned pointer. The checks for unwritten pixels rely on a new frame being all
        // zero.
        instance->find_clip("Output")->set_frame(dst);
        return dst;
    }
};

TEST(ProbeBundle, ExportsOnlyTheTwoEntryPoints) {
    const std::string binary = kBundle + "/Contents/Linux-x86-64/OfxProbe.ofx";
    std::stringstream symbols(run("nm -D --defined-only '" + binary + "'"));
    std::vector<std::string> names;
    // Each nm line ends in the symbol name, so the text after the last space is the name. nm sorts
    // by name, which fixes the order expected below.
    for (std::string line; std::getline(symbols, line);) names.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
    EXPECT_EQ(read_file(kBundle + "/Contents/Resources/version.txt"), "1.2\n");
}

TEST(ProbeBundle, DescribeOutputMatchesTheCheckedText) {
    // The whole standard output is compared, so any change to the probe's description or to the
    // tool's print format needs a new golden file.
    EXPECT_EQ(run(kHostTool + " describe --bundle '" + kBundle + "'"),
              read_file(kGolden + "probe_describe.txt"));
    EXPECT_EQ(
        run(kHostTool + " describe --bundle '" + kBundle + "' --host-name SpecialHost --context general"),
        read_file(kGolden + "probe_describe_special.txt"));
}

TEST(ProbeBundle, ParamsCommandAppliesEditsInOrderAndReportsThem) {
    // The order shows in the result: the count is set to 7, the button raises it to 8 and writes
    // "pressed 8", and the last edit replaces that text with "hi". Pressing first would leave the
    // count at 7.
    const std::string out = run(kHostTool + " params --bundle '" + kBundle +
                                "' --set probe_count=7 --press probe_button --set probe_text=hi");
    EXPECT_EQ(out,
              "values\n"
              "  probe_mode: 1\n"
              "  probe_count: 8\n"
              "  probe_text: hi\n"
              "sets\n"
              "  user probe_count: 7\n"
              "  plugin probe_count: 8\n"
              "  plugin probe_text: pressed 8\n"
              "  user probe_text: hi\n"
              "messages\n"
              "  message OfxMessageLog [changed]: not a user edit: probe_count\n"
              "  message OfxMessageLog [changed]: not a user edit: probe_text\n"
              "  message OfxMessageMessage [text]: text is hi in mode 1\n");
    // std::system returns a wait status, which is nonzero when the tool exits with an error; here
    // a mode the parameter does not accept, then a bundle path that is refused.
    EXPECT_NE(std::system(
                  (kHostTool + " params --bundle '" + kBundle + "' --set probe_mode=9 2>/dev/null").c_str()),
              0);
    EXPECT_NE(std::system((kHostTool + " describe --bundle /tmp/nothing 2>/dev/null").c_str()), 0);
}

TEST(ProbeBundle, OpeningRefusesWhatIsNotABundle) {
    host h;
    std::string error;
    EXPECT_FALSE(h.open_bundle(std::string(TINTARA_BINARY_DIR) + "/tests", error));
    EXPECT_NE(error.find(".ofx.bundle"), std::string::npos);
    // This folder has the right name but no content, so it passes the name check that stopped the
    // first path and fails at the search for the binary.
    const std::string empty = testing::TempDir() + "/Empty.ofx.bundle";
    std::filesystem::create_directories(empty);
    EXPECT_FALSE(h.open_bundle(empty, error));
    EXPECT_NE(error.find("no binary"), std::string::npos);
}

TEST_F(ProbeHost, CpuRenderRunsEverySliceOnHostThreads) {
    // The CPU count is shared by the whole process, not held by this host, so the test sets it
    // back to 0 at its end.
    multi_thread::set_cpu_count(4);
    auto dst = connect(kOfxBitDepthByte, 64, 256);  // 16384 pixels: four slices
    EXPECT_EQ(h->render(*instance, {0.0, {0, 0, 64, 256}}), kOfxStatOK);
    const auto src = instance->find_clip("Source")->frame();
    // For byte frames the probe inverts each value, so a slice that never ran leaves zeros that do
    // not match 255 minus the source.
    for (size_t i = 0; i < dst->pixels.size(); ++i) ASSERT_EQ(dst->pixels[i], 255 - src->pixels[i]) << i;
    EXPECT_EQ(instance->leaked_image_count(), 0u);
    multi_thread::set_cpu_count(0);
}

TEST_F(ProbeHost, RenderWritesOnlyInsideAValidWindow) {
    auto dst = connect(kOfxBitDepthFloat, 8, 6);
    // The window is x1, y1, x2, y2 with the upper ends excluded: columns 2 to 4 and rows 1 to 2,
    // six pixels in all.
    EXPECT_EQ(h->render(*instance, {0.0, {2, 1, 5, 3}}), kOfxStatOK);
    const auto src = instance->find_clip("Source")->frame();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            // Float pixels are copied unchanged, 16 bytes for each RGBA pixel. Equality must hold
            // exactly inside the window; outside, the zeros left in the output differ from the
            // source pattern.
            EXPECT_EQ(std::memcmp(dst->pixel(x, y), src->pixel(x, y), 16) == 0, inside) << x << "," << y;
        }
    // A window reaching outside the output runs nothing.
    std::fill(dst->pixels.begin(), dst->pixels.end(), 0);
    // The right edge of 9 is one past the 8 columns. The render still reports success, so only the
    // untouched output shows that nothing ran.
    EXPECT_EQ(h->render(*instance, {0.0, {0, 0, 9, 6}}), kOfxStatOK);
    EXPECT_TRUE(std::all_of(dst->pixels.begin(), dst->pixels.end(), [](unsigned char b) { return b == 0; }));
}

TEST_F(ProbeHost, AbortedRenderLeavesRowsUnwritten) {
    auto dst = connect(kOfxBitDepthByte, 4, 4);
    instance->abort_requested = true;
    // An abort is not an error: the status stays OK, and the zeros in the output show that the
    // rows were left out.
    EXPECT_EQ(h->render(*instance, {0.0, {0, 0, 4, 4}}), kOfxStatOK);
    EXPECT_TRUE(std::all_of(dst->pixels.begin(), dst->pixels.end(), [](unsigned char b) { return b == 0; }));
}

TEST_F(ProbeHost, RenderFailuresReturnTheirStatusAndReleaseImages) {
    connect(kOfxBitDepthByte, 4, 4);
    // Only the clip's property changes; the connected frame still holds bytes. The mismatch makes
    // the render fail and post a persistent error.
    instance->find_clip("Output")->props().set_string(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
    EXPECT_EQ(h->render(*instance, {0.0, {0, 0, 4, 4}}), kOfxStatFailed);
    const auto persistent = h->messages();
    ASSERT_FALSE(persistent.empty());
    EXPECT_EQ(persistent.back().kind, "persistent");
    EXPECT_EQ(persistent.back().type, kOfxMessageError);
    EXPECT_EQ(persistent.back().text, "wrong depth or components");
    instance->find_clip("Output")->set_frame(nullptr);
    EXPECT_EQ(h->render(*instance, {0.0, {0, 0, 4, 4}}), kOfxStatFailed);
    // Checked after both failures, so an image kept by either early exit would be counted.
    EXPECT_EQ(instance->leaked_image_count(), 0u);
}

// Hands renders GPU flags and a queue, as the OpenCL and Metal providers will.
class fake_gpu_provider : public cpu_image_provider {
public:
    // Keeps the two pointers without copying the text, so the names must outlive the provider; the
    // OFX property names passed here are string literals.
    explicit fake_gpu_provider(const char* flag, const char* queue) : m_flag(flag), m_queue(queue) {}
    void fill_render_args(property_set& in) override {
        // The base class fills in the usual arguments first, and the GPU flag and queue are added
        // to them.
        cpu_image_provider::fill_render_args(in);
        in.set_int(m_flag, 1);
        // Any address that is not null will do as a queue, since the probe's message reports only
        // that one is set.
        in.set_pointer(m_queue, this);
    }

private:
    const char* m_flag;
    const char* m_queue;
};

TEST_F(ProbeHost, GpuRenderArgumentsReachTheProcessorsGpuPath) {
    struct Case {
        const char* flag;
        const char* queue;
        const char* message;
    };
    const Case cases[] = {
        {kOfxImageEffectPropOpenCLEnabled, kOfxImageEffectPropOpenCLCommandQueue, "opencl queue set"},
        {kOfxImageEffectPropMetalEnabled, kOfxImageEffectPropMetalCommandQueue, "metal queue set"},
    };
    for (const Case& c : cases) {
        host_options options;
        options.images = std::make_shared<fake_gpu_provider>(c.flag, c.queue);
        // The image provider is part of the host's options, so each case needs a new host. Its
        // message log also starts afresh, which lets the test expect exactly one "gpu" entry.
        open(options);
        auto dst = connect(kOfxBitDepthFloat, 4, 4);
        EXPECT_EQ(h->render(*instance, {0.0, {0, 0, 4, 4}}), kOfxStatOK);
        const auto gpu = messages_with_id(*h, "gpu");
        ASSERT_EQ(gpu.size(), 1u);
        EXPECT_EQ(gpu[0].text, c.message);
        // An output still all zero shows that the CPU path did not run as well.
        EXPECT_TRUE(
            std::all_of(dst->pixels.begin(), dst->pixels.end(), [](unsigned char b) { return b == 0; }));
    }
}

TEST_F(ProbeHost, ThumbnailPropertyIsReadWhenTheHostHasIt) {
    connect(kOfxBitDepthByte, 2, 2);
    h->render(*instance, {0.0, {0, 0, 2, 2}});
    EXPECT_TRUE(messages_with_id(*h, "thumbnail").empty());  // the host does not define the property
    instance->find_clip("Source")->set_thumbnail(true);
    h->render(*instance, {0.0, {0, 0, 2, 2}});
    // The message count is cumulative: this render adds the first entry, and the later renders
    // must leave the total at 1.
    EXPECT_EQ(messages_with_id(*h, "thumbnail").size(), 1u);
    instance->find_clip("Source")->set_thumbnail(false);
    h->render(*instance, {0.0, {0, 0, 2, 2}});
    EXPECT_EQ(messages_with_id(*h, "thumbnail").size(), 1u);
    // A property the host declares without a value is no thumbnail either, and no failure.
    instance->find_clip("Source")->set_thumbnail(std::nullopt);
    EXPECT_EQ(h->render(*instance, {0.0, {0, 0, 2, 2}}), kOfxStatOK);
    EXPECT_EQ(messages_with_id(*h, "thumbnail").size(), 1u);
}

TEST_F(ProbeHost, ChangesReachThePluginWithTheirReason) {
    EXPECT_EQ(h->press(*instance, "probe_button"), kOfxStatOK);
    // The count starts at 3 and the button adds one before it writes the text, hence 4.
    EXPECT_EQ(instance->params().find("probe_text")->value_text(), "pressed 4");
    EXPECT_EQ(messages_with_id(*h, "changed").size(), 2u);  // the plug-in's own two sets come back as such
    EXPECT_EQ(h->press(*instance, "probe_fail"), kOfxStatFailed);
    // The parameter exists but is no button, so pressing it is refused with the same status as
    // setting an unknown name.
    EXPECT_EQ(h->press(*instance, "probe_count"), kOfxStatErrUnknown);
    EXPECT_EQ(h->set_param(*instance, "probe_nothing", "1"), kOfxStatErrUnknown);
}

TEST_F(ProbeHost, OverlayDrawsTakesNoPenAndRedrawsOnRequest) {
    OfxStatus status = kOfxStatOK;
    overlay* o = h->open_overlay(*instance, status);
    ASSERT_NE(o, nullptr) << status;
    property_set args;
    args.set_double(kOfxPropTime, 0.0);
    EXPECT_EQ(h->overlay_action(*o, kOfxInteractActionDraw, &args), kOfxStatOK);
    // The default reply tells the host that the overlay did not use the pen event, so the host may
    // handle it itself.
    EXPECT_EQ(h->overlay_action(*o, kOfxInteractActionPenDown, &args), kOfxStatReplyDefault);
    EXPECT_EQ(h->press(*instance, "probe_redraw"), kOfxStatOK);
    // The redraw request made by the button reaches the open overlay, where the host counts it.
    EXPECT_EQ(o->redraws, 1);
    EXPECT_EQ(h->close_overlay(o), kOfxStatOK);
    EXPECT_EQ(h->press(*instance, "probe_redraw"), kOfxStatOK);  // no overlay left to reach
}

TEST_F(ProbeHost, UnloadAndReloadStartAFreshPlugin) {
    // After unloading, the host has no plug-in and the old instance must not be used; open() then
    // sets up a new host and instance.
    EXPECT_EQ(h->unload(), kOfxStatOK);
    EXPECT_EQ(h->plugin(), nullptr);
    open();
    // 3 is the parameter's default, so the new instance starts from the description.
    EXPECT_EQ(instance->params().find("probe_count")->value_text(), "3");
    connect(kOfxBitDepthByte, 2, 2);
    EXPECT_EQ(h->render(*instance, {0.0, {0, 0, 2, 2}}), kOfxStatOK);
}

}  // namespace
