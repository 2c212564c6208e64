// Tests of preset files: the legacy reader's records and refusals, file import by extension, export failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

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
    // Both arguments are pasted in as they are, which lets a case supply a wrong type, a missing
    // value or broken syntax.
    return R"({"plugin_version": "3.1", )" + members + R"(, "sliders": )" + sliders + "}";
}
// Records of eight numbers: position, R, G, B, A, sharp, gray, presence.
std::string record(double position, double r, double g, double b, double a, int sharp, int gray,
                   int presence = 1) {
    // The values have no brackets, so several records join into one flat list: record n fills the
    // indices 8 * n to 8 * n + 7. The refusal messages count in these indices.
    return fmt::format("{}, {}, {}, {}, {}, {}, {}, {}", position, r, g, b, a, sharp, gray, presence);
}
// A red stop at the top and a blue one at the bottom, then a record whose presence is 0. That last
// one must not become a stop, so readers of this list end up with two.
const std::string k_two_records = "[" + record(1, 1, 0, 0, 1, 0, 0) + ", " + record(0, 0, 0, 1, 1, 1, 0) +
                                  ", " + record(0, 0, 0, 0, 0, 0, 0, 0) + "]";
const std::string k_members = R"("transparency": 0.8, "saturation": 0)";

using PresetFiles = TempDirTest;

}  // namespace

TEST(LegacyPreset, TwoRecordsBothLocked) {
    tintara engine;
    tintara_settings settings;
    // The legacy layout has no blur, so a value set beforehand shows whether the import alters
    // settings that it doesn't read.
    settings.blur = 4;
    // Serializing with default settings both times leaves the HDR stops as the only thing that can
    // differ between the two texts.
    const auto hdr_before = qel::serialize(engine.indicators_hdr, tintara_settings{});
    ASSERT_TRUE(engine.import_legacy_preset_from_str(legacy_json(k_members, k_two_records), settings));
    // Despite its name, "transparency" is stored as the opacity directly, not as one minus the
    // value.
    EXPECT_EQ(settings.opacity, 0.8f);
    EXPECT_EQ(settings.mode, 0);
    EXPECT_EQ(settings.blur, 4);  // untouched
    ASSERT_EQ(engine.indicators.size(), 2u);
    const auto& top = engine.indicators[0];
    const auto& bottom = engine.indicators[1];
    // Positions are fractions in the file and percentages in the engine, so 1 becomes 100.
    EXPECT_EQ(top.pos, 100.0f);
    EXPECT_EQ(top.rgba, glm::vec4(1, 0, 0, 1));
    EXPECT_TRUE(top.locked && bottom.locked);
    EXPECT_EQ(bottom.pos, 0.0f);
    // The file's single sharp flag maps to sharp_down of its own stop; neither sharp_up is set
    // from it.
    EXPECT_TRUE(bottom.sharp_down);
    EXPECT_FALSE(top.sharp_down || top.sharp_up || bottom.sharp_up);
    EXPECT_EQ(qel::serialize(engine.indicators_hdr, tintara_settings{}), hdr_before);
}

TEST(LegacyPreset, IncompleteRecordEndsTheList) {
    tintara engine;
    tintara_settings settings;
    // The third record has only four of its eight numbers. It is dropped without failing the
    // import, and the lock for the last stop goes to the second record.
    const std::string sliders =
        "[" + record(1, 1, 0, 0, 1, 0, 0) + ", " + record(0, 0, 0, 1, 1, 0, 0) + ", 0.5, 1, 1, 1]";
    ASSERT_TRUE(engine.import_legacy_preset_from_str(legacy_json(k_members, sliders), settings));
    ASSERT_EQ(engine.indicators.size(), 2u);
    EXPECT_TRUE(engine.indicators[0].locked && engine.indicators[1].locked);
}

TEST(LegacyPreset, FifteenRecordsLockFirstAndLastAndCarryGreyUpwards) {
    std::string sliders = "[";
    // Positions fall by 1/15 from 1, so the sixteenth record would sit at 0. As it is ignored, the
    // last stop kept is the fifteenth, at about 6.67 percent, and that one is locked.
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
        // The gray flag of record 3 covers the stretch between it and the next lower stop, so it
        // appears as grayscale_down on stop 3 and as grayscale_up on stop 4.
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
        // Asking for the list through the settings checks that the stops went to the list which
        // the selected mode uses.
        EXPECT_EQ(engine.current_indicators(settings).size(), 2u) << saturation;
    }
}

