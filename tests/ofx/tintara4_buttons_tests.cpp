// The Tintara4 instance's push buttons hosted in-process, with the dialogs answered by the scripted
// provider (TINTARA_DIALOG_SCRIPT) and the viewer's start replaced: which reasons run a button, the save
// suffixes, LUT files against tintara-tool's and the colour library's reader, preset import and export,
// "Open Remote..." and the frame grab from the Source clip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kwel/color/lut.h"
#include "kwel/core/logger.h"
#include "linked_plugin.h"
#include "ofx/remote_launcher.h"
#include "ofx/tintara_ofx_base.h"
#include "ofx/tintara_plugin_ofx.h"
#include "platform/ofx/api/ofx_core.h"
#include "qel/common/tintara.h"
#include "tools/ofx_host/host.h"

// Presses the buttons of a live instance and checks the files, parameters, viewer starts and
// pixels that come of it. Each test gets a fresh host, instance and folder, while the home folder
// and its log serve the whole program, so log text from earlier tests is still there. A test
// writes the dialog answers to a script file before the press, a dialog uses up one line, and
// viewer starts go to a recording callback instead of a process. Expected files come from the
// separately run command-line tool or from an engine the test makes itself.
extern char** environ;

// Stays outside the anonymous namespace: inside it the struct would be a different type, and a
// friend declaration that names the global one would not cover it.
struct TintaraInstanceAccess {
    static qel::tintara_settings& settings(TintaraOFXBase& i) { return i.m_settings; }
    static const std::string& cache(TintaraOFXBase& i) { return i.m_serialized_cache; }
    static bool valid(TintaraOFXBase& i) { return i.m_serialized_valid; }
};

