// Tests of preset files: the legacy reader's records and refusals, file import by extension, export failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "qel/common/preset_text.h"
#include "qel/common/tintara.h"
#include "tests/support/log_capture.h"
#include "tests/support/preset_test_support.h"

using qel::tintara;
using qel::tintara_settings;
namespace stdfs = std::filesystem;

namespace {

// A legacy text with the given members before "sliders".
std::string legacy_json(const std::string& members, const std::string& sliders) {
    return R"({"plugin_version": "3.1", )" + members + R"(, "sliders": )" + sliders + "}";
}
// Records of eight numbers: position, R, G, B, A, sharp, gray, presence.
std::string record(double position, double r, double g, double b, double a, int sharp, int gray,
                   int presence = 1) {
    return fmt::format("{}, {}, {}, {}, {}, {}, {}, {}", position, r, g, b, a, sharp, gray, presence);
}
const std::string k_two_records = "[" + record(1, 1, 0, 0, 1, 0, 0) + ", " + record(0, 0, 0, 1, 1, 1, 0) +
                                  ", " + record(0, 0, 0, 0, 0, 0, 0, 0) + "]";
const std::string k_members = R"("transparency": 0.8, "saturation": 0)";

using PresetFiles = TempDirTest;

}  // namespace

TEST(LegacyPreset, TwoRecordsBothLocked) {
    tintara engine;
    tintara_settings settings;
    settings.blur = 4;
    const auto hdr_before = qel::serialize(engine.indicators_hdr, tintara_settings{});
    ASSERT_TRUE(engine.import_legacy_preset_from_str(legacy_json(k_members, k_two_records), settings));
    EXPECT_EQ(settings.opacity, 0.8f);
    EXPECT_EQ(settings.mode, 0);
    EXPECT_EQ(settings.blur, 4);  // untouched
    ASSERT_EQ(engine.indicators.size(), 2u);
    const auto& top = engine.indicators[0];
    const auto& bottom = engine.indicators[1];
    EXPECT_EQ(top.pos, 100.0f);
    EXPECT_EQ(top.rgba, glm::vec4(1, 0, 0, 1));
    EXPECT_TRUE(top.locked && bottom.locked);
    EXPECT_EQ(bottom.pos, 0.0f);
    EXPECT_TRUE(bottom.sharp_down);
    EXPECT_FALSE(top.sharp_down || top.sharp_up || bottom.sharp_up);
    EXPECT_EQ(qel::serialize(engine.indicators_hdr, tintara_settings{}), hdr_before);
}

TEST(LegacyPreset, IncompleteRecordEndsTheList) {
    tintara engine;
    tintara_settings settings;
    const std::string sliders =
        "[" + record(1, 1, 0, 0, 1, 0, 0) + ", " + record(0, 0, 0, 1, 1, 0, 0) + ", 0.5, 1, 1, 1]";
    ASSERT_TRUE(engine.import_legacy_preset_from_str(legacy_json(k_members, sliders), settings));
    ASSERT_EQ(engine.indicators.size(), 2u);
    EXPECT_TRUE(engine.indicators[0].locked && engine.indicators[1].locked);
}

TEST(LegacyPreset, FifteenRecordsLockFirstAndLastAndCarryGreyUpwards) {
    std::string sliders = "[";
    for (int k = 0; k < 16; ++k)  // a sixteenth record is ignored
        sliders += (k ? ", " : "") + record(1.0 - k / 15.0, 0.5, 0.5, 0.5, 1, k % 2, k == 3 ? 1 : 0);
    sliders += "]";
    tintara engine;
    tintara_settings settings;
    ASSERT_TRUE(engine.import_legacy_preset_from_str(legacy_json(k_members, sliders), settings));
    ASSERT_EQ(engine.indicators.size(), 15u);
    for (int k = 0; k < 15; ++k) {
        const auto& s = engine.indicators[k];
        EXPECT_EQ(s.locked, k == 0 || k == 14) << k;
        EXPECT_EQ(s.sharp_down, k % 2 == 1) << k;
        EXPECT_EQ(s.grayscale_down, k == 3) << k;
        EXPECT_EQ(s.grayscale_up, k == 4) << k;
        EXPECT_EQ(s.ind_id, -1);
    }
}

TEST(LegacyPreset, SaturationValuesSelectModes) {
    // The old layout has no HDR mode: its flag value 1 is the saturation view.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 3}, {4, 4}};
    for (const auto& [saturation, mode] : cases) {
        tintara engine;
        tintara_settings settings;
        const auto members = fmt::format(R"("transparency": 1, "saturation": {})", saturation);
        ASSERT_TRUE(engine.import_legacy_preset_from_str(legacy_json(members, k_two_records), settings));
        EXPECT_EQ(settings.mode, mode) << saturation;
        EXPECT_EQ(engine.current_indicators(settings).size(), 2u) << saturation;
    }
}