// Old files load whatever values they hold, as preset text reads the same values: numbers as they stand,
// a mode outside the modes as the default with one warning naming it, and "sliders" given as an object
// member by member.
TEST(LegacyPreset, ValuesOutsideTheEditorsRangesAreRead) {
    using check = std::function<bool(const std::vector<qel::indicator_data>&, const tintara_settings&)>;
    // Builds a list of exactly two records, so a case can replace one end and keep a plain stop at
    // the other.
    const auto two = [](const std::string& top, const std::string& bottom) {
        return "[" + top + ", " + bottom + "]";
    };
    const std::string red_top = record(1, 1, 0, 0, 1, 0, 0), blue_bottom = record(0, 0, 0, 1, 1, 1, 0);
    // Each case holds a text, a check of what was read from it, and the complete warning line
    // expected in the log.
    const struct {
        const char* name;
        std::string text;
        check read_as;
        const char* warning;  // the warning line, or nullptr for none
    } cases[] = {
        {"transparency above 1", legacy_json(R"("transparency": 3, "saturation": 0)", k_two_records),
         [](auto&, auto& s) { return s.opacity == 3.0f; }, nullptr},
        {"negative transparency", legacy_json(R"("transparency": -0.5, "saturation": 3)", k_two_records),
         [](auto&, auto& s) { return s.opacity == -0.5f && s.mode == 3; }, nullptr},
        {"saturation 9", legacy_json(R"("transparency": 1, "saturation": 9)", k_two_records),
         [](auto& l, auto& s) { return s.mode == 0 && l.size() == 2u; },
         "warning tintara::import_legacy_preset \"saturation\" 9 lies outside 0..4, read as 0"},
        {"saturation -1", legacy_json(R"("transparency": 1, "saturation": -1)", k_two_records),
         [](auto&, auto& s) { return s.mode == 0; },
         "warning tintara::import_legacy_preset \"saturation\" -1 lies outside 0..4, read as 0"},
        {"position 300 %", legacy_json(k_members, two(record(3, 1, 0, 0, 1, 0, 0), blue_bottom)),
         [](auto& l, auto&) { return l[0].pos == 300.0f; }, nullptr},
        {"position below 0", legacy_json(k_members, two(red_top, record(-0.5, 0, 0, 1, 1, 0, 0))),
         [](auto& l, auto&) { return l[1].pos == -50.0f; }, nullptr},
        {"position just above 100.01 %",
         legacy_json(k_members, two(record(1.0002, 1, 0, 0, 1, 0, 0), blue_bottom)),
         [](auto& l, auto&) { return l[0].pos == 100.0f * 1.0002f; }, nullptr},
        {"negative colour", legacy_json(k_members, two(record(1, -1, 0, 0, 1, 0, 0), blue_bottom)),
         [](auto& l, auto&) { return l[0].rgba == glm::vec4(-1, 0, 0, 1); }, nullptr},
        {"colour and alpha above 1", legacy_json(k_members, two(red_top, record(0, 0, 2.5, 1, 7, 0, 0))),
         [](auto& l, auto&) { return l[1].rgba == glm::vec4(0, 2.5f, 1, 7); }, nullptr},
        {"sliders is an object",
         legacy_json(k_members, R"({"p": 1, "r": 1, "g": 0, "b": 0, "a": 1, "s": 0, "y": 0, "n": 1,
                                    "p": 0, "r": 0, "g": 0, "b": 1, "a": 1, "s": 1, "y": 0, "n": 1})"),
         [](auto& l, auto&) {
             // The object repeats its member names, so a reader that kept one value per name would
             // lose the first record. All sixteen members have to arrive in file order to give two
             // stops.
             return l.size() == 2u && l[0].pos == 100.0f && l[1].pos == 0.0f && l[1].sharp_down &&
                    l[1].rgba == glm::vec4(0, 0, 1, 1);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        tintara engine;
        // Starting from another preset and mode 2 makes leftovers visible: a bad "saturation" must
        // give mode 0, not keep the 2.
        engine.load_legacy_preset(6);
        tintara_settings settings;
        settings.mode = 2;
        LogCapture log;
        ASSERT_TRUE(engine.import_legacy_preset_from_str(c.text, settings)) << c.name;
        EXPECT_TRUE(c.read_as(engine.indicators, settings)) << c.name;
        EXPECT_EQ(log.count_level("error"), 0) << c.name;
        std::vector<std::string> warnings;
        // Only lines that begin with the level word are collected, so messages of other levels
        // don't disturb the comparison.
        for (const auto& line : log.lines())
            if (line.rfind("warning ", 0) == 0) warnings.push_back(line);
        // Comparing whole lists also catches a warning that is logged twice or that turns up where
        // none is due.
        EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
            << c.name;
        std::vector<unsigned> table(1024);
        engine.process(settings, table.data());  // what was read builds a table
    }
}

TEST(LegacyPreset, MalformedFilesLeaveThePresetUntouched) {
    // A single valid stop, used to show that a preset needs more than one.
    const std::string one = "[" + record(1, 1, 0, 0, 1, 0, 0) + "]";
    // Each case gives a name, a text and a part of the message it must cause. An index in a
    // message counts over the flat list: 5 is the sharp flag of the first record, and 15 is 8 + 7,
    // the presence of the second. The value 1e39 fits a double but exceeds the largest float,
    // about 3.4e38, so it counts as not finite. The 50000 open braces must stop at a depth limit
    // instead of using up the stack.
    const std::vector<refused_case> cases = {
        {"not JSON", "{sliders: [1, 2", "expected"},
        {"empty text", "", "expected"},
        {"deep nesting", std::string(50000, '{'), "nests deeper"},
        {"missing transparency", R"({"saturation": 0, "sliders": [0, 0]})", "\"transparency\" is missing"},
        {"missing saturation", R"({"transparency": 1, "sliders": [0, 0]})", "\"saturation\" is missing"},
        {"missing sliders", R"({"transparency": 1, "saturation": 0})", "\"sliders\" is missing"},
        {"sliders is a word", legacy_json(k_members, "\"many\""), "\"sliders\" is not a list"},
        {"sliders is an object of one value", legacy_json(k_members, R"({"a": 1})"), "0 stops"},
        {"transparency is a word", legacy_json(R"("transparency": "half", "saturation": 0)", k_two_records),
         "\"transparency\" is not a number"},
        {"transparency NaN", legacy_json(R"("transparency": "nan", "saturation": 0)", k_two_records),
         "\"transparency\" is not a finite number"},
        {"transparency beyond float", legacy_json(R"("transparency": 1e39, "saturation": 0)", k_two_records),
         "\"transparency\" is not a finite number"},
        {"saturation is a fraction", legacy_json(R"("transparency": 1, "saturation": 0.5)", k_two_records),
         "\"saturation\" is not an integer"},
        {"position is a word", legacy_json(k_members, "[\"top\", 1, 0, 0, 1, 0, 0, 1]"), "\"sliders[0]\""},
        {"flag is 2", legacy_json(k_members, "[" + record(1, 1, 0, 0, 1, 2, 0) + "]"),
         "\"sliders[5]\" is not a boolean"},
        {"value is an object", legacy_json(k_members, "[1, {\"r\": 1}, 0, 0, 1, 0, 0, 1]"), "\"sliders[1]\""},
        {"second record bad",
         legacy_json(k_members, "[" + record(1, 1, 0, 0, 1, 0, 0) + ", 0, 0, 0, 1, 1, 0, 0, \"x\"]"),
         "\"sliders[15]\""},
        {"infinite colour",
         legacy_json(k_members, "[1, 1e999, 0, 0, 1, 0, 0, 1, " + record(0, 1, 0, 0, 1, 0, 0) + "]"),
         "\"sliders[1]\" is not a finite number"},
        {"NaN presence", legacy_json(k_members, "[1, 1, 0, 0, 1, 0, 0, \"nan\"]"),
         "\"sliders[7]\" is not a finite number"},
        {"one record", legacy_json(k_members, one), "1 stops"},
        {"no records", legacy_json(k_members, "[]"), "0 stops"},
        {"longer than the limit",
         legacy_json(k_members, k_two_records) + std::string(qel::k_max_preset_text, ' '),
         "bytes is longer than the 4194304 bytes a preset may have"},
    };
    // The call under test is passed in as a function, so the same refusal checks also serve the
    // file import further down.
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
        // A reference to one of the two strings above, which must outlive this array.
        const std::string& text;
        bool accepted;
    } cases[] = {
        {"a.tn4", json, true},        {"a.qel", legacy, true},  {"a.qelp", legacy, true},
        {"b.qel", json, false},       {"b.tn4", legacy, false}, {"any.json", json, true},
        {"upper.QEL", legacy, false},  // extensions are case-sensitive: read as preset text
    };
    // The contents are never used to guess the format: valid preset text named ".qel" is refused,
    // and so is a legacy text named ".tn4".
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
    // Calls the legacy reader directly, since the ".tn4" ending would send import_preset to the
    // other reader.
    EXPECT_FALSE(tintara().import_legacy_preset(path("fifo.tn4"), settings));
}