namespace {

namespace fs = std::filesystem;
using access = TintaraInstanceAccess;

// The work is done once, at the first call, and later calls return the same path. SetUp calls this
// before it opens the plug-in, so HOME and the configuration are in place when the plug-in first
// looks for them. The process id keeps test programs that run side by side apart.
const fs::path& test_home() {
    static const fs::path home = [] {
        const fs::path dir = fs::path(testing::TempDir()) / ("tintara4_buttons_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "Library/Application Support/Tintara");
        std::ofstream(dir / "Library/Application Support/Tintara/config.ini") << "debug_log=true\n";
        setenv("HOME", dir.c_str(), 1);
        return dir;
    }();
    return home;
}

// A missing file reads as an empty text, the same as an empty file, so a comparison of two files
// proves something only when one is known to hold text.
std::string read(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
}

// The plug-in is linked into this program and shares its logger, so lines still in the logger's
// buffer have to be flushed before the file is read.
std::string read_log() {
    kwel::core::log()->flush();
    return read(test_home() / "Library/Application Support/Tintara/ofx.log");
}

// Runs tintara-tool with the arguments; its exit status.
int run_tool(const std::vector<std::string>& args) {
    std::vector<std::string> text{TINTARA_BINARY_DIR "/bin/tintara-tool"};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside text, so that vector must be complete by now:
    // growing it later could move the strings and leave argv dangling.
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal gives -1, like one that could not be started, so a comparison with
    // 0 catches both.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Tintara4Buttons : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_home() / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        script = dir / "dialogs.txt";
        // The script is a file of this test's own folder and does not exist until answers() writes
        // it.
        setenv("TINTARA_DIALOG_SCRIPT", script.c_str(), 1);
        // The callback holds this fixture's address, so TearDown has to take it out before the
        // fixture is gone. It returns 0, the value of a successful start.
        qel::TintaraUtils::set_launcher([this](const std::vector<std::string>& argv) {
            launches.push_back(argv);
            return 0;
        });
        host = std::make_unique<ofx_host::host>();
        ASSERT_EQ(open_linked_plugin(*host), "");
        OfxStatus status = kOfxStatFailed;
        effect = host->create_instance(kOfxImageEffectContextFilter, status);
        ASSERT_EQ(status, kOfxStatOK);
        // The property is an untyped pointer to the support library's base class. It has to be
        // cast back to that type first; dynamic_cast then finds the derived object even if the two
        // addresses differ.
        auto* plugin = static_cast<OFX::ImageEffect*>(effect->props().get_pointer(kOfxPropInstanceData));
        instance = dynamic_cast<TintaraPluginOFX*>(plugin);
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        // The host goes first, so that the instance ends while the recording launcher and the
        // script variable are still in place. The effect and instance pointers dangle from here
        // on.
        host.reset();
        qel::TintaraUtils::set_launcher({});
        unsetenv("TINTARA_DIALOG_SCRIPT");
    }

    // The answers of the next dialogs, one line each.
    void answers(const std::string& lines) { std::ofstream(script) << lines; }
    // Used answers disappear from the script, so an empty result after a press means that each
    // prepared answer was taken, and remaining text means that a dialog did not run.
    std::string dialogs_left() { return read(script); }
    std::string param(const std::string& name) { return effect->params().find(name)->text(); }
    // Takes the host's own route for a button press, whereas changed() below sends the bare action
    // and so can carry a reason that the host would not send for a press.
    OfxStatus press(const std::string& name) { return host->press(*effect, name); }
    // The instance's changed-parameter action with any reason text.
    void changed(const std::string& name, const char* reason) {
        ofx_host::property_set in;
        in.set_string(kOfxPropType, kOfxTypeParameter);
        in.set_string(kOfxPropName, name);
        in.set_string(kOfxPropChangeReason, reason);
        in.set_double(kOfxPropTime, 0.0);
        in.set(kOfxImageEffectPropRenderScale, {1.0, 1.0});
        host->call(kOfxActionInstanceChanged, effect->handle(), &in, nullptr);
    }

    fs::path dir, script;
    std::vector<std::vector<std::string>> launches;
    std::unique_ptr<ofx_host::host> host;
    // Both raw pointers refer to objects that live no longer than the host above; neither is
    // deleted here.
    ofx_host::effect* effect = nullptr;
    TintaraPluginOFX* instance = nullptr;
};

TEST_F(Tintara4Buttons, OnlyUserEditsRunAButton) {
    // Besides the standard's two other reasons the list has an unknown one and an empty one, so
    // the plug-in has to look for the user edit itself and not merely rule out the reasons it
    // knows.
    for (const char* reason : {kOfxChangePluginEdited, kOfxChangeTime, "OfxChangeSomethingElse", ""}) {
        answers("ok " + (dir / "never.cube").string() + "\n");
        changed("param_save_lut_button", reason);
        changed("param_remote_open", reason);
        EXPECT_FALSE(dialogs_left().empty()) << "a dialog ran for reason \"" << reason << "\"";
        EXPECT_TRUE(launches.empty()) << reason;
    }
    EXPECT_FALSE(fs::exists(dir / "never.cube"));
    // A name that is no button does nothing, nor does a button name with anything appended.
    changed("param_save_lut", kOfxChangeUserEdited);
    // The trailing space makes this a different name, so a comparison of the beginning alone would
    // wrongly run the button.
    changed("param_save_lut_button ", kOfxChangeUserEdited);
    EXPECT_FALSE(dialogs_left().empty());
    // The answer left over from the loop is used now. This shows that the script was valid all
    // along and that the earlier calls were quiet because of their reason or name.
    changed("param_save_lut_button", kOfxChangeUserEdited);
    EXPECT_TRUE(dialogs_left().empty());
    EXPECT_TRUE(fs::exists(dir / "never.cube"));
}

TEST_F(Tintara4Buttons, SavedPathsGetTheirSuffixCaseSensitively) {
    struct {
        const char* button;
        const char* chosen;
        const char* written;
    } const cases[] = {
        {"param_save_lut_button", "a.cube", "a.cube"},
        {"param_save_lut_button", "b.CUBE", "b.CUBE.cube"},
        {"param_save_lut_button", "c", "c.cube"},
        {"param_save_lut_vlt_button", "d.vlt", "d.vlt"},
        {"param_save_lut_vlt_button", "e.txt", "e.txt.vlt"},
        {"param_export_preset", "f.tn4", "f.tn4"},
        {"param_export_preset", "g.TN4", "g.TN4.tn4"},
    };
    for (const auto& c : cases) {
        answers("ok " + (dir / c.chosen).string() + "\n");
        EXPECT_EQ(press(c.button), kOfxStatOK);
        EXPECT_TRUE(fs::is_regular_file(dir / c.written)) << c.button << " " << c.chosen;
        // Where a suffix was added, nothing may exist under the chosen name. For "b.CUBE" the
        // ending does not match ".cube", so the file is "b.CUBE.cube" and "b.CUBE" itself must be
        // absent.
        if (std::strcmp(c.chosen, c.written) != 0) {
            EXPECT_FALSE(fs::exists(dir / c.chosen)) << c.chosen;
        }
    }
}

TEST_F(Tintara4Buttons, SaveLutMatchesTheToolAndReadsBackThroughTheColourLibrary) {
    // Mode 4 and opacity 0.75 differ from the defaults 0 and 1, so a save that ignored the preset
    // would not match the tool's file.
    qel::tintara_settings hue;
    hue.mode = 4;
    hue.opacity = 0.75f;
    qel::tintara engine;
    const std::string preset = engine.serialize(hue);
    std::ofstream(dir / "hue.tn4") << preset;
    ASSERT_EQ(host->set_param(*effect, "SerializedDataParam", preset), kOfxStatOK);
    // Takes the parameter's text into the instance's settings and table, so that the saves below
    // work from this preset.
    instance->apply_params();

    answers("ok " + (dir / "plugin.cube").string() + "\n");
    ASSERT_EQ(press("param_save_lut_button"), kOfxStatOK);
    // The size is given as 64 because the plug-in's own size parameter still has its default, 64.
    ASSERT_EQ(run_tool({"lut", "cube", "--size", "64", "--preset", (dir / "hue.tn4").string(), "-o",
                        (dir / "tool.cube").string()}),
              0);
    const std::string plugin_text = read(dir / "plugin.cube");
    // Without this check two missing files would both read as empty and compare equal.
    EXPECT_FALSE(plugin_text.empty());
    EXPECT_EQ(plugin_text, read(dir / "tool.cube"));

    kwel::color::lut lut;
    ASSERT_TRUE(lut.load_slow((dir / "plugin.cube").string(), false));
    EXPECT_EQ(lut.size, 64u);
    // Three colour values for each of the 64 x 64 x 64 grid points, 786432 in all.
    EXPECT_EQ(lut.table.size(), 64u * 64u * 64u * 3u);

    // The LUT size parameter decides the .cube size, never the .vlt size.
    ASSERT_EQ(host->set_param(*effect, "param_lut_size", "17"), kOfxStatOK);
    // Two answers for two presses: the first save takes small.cube, the second panel.vlt. The
    // parameter changes in between open no dialog and so use up no line.
    answers("ok " + (dir / "small.cube").string() + "\nok " + (dir / "panel.vlt").string() + "\n");
    ASSERT_EQ(press("param_save_lut_button"), kOfxStatOK);
    ASSERT_TRUE(lut.load_slow((dir / "small.cube").string(), false));
    EXPECT_EQ(lut.size, 17u);
    // The size is moved to 30 just before the .vlt save, while the tool is run without any size.
    // Equal files then show that the parameter had no influence.
    ASSERT_EQ(host->set_param(*effect, "param_lut_size", "30"), kOfxStatOK);
    ASSERT_EQ(press("param_save_lut_vlt_button"), kOfxStatOK);
    ASSERT_EQ(
        run_tool({"lut", "vlt", "--preset", (dir / "hue.tn4").string(), "-o", (dir / "tool.vlt").string()}),
        0);
    EXPECT_EQ(read(dir / "panel.vlt"), read(dir / "tool.vlt"));
}

TEST_F(Tintara4Buttons, CancelledImportRunsNoTail) {
    const std::string before = param("SerializedDataParam");
    answers("cancel\n");
    // A cancelled dialog is no failure: the action still reports OK.
    ASSERT_EQ(press("param_import_preset"), kOfxStatOK);
    EXPECT_EQ(param("SerializedDataParam"), before);
    EXPECT_TRUE(dialogs_left().empty());
    // The cache was empty at creation. Had the import gone on to write the settings back as text,
    // both the parameter and the cache would now hold that text.
    EXPECT_TRUE(access::cache(*instance).empty());
}

TEST_F(Tintara4Buttons, ImportSetsThePresetAndItsText) {
    qel::tintara_settings sat;
    sat.mode = 2;
    sat.blur = 7;
    qel::tintara engine;
    std::ofstream(dir / "sat.tn4") << engine.serialize(sat);
    answers("ok " + (dir / "sat.tn4").string() + "\n");
    ASSERT_EQ(press("param_import_preset"), kOfxStatOK);
    EXPECT_EQ(access::settings(*instance).mode, 2);
    EXPECT_EQ(access::settings(*instance).blur, 7);
    const std::string text = param("SerializedDataParam");
    qel::tintara_settings read_back;
    // Parsing the parameter's text with a separate engine shows that it carries the imported
    // values, not merely that something was written.
    ASSERT_TRUE(engine.deserialize(text, read_back));
    EXPECT_EQ(read_back.mode, 2);
    EXPECT_EQ(read_back.blur, 7);
    // The cached text is the parameter's, and valid: the next render parses nothing.
    EXPECT_EQ(access::cache(*instance), text);
    EXPECT_TRUE(access::valid(*instance));

    // An empty file changes nothing but still writes the unchanged settings' text.
    std::ofstream(dir / "empty.tn4").flush();
    // The "x" makes a rewrite visible: had the import of the empty file stopped early, the
    // parameter would still hold it.
    ASSERT_EQ(host->set_param(*effect, "SerializedDataParam", "x"), kOfxStatOK);
    answers("ok " + (dir / "empty.tn4").string() + "\n");
    ASSERT_EQ(press("param_import_preset"), kOfxStatOK);
    EXPECT_EQ(param("SerializedDataParam"), text);
}

TEST_F(Tintara4Buttons, ExportWritesThePresetText) {
    qel::tintara_settings hdr;
    hdr.mode = 1;
    hdr.white_level_idx = 2;
    qel::tintara engine;
    const std::string preset = engine.serialize(hdr);
    ASSERT_EQ(host->set_param(*effect, "SerializedDataParam", preset), kOfxStatOK);
    instance->apply_params();
    const std::string before = param("SerializedDataParam");
    // The chosen name has no suffix, so the file to look for is out.tn4.
    answers("ok " + (dir / "out").string() + "\n");
    ASSERT_EQ(press("param_export_preset"), kOfxStatOK);
    // The file holds what the instance's engine holds: the preset as read and built into a table.
    qel::tintara reader;
    qel::tintara_settings held;
    ASSERT_TRUE(reader.deserialize(preset, held));
    std::vector<unsigned> table(1024);
    reader.process(held, table.data());
    EXPECT_EQ(read(dir / "out.tn4"), reader.serialize(held));
    // Unlike an import, an export must leave the parameter alone, so the project does not change
    // by saving a preset.
    EXPECT_EQ(param("SerializedDataParam"), before);
}

TEST_F(Tintara4Buttons, OpenRemoteStartsTheViewerOnceAndOpensTheGraceWindow) {
    // This has to come before the press: it shows that no viewer counts as connected yet, so the
    // later true can only come from the press.
    ASSERT_FALSE(instance->refresh_remote_connection_state());
    ASSERT_EQ(press("param_remote_open"), kOfxStatOK);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], (std::vector<std::string>{qel::TintaraUtils::remote_viewer_path(), "connect"}));
    // No viewer was really started, since the callback just recorded the request. The true
    // therefore comes from the grace window that the button opened, not from a client.
    EXPECT_TRUE(instance->refresh_remote_connection_state());
    // The installed viewer is used when it exists, else the program is looked up in PATH.
    const fs::path installed = dir / "RemoteTintara";
    EXPECT_EQ(qel::TintaraUtils::remote_viewer_path(installed.string()), "RemoteTintara");
    // A plain file without execute permission is enough here: the choice depends on the path
    // existing, not on whether it can be run.
    std::ofstream(installed) << "#";
    EXPECT_EQ(qel::TintaraUtils::remote_viewer_path(installed.string()), installed.string());
}

