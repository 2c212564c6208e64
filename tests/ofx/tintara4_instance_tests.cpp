// The Tintara4 instance hosted in-process by the test host: preset text applied once per change, refused
// texts, the legend strip per frame size, and the factory's objects across Load, Unload and a second Load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linked_plugin.h"
#include "ofx/tintara_factory.h"
#include "ofx/tintara_ofx_base.h"
#include "ofx/tintara_plugin_ofx.h"
#include "platform/ofx/api/ofx_core.h"
#include "qel/common/preset_text.h"
#include "qel/common/tintara.h"
#include "tools/ofx_host/host.h"

// Reaches the instance's state, which only its own operations change otherwise.
struct TintaraInstanceAccess {
    // The settings, the strip and its flag are handed out writable so that a test can plant a mark
    // and see whether the plug-in overwrites it. The cache is for reading.
    static qel::tintara_settings& settings(TintaraOFXBase& i) { return i.m_settings; }
    static bool& scale_dirty(TintaraOFXBase& i) { return i.m_scale_dirty; }
    static std::vector<uint8_t>& strip(TintaraOFXBase& i) { return i.m_scale_rgba; }
    static std::vector<uint32_t>& lut(TintaraOFXBase& i) { return i.m_lut; }
    static const std::string& cache(TintaraOFXBase& i) { return i.m_serialized_cache; }
    static TintaraFactory& factory(TintaraOFXBase& i) { return i.m_factory; }
};