// Files beyond the size limit are refused before they are read, whichever reader the extension picks; a
// file at the limit is read.
TEST_F(PresetFiles, FilesBeyondTheSizeLimitAreRefused) {
    const std::string text = tintara().serialize(tintara_settings{});
    const std::string legacy = legacy_json(k_members, k_two_records);
    // Fills up with spaces, which JSON allows after the value, so length is the only thing that
    // changes. The size must not be below the text's length, or the unsigned subtraction would
    // wrap around.
    const auto padded = [](std::string t, std::size_t size) { return t.append(size - t.size(), ' '); };
    const struct {
        const char* name;
        const std::string& text;
        const char* log_prefix;
    } readers[] = {{"big.tn4", text, "tintara::import_preset "},
                   {"big.qel", legacy, "tintara::import_legacy_preset "}};
    for (const auto& r : readers) {
        tintara engine;
        tintara_settings settings;
        // Exactly 4194304 bytes must still load; the case below adds one byte and must be refused.
        EXPECT_TRUE(engine.import_preset(write(r.name, padded(r.text, qel::k_max_preset_text)), settings))
            << r.name;
        const std::vector<refused_case> cases = {
            {r.name, padded(r.text, qel::k_max_preset_text + 1), "is larger than 4194304 bytes"}};
        // Each text is written under the reader's own file name, because the extension decides
        // which reader gets it.
        expect_refusals(cases, r.log_prefix, [&](tintara& e, const std::string& t, tintara_settings& s) {
            return e.import_preset(write(r.name, t), s);
        });
    }
    // A sparse file far beyond the limit is refused from its size alone.
    const auto huge = path("huge.tn4");
    // The unnamed stream closes here, so the text is on disk before the file is grown.
    std::ofstream(huge) << text;
    // Growing the file this way adds a hole that reads as zeros, without writing 70 million bytes.
    stdfs::resize_file(huge, 70'000'000);
    tintara engine;
    tintara_settings settings;
    LogCapture log;
    EXPECT_FALSE(engine.import_preset(huge, settings));
    // The log must hold this one line and nothing else, so a later parse error would fail the
    // test.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error tintara::import_preset " + huge +
                                                    " is larger than 4194304 bytes"});
}