TEST_F(Tintara4Buttons, RealLaunchNeedsNoShellAndReportsAMissingViewer) {
    // Removes the recording callback, so the call below makes a real attempt to start a program.
    qel::TintaraUtils::set_launcher({});
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);  // no RemoteTintara there
    EXPECT_NE(qel::TintaraUtils::launch_remote_tintara(), 0);
    setenv("PATH", path.c_str(), 1);
    EXPECT_NE(read_log().find("launch_remote_tintara: cannot start RemoteTintara"), std::string::npos);
}

// Frame grab from the Source clip, in the host's row order, from each depth with padded rows.
TEST_F(Tintara4Buttons, GrabConvertsEveryDepthWithPaddedRows) {
    // Covers clamping at both ends and rounding: -0.2 becomes 0, 1.5 becomes 255, and 0.5 gives
    // 127.5, which rounds to 128. As a 16-bit value 0.5 is stored as 32768, and 32768 * 255 /
    // 65535 is about 127.502, again 128.
    const float values[4] = {-0.2f, 1.5f, 0.5f, 1.0f};
    struct {
        const char* depth;
        std::vector<uint8_t> want;
    } const cases[] = {{kOfxBitDepthFloat, {0, 255, 128, 255}},
                       {kOfxBitDepthShort, {0, 255, 128, 255}},
                       {kOfxBitDepthByte, {0, 255, 128, 255}}};
    for (const auto& c : cases) {
        // The last argument pads the rows, so the second row does not start right after the third
        // pixel of the first. A copy that took the rows as tightly packed would read padding
        // there.
        auto frame = std::make_shared<ofx_host::host_frame>(
            ofx_host::host_frame::make({0, 0, 3, 2}, c.depth, kOfxImageComponentRGBA, 12));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                unsigned char* p = frame->pixel(x, y);
                for (int k = 0; k < 4; ++k) {
                    const float v = values[k];
                    if (std::strcmp(c.depth, kOfxBitDepthFloat) == 0) {
                        // Copied bytewise because p is a byte pointer into the row, and writing
                        // through a cast pointer would need the right alignment and type.
                        std::memcpy(p + 4 * k, &v, 4);
                    } else if (std::strcmp(c.depth, kOfxBitDepthShort) == 0) {
                        // The integer depths cannot hold -0.2 or 1.5, so the test clamps before
                        // storing; for those depths the grab has just the scale to convert.
                        const uint16_t s = static_cast<uint16_t>(
                            std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 65535.0f));
                        std::memcpy(p + 2 * k, &s, 2);
                    } else {
                        p[k] =
                            static_cast<uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f));
                    }
                }
            }
        }
        effect->find_clip("Source")->set_frame(frame);
        uint32_t w = 0, h = 0;
        uint8_t channels = 0;
        const qel::frame_bytes pixels = instance->copy_current_frame(0.0f, w, h, channels);
        ASSERT_TRUE(pixels) << c.depth;
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 2u);
        EXPECT_EQ(channels, 4u);
        // 3 x 2 pixels of 4 bytes, so the padding must not be part of the result.
        ASSERT_EQ(pixels->size(), 24u);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(std::vector<uint8_t>(pixels->begin() + 4 * i, pixels->begin() + 4 * i + 4), c.want)
                << c.depth << " pixel " << i;
    }
}