TEST(LegacyPreset, MalformedFilesLeaveThePresetUntouched) {
    const std::string one = "[" + record(1, 1, 0, 0, 1, 0, 0) + "]";
    const std::vector<refused_case> cases = {
        {"not JSON", "{sliders: [1, 2", "expected"},
        {"empty text", "", "expected"},
        {"deep nesting", std::string(50000, '{'), "nests deeper"},
        {"missing transparency", R"({"saturation": 0, "sliders": [0, 0]})", "\"transparency\" is missing"},
        {"missing saturation", R"({"transparency": 1, "sliders": [0, 0]})", "\"saturation\" is missing"},
        {"missing sliders", R"({"transparency": 1, "saturation": 0})", "\"sliders\" is missing"},
        {"sliders is a word", legacy_json(k_members, "\"many\""), "\"sliders\" is not a list"},
        {"sliders is an object", legacy_json(k_members, R"({"a": 1})"), "\"sliders\" is not a list"},
        {"transparency is a word", legacy_json(R"("transparency": "half", "saturation": 0)", k_two_records),
         "\"transparency\" is not a number"},
        {"transparency NaN", legacy_json(R"("transparency": "nan", "saturation": 0)", k_two_records),
         "\"opacity\" is not a finite number"},
        {"transparency above 1", legacy_json(R"("transparency": 3, "saturation": 0)", k_two_records),
         "\"opacity\" 3"},
        {"saturation 9", legacy_json(R"("transparency": 1, "saturation": 9)", k_two_records), "\"mode\" 9"},
        {"saturation is a fraction", legacy_json(R"("transparency": 1, "saturation": 0.5)", k_two_records),
         "\"saturation\" is not an integer"},
        {"position is a word", legacy_json(k_members, "[\"top\", 1, 0, 0, 1, 0, 0, 1]"), "\"sliders[0]\""},
        {"flag is 2", legacy_json(k_members, "[" + record(1, 1, 0, 0, 1, 2, 0) + "]"),
         "\"sliders[5]\" is not a boolean"},
        {"value is an object", legacy_json(k_members, "[1, {\"r\": 1}, 0, 0, 1, 0, 0, 1]"), "\"sliders[1]\""},
        {"second record bad",
         legacy_json(k_members, "[" + record(1, 1, 0, 0, 1, 0, 0) + ", 0, 0, 0, 1, 1, 0, 0, \"x\"]"),
         "\"sliders[15]\""},
        {"position 300 %",
         legacy_json(k_members, "[" + record(3, 1, 0, 0, 1, 0, 0) + ", " + record(0, 1, 0, 0, 1, 0, 0) + "]"),
         "\"pos\" 300"},
        {"negative colour",
         legacy_json(k_members,
                     "[" + record(1, -1, 0, 0, 1, 0, 0) + ", " + record(0, 1, 0, 0, 1, 0, 0) + "]"),
         "\"rgba\" -1"},
        {"infinite colour",
         legacy_json(k_members, "[1, 1e999, 0, 0, 1, 0, 0, 1, " + record(0, 1, 0, 0, 1, 0, 0) + "]"),
         "\"rgba\" is not a finite"},
        {"one record", legacy_json(k_members, one), "1 stops"},
        {"no records", legacy_json(k_members, "[]"), "0 stops"},
    };
    expect_refusals(cases, "tintara::import_legacy_preset ",
                    [](tintara& engine, const std::string& text, tintara_settings& s) {
                        return engine.import_legacy_preset_from_str(text, s);
                    });
}

TEST_F(PresetFiles, ImportChoosesTheReaderByExtension) {
    tintara source;
    tintara_settings sdr;
    sdr.opacity = 0.5f;
    const auto json = source.serialize(sdr);
    const auto legacy = legacy_json(k_members, k_two_records);

    const struct {
        const char* name;
        const std::string& text;
        bool accepted;
    } cases[] = {
        {"a.tn4", json, true},        {"a.qel", legacy, true},  {"a.qelp", legacy, true},
        {"b.qel", json, false},       {"b.tn4", legacy, false}, {"any.json", json, true},
        {"upper.QEL", legacy, false},  // extensions are case-sensitive: read as preset text
    };
    for (const auto& c : cases) {
        tintara engine;
        tintara_settings settings;
        EXPECT_EQ(engine.import_preset(write(c.name, c.text), settings), c.accepted) << c.name;
    }
    tintara engine;
    tintara_settings settings;
    EXPECT_FALSE(engine.import_preset(path("missing.tn4"), settings));
    EXPECT_FALSE(engine.import_preset(write("empty.tn4", ""), settings));
    EXPECT_FALSE(engine.import_preset(m_dir.string(), settings));  // a folder
    // Neither a FIFO nor an endless device blocks or grows the reader.
    ASSERT_EQ(::mkfifo(path("fifo.tn4").c_str(), 0600), 0);
    EXPECT_FALSE(engine.import_preset(path("fifo.tn4"), settings));
    EXPECT_FALSE(engine.import_preset("/dev/zero", settings));
    EXPECT_FALSE(tintara().import_legacy_preset(path("fifo.tn4"), settings));
}

// A failed export leaves the earlier file whole: it is replaced only by a complete new one.
TEST_F(PresetFiles, FailedExportKeepsTheEarlierFile) {
    tintara engine;
    tintara_settings settings;
    const std::string earlier = write("kept.tn4", engine.serialize(settings));
    settings.mode = 1;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(engine.export_preset(earlier, settings) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed export was reported as success";
    tintara_settings read_back;
    EXPECT_TRUE(engine.import_preset(earlier, read_back));
    EXPECT_EQ(read_back.mode, tintara_settings{}.mode);
}

TEST_F(PresetFiles, ExportWritesTheTextAndReportsFailures) {
    tintara engine;
    tintara_settings settings;
    settings.mode = 1;
    ASSERT_TRUE(engine.export_preset(path("out.tn4"), settings));
    EXPECT_EQ(read("out.tn4"), engine.serialize(settings));

    LogCapture log;
    EXPECT_FALSE(engine.export_preset(path("missing/out.tn4"), settings));
    EXPECT_FALSE(engine.export_preset(m_dir.string(), settings));
    EXPECT_FALSE(engine.export_preset("/dev/full", settings));  // never replaced by a regular file
    EXPECT_GE(log.count_level("error"), 2);
}