// A failed export leaves the earlier file whole: it is replaced only by a complete new one.
TEST_F(PresetFiles, FailedExportKeepsTheEarlierFile) {
    tintara engine;
    tintara_settings settings;
    const std::string earlier = write("kept.tn4", engine.serialize(settings));
    // The new export differs from the file in its mode, so reading the file back tells which
    // version it holds.
    settings.mode = 1;
    // The size limit applies to a whole process, and an unprivileged one can't raise its hard
    // limit again, so it is set in a child and the remaining tests keep theirs.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through its exit code, 0 when the export failed as expected. It
    // leaves with _exit, so it neither goes on with the test run nor runs the parent's exit
    // handlers.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Writing past 1000 bytes now fails. With SIGXFSZ ignored, the write returns an error
        // instead of the signal ending the child. The serialized preset must be longer than this
        // limit for the failure to occur.
        rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(engine.export_preset(earlier, settings) ? 1 : 0);
    }
    int status = 0;
    // The file may be read back only after the child has ended, or its export could still be under
    // way.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed export was reported as success";
    tintara_settings read_back;
    EXPECT_TRUE(engine.import_preset(earlier, read_back));
    // The default mode shows that the earlier text is still there; the failed export would have
    // stored mode 1.
    EXPECT_EQ(read_back.mode, tintara_settings{}.mode);
}

TEST_F(PresetFiles, ExportWritesTheTextAndReportsFailures) {
    tintara engine;
    tintara_settings settings;
    settings.mode = 1;
    ASSERT_TRUE(engine.export_preset(path("out.tn4"), settings));
    // The file must hold the serialized text exactly, with nothing added before or after it.
    EXPECT_EQ(read("out.tn4"), engine.serialize(settings));

    LogCapture log;
    EXPECT_FALSE(engine.export_preset(path("missing/out.tn4"), settings));
    // Here the target is an existing folder, which can't be replaced by a file.
    EXPECT_FALSE(engine.export_preset(m_dir.string(), settings));
    EXPECT_FALSE(engine.export_preset("/dev/full", settings));  // never replaced by a regular file
    EXPECT_GE(log.count_level("error"), 2);
}