namespace {

using access = TintaraInstanceAccess;

// One HOME for the whole program: the plug-in's log goes to its product folder there.
const std::string& test_home() {
    // Built at the first call, which SetUp makes before it opens the plug-in, so HOME and the
    // configuration are ready when the log is set up. The old folder is removed, but within one
    // run the log keeps growing from test to test, which is why the tests compare counts with a
    // starting value.
    static const std::string home = [] {
        const std::string dir = testing::TempDir() + "/tintara4_instance_home_" + std::to_string(getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/Library/Application Support/Tintara");
        std::ofstream(dir + "/Library/Application Support/Tintara/config.ini") << "debug_log=true\n";
        setenv("HOME", dir.c_str(), 1);
        return dir;
    }();
    return home;
}

// Reads what has reached the file and flushes nothing itself. A test that needs the latest lines
// calls host->unload() first.
std::string read_log() {
    std::ifstream in(test_home() + "/Library/Application Support/Tintara/ofx.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search goes on one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The preset text of a settings record and the engine's default stops.
std::string preset_text(const qel::tintara_settings& settings) {
    // A new engine for each call, so no stops or settings of an earlier text can slip into this
    // one.
    qel::tintara engine;
    return engine.serialize(settings);
}

// A test opens the plug-in, creates an instance with or without starting text and then plays the
// host: it changes the parameter, calls apply_params and reads the instance's state back. Creation
// is left out of SetUp because the starting text has to be chosen before the instance exists.
class Tintara4Instance : public ::testing::Test {
protected:
    void SetUp() override {
        test_home();
        open();
    }
    void TearDown() override { host.reset(); }

    // Also used for a second Load within one test. The new host is built before the old one is
    // destroyed by the assignment, and effect stays a pointer into the old host until create()
    // runs again.
    void open() {
        host = std::make_unique<ofx_host::host>();
        ASSERT_EQ(open_linked_plugin(*host), "");
    }
    // An instance whose preset text is already in the project (as the parameter's starting value).
    TintaraPluginOFX& create(const std::string& preset = {}) {
        // The default must be changed before create_instance, because the new parameter takes its
        // starting value from the descriptor. It is written on each call, with an empty text if
        // none is given, so no earlier text remains.
        host->context_descriptor(kOfxImageEffectContextFilter)
            ->params()
            .find("SerializedDataParam")
            ->props()
            .set_string(kOfxParamPropDefault, preset);
        OfxStatus status = kOfxStatFailed;
        effect = host->create_instance(kOfxImageEffectContextFilter, status);
        EXPECT_EQ(status, kOfxStatOK);
        // The untyped pointer goes back to the support library's base class first and from there
        // to the derived class, since the two need not share an address.
        auto* plugin = static_cast<OFX::ImageEffect*>(effect->props().get_pointer(kOfxPropInstanceData));
        return *dynamic_cast<TintaraPluginOFX*>(plugin);
    }
    void host_sets_preset(const std::string& text) {
        // Changes the parameter's text; the tests call apply_params themselves to have the
        // instance take it in.
        ASSERT_EQ(host->set_param(*effect, "SerializedDataParam", text), kOfxStatOK);
    }

    std::unique_ptr<ofx_host::host> host;
    ofx_host::effect* effect = nullptr;
};

TEST_F(Tintara4Instance, EmptyTextUsesTheDefaultsAndIsCachedAsValid) {
    TintaraPluginOFX& instance = create();
    qel::tintara engine;
    qel::tintara_settings defaults;
    std::vector<unsigned> want(4096, 0);
    engine.process(defaults, want.data());
    // No apply_params call came before this, so the default table must already be built when the
    // instance is created.
    EXPECT_EQ(access::lut(instance), std::vector<uint32_t>(want.begin(), want.end()));
    EXPECT_TRUE(access::cache(instance).empty());
    // No strip has been drawn yet, so the first snapshot that asks for one has to draw it.
    EXPECT_TRUE(access::scale_dirty(instance));
}

TEST_F(Tintara4Instance, UnchangedTextIsParsedOnceAndAChangedOneAgain) {
    TintaraPluginOFX& instance = create();
    qel::tintara_settings hue;
    hue.mode = 4;
    hue.opacity = 0.5f;
    const std::string text = preset_text(hue);
    host_sets_preset(text);
    ASSERT_TRUE(instance.apply_params());
    EXPECT_EQ(access::settings(instance).mode, 4);
    EXPECT_EQ(access::cache(instance), text);

    // Marks that a second parse would overwrite: none happens, and the strip stays as it was.
    access::settings(instance).opacity = 0.25f;
    access::scale_dirty(instance) = false;
    instance.apply_params();
    // The parameter's text still says 0.5, so a second parse would have put that value back over
    // the 0.25.
    EXPECT_FLOAT_EQ(access::settings(instance).opacity, 0.25f);
    EXPECT_FALSE(access::scale_dirty(instance));

    hue.opacity = 0.75f;
    // This text differs from the cached one, so it has to be parsed: opacity becomes 0.75, and the
    // strip, whose flag was cleared above, is due again.
    host_sets_preset(preset_text(hue));
    instance.apply_params();
    EXPECT_FLOAT_EQ(access::settings(instance).opacity, 0.75f);
    EXPECT_TRUE(access::scale_dirty(instance));
}

// A refused text leaves the preset in force and is reported once, however often renders meet it.
TEST_F(Tintara4Instance, RefusedTextKeepsThePreviousPresetAndWarnsOnce) {
    TintaraPluginOFX& instance = create();
    qel::tintara_settings sat;
    sat.mode = 2;
    const std::string good = preset_text(sat);
    host_sets_preset(good);
    instance.apply_params();
    // A copy, since the instance's own table could be changed by the texts that follow.
    const std::vector<uint32_t> table = access::lut(instance);
    TintaraRenderData before;
    // Asking for the strip draws it and clears its flag. If the flag is found set later, a refused
    // text has set it.
    instance.snapshot_render_data(1920, 1080, true, before);

    // Other tests of this program may already have logged such warnings, so the final count is
    // taken relative to this one.
    const std::size_t warnings = count(read_log(), "preset text refused");
    // A project may hold any text: one beyond the size limit is refused like one that is not a preset.
    qel::tintara_settings hue;
    hue.mode = 4;
    std::string oversized = preset_text(hue);
    // Trailing spaces keep the text valid JSON, so the length alone is the reason to refuse it:
    // one byte over the limit, 4194305 against 4194304. Had it been accepted, the mode would read
    // 4 and not 2.
    oversized.resize(qel::k_max_preset_text + 1, ' ');
    const std::pair<const char*, std::string> bad_texts[] = {{"not JSON", "{ not json"},
                                                             {"not a preset", "{\"mode\": \"7\"}"},
                                                             {"beyond the size limit", oversized}};
    for (const auto& [name, bad] : bad_texts) {
        host_sets_preset(bad);
        // Three calls stand for three renders that meet the same text. With three bad texts that
        // makes nine calls, yet just three warnings are expected below.
        for (int render = 0; render < 3; ++render) instance.apply_params();
        EXPECT_EQ(access::settings(instance).mode, 2) << name;
        EXPECT_EQ(access::lut(instance), table) << name;
        // The cache still holds the good text, so it cannot be what keeps the warning from being
        // repeated.
        EXPECT_EQ(access::cache(instance), good) << name;
        EXPECT_FALSE(access::scale_dirty(instance)) << name;
    }
    host->unload();  // flushes the log
    const std::string log = read_log();
    EXPECT_EQ(count(log, "preset text refused"), warnings + 3);
    // This count has no starting value: it holds as long as no other test in this program hands in
    // an oversized text.
    EXPECT_EQ(count(log, "deserialize: the text of 4194305 bytes is longer than the 4194304 bytes"), 1u);
}

TEST_F(Tintara4Instance, RefusedTextAtCreationGivesTheDefaults) {
    // The array is never closed, so the text cannot be parsed, and there is no earlier preset to
    // keep: the defaults stay in force.
    TintaraPluginOFX& instance = create("[1, 2");
    EXPECT_EQ(access::settings(instance).mode, 0);
    EXPECT_TRUE(access::cache(instance).empty());
    TintaraRenderData data;
    instance.snapshot_render_data(100, 100, false, data);
    EXPECT_EQ(data.lut, access::lut(instance));
    EXPECT_EQ(data.lut.size(), 4096u);
}

// The strip follows the frame: 4 % of its width and 92 % of its height, redrawn only on a change.
TEST_F(Tintara4Instance, StripSizesFollowTheFrameAndAreReused) {
    TintaraPluginOFX& instance = create();
    struct step {
        int width, height;
        int strip_w, strip_h;
        bool redrawn;
    };
    // Sizes are cut down, not rounded: 1920 * 0.04 = 76.8 gives 76 and 1080 * 0.92 = 993.6 gives
    // 993. A width of 24 gives 0.96 and a height of 1 gives 0.92, both cut to 0. The fourth step
    // returns to the first size and is still redrawn, because just the latest strip is kept.
    const step steps[] = {
        {1920, 1080, 76, 993, true}, {1920, 1080, 76, 993, false}, {960, 540, 38, 496, true},
        {1920, 1080, 76, 993, true}, {24, 1080, 0, 993, true},     {1920, 1, 76, 0, true},
    };
    for (const step& s : steps) {
        TintaraRenderData data;
        instance.snapshot_render_data(s.width, s.height, true, data);
        EXPECT_EQ(data.scale_w, s.strip_w) << s.width << "x" << s.height;
        EXPECT_EQ(data.scale_h, s.strip_h) << s.width << "x" << s.height;
        // Four bytes per pixel; if either side is 0, the strip must be empty.
        EXPECT_EQ(data.scale_rgba.size(), static_cast<size_t>(s.strip_w) * s.strip_h * 4);
        // A marker left in the strip survives only when the strip is reused.
        if (!data.scale_rgba.empty()) {
            EXPECT_EQ(data.scale_rgba[0] == 77, !s.redrawn) << s.width;
        }
        // The mark goes into the instance's own strip after the snapshot was copied out, so it
        // shows up in the next step's copy if nothing was redrawn. This relies on a freshly drawn
        // strip not starting with 77.
        if (!access::strip(instance).empty()) access::strip(instance)[0] = 77;
    }
    // Without the strip the record's strip fields stay as they were.
    TintaraRenderData data;
    // No strip can have a width of -5, so finding it afterwards proves that the field was not
    // written.
    data.scale_w = -5;
    instance.snapshot_render_data(1920, 1080, false, data);
    EXPECT_EQ(data.scale_w, -5);
    EXPECT_TRUE(data.scale_rgba.empty());
    EXPECT_FLOAT_EQ(data.opacity, 1.0f);
}

TEST_F(Tintara4Instance, ChangedTextRedrawsTheStripAtTheSameSize) {
    TintaraPluginOFX& instance = create();
    TintaraRenderData first;
    // Draws the strip once for this size. The second snapshot uses the same size, so nothing but
    // the changed text can cause a new drawing.
    instance.snapshot_render_data(1920, 1080, true, first);
    qel::tintara_settings hdr;
    hdr.mode = 1;
    host_sets_preset(preset_text(hdr));
    instance.apply_params();
    TintaraRenderData second;
    instance.snapshot_render_data(1920, 1080, true, second);
    EXPECT_EQ(second.processing_mode, 1);
    EXPECT_EQ(second.scale_w, 76);
    EXPECT_NE(second.scale_rgba, first.scale_rgba);
    EXPECT_NE(second.lut, first.lut);
}

TEST_F(Tintara4Instance, UnloadShutsDownWhatExistsAndASecondLoadStartsAfresh) {
    // Load and Unload with nothing made: no shutdown lines.
    host->unload();
    std::string log = read_log();
    // The log is shared with the other tests, so this count and those in before are starting
    // values, and each round must add exactly one.
    const std::size_t stubs = count(log, "Creating a stub server");
    // The order of this list is itself checked: the loop below compares the positions of
    // neighbouring lines.
    const char* const shutdowns[] = {"Shutting down OCL...", "Shutting down METAL...",
                                     "Shutting down remote...", "Shutting down server...",
                                     "Shutting down the logger."};
    std::vector<std::size_t> before;
    for (const char* line : shutdowns) before.push_back(count(log, line));

    for (int round = 1; round <= 2; ++round) {
        open();
        TintaraPluginOFX& instance = create();
        TintaraFactory& factory = access::factory(instance);
        // This call and the getters below bring the objects into being; without them the unload
        // would have nothing to shut down but the logger.
        EXPECT_FALSE(instance.refresh_remote_connection_state());
        qel::OpenCLProcessor* processor = factory.get_ocl_processor();
        // The second request must return the existing object, or the shutdown line would be
        // expected more than once per round.
        EXPECT_EQ(factory.get_ocl_processor(), processor);
        EXPECT_NE(factory.get_metal_processor(), nullptr);
        EXPECT_NE(factory.get_remote(), nullptr);
        // Has to come before the log is read, since it writes the shutdown lines and flushes them
        // to the file.
        host->unload();
        log = read_log();
        EXPECT_EQ(count(log, "Creating a stub server"), stubs + round);
        // Each object once per round, in the order OpenCL, Metal, exporter, server, logger.
        for (std::size_t i = 0; i < std::size(shutdowns); ++i) {
            EXPECT_EQ(count(log, shutdowns[i]), before[i] + round) << shutdowns[i];
            if (i > 0) {
                // Searching from the end finds this round's lines, so those of the first round
                // cannot satisfy the order check in the second.
                EXPECT_LT(log.rfind(shutdowns[i - 1]), log.rfind(shutdowns[i])) << shutdowns[i];
            }
        }
    }
}

TEST_F(Tintara4Instance, RendersOfManyThreadsShareOneObjectOfEachKind) {
    // A new host and instance, so the threads compete to make the objects for the first time.
    TintaraPluginOFX& instance = create();
    TintaraFactory& factory = access::factory(instance);
    std::vector<std::thread> threads;
    // The vectors have their full size before a thread starts, and thread i writes slot i alone,
    // so the results need no lock.
    std::vector<kwel::network::server_consumer*> servers(8);
    std::vector<qel::OpenCLProcessor*> ocl(8);
    std::vector<qel::MetalProcessor*> metal(8);
    std::vector<RemoteProcessor*> remote(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            servers[i] = factory.get_server();
            ocl[i] = factory.get_ocl_processor();
            metal[i] = factory.get_metal_processor();
            remote[i] = factory.get_remote();
        });
    // The slots may be read only after the join, which makes the threads' writes visible here.
    for (auto& t : threads) t.join();
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(servers[i], servers[0]);
        EXPECT_EQ(ocl[i], ocl[0]);
        EXPECT_EQ(metal[i], metal[0]);
        EXPECT_EQ(remote[i], remote[0]);
    }
    // Making the server does not by itself connect anyone to it.
    EXPECT_FALSE(servers[0]->has_clients());
}

}  // namespace