TEST_F(Tintara4Buttons, GrabWithoutAFrameLogsAndGivesNothing) {
    // The sevens are marks: they must still be there after a grab that fails.
    uint32_t w = 7, h = 7;
    uint8_t channels = 7;
    effect->find_clip("Source")->set_frame(nullptr);
    EXPECT_FALSE(instance->copy_current_frame(0.0f, w, h, channels));
    const std::string log = read_log();
    // The log also holds grabs of earlier tests, so the search for the message starts at the last
    // grab's opening line.
    const std::size_t loading = log.rfind("Loading the clip image...");
    ASSERT_NE(loading, std::string::npos);
    EXPECT_NE(log.find("m_SrcClip nullptr or not connected", loading), std::string::npos);
    // Empty bounds give nothing either; the out-values are untouched.
    effect->find_clip("Source")->set_frame(std::make_shared<ofx_host::host_frame>(
        ofx_host::host_frame::make({4, 4, 4, 9}, kOfxBitDepthFloat, kOfxImageComponentRGBA)));
    // The bounds run from 4 to 4 across and from 4 to 9 up, so the width is 0 while the height is
    // 5: looking at the height alone would not be enough.
    EXPECT_FALSE(instance->copy_current_frame(0.0f, w, h, channels));
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(channels, 7u);
}

}  // namespace
