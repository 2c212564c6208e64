// Tests of tintara-tool preset and lut: texts and files match the engine, bad input fails with one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qel/common/preset_text.h"
#include "qel/common/tintara.h"
#include "tests/support/preset_test_support.h"
#include "tests/support/tool_runner.h"

using qel::tintara;
using qel::tintara_settings;
namespace stdfs = std::filesystem;

namespace {

// Cases run the tool through tool() and compare what it prints, or writes into m_dir, with what a
// tintara engine in the test process makes of the same preset. The refusal cases check the exit
// status instead: 2 for a command line that is wrong in itself, 1 for a well-formed one whose
// input or output fails.
class PresetTool : public TempDirTest {
protected:
    // The arguments travel as one string, so callers put single quotes around every path they
    // insert.
    ToolResult tool(const std::string& arguments) const { return run_tintara_tool(m_dir, arguments); }
};

// A fresh engine per call keeps one preset's state out of the next text; the settings stay at
// their defaults.
std::string builtin_text(int i) {
    tintara engine;
    engine.load_legacy_preset(i);
    return engine.serialize(tintara_settings{});
}

}  // namespace

TEST_F(PresetTool, ExportsTheEnginesText) {
    EXPECT_EQ(tool("preset export --default").out, tintara().serialize(tintara_settings{}));
    // 0 and 15 are the two ends of the accepted range, since 16 is refused below.
    for (int i : {0, 7, 15})
        EXPECT_EQ(tool("preset export --builtin " + std::to_string(i)).out, builtin_text(i)) << i;
    ASSERT_EQ(tool("preset export --builtin 5 -o '" + (m_dir / "arri.tn4").string() + "'").status, 0);
    EXPECT_EQ(read("arri.tn4"), builtin_text(5));
    // Each of these must be refused with status 2 before anything reaches standard output, so a
    // script never takes a partial text for a preset.
    for (const char* bad : {"preset export", "preset export --builtin 16", "preset export --builtin x",
                            "preset export --default --builtin 1", "preset export --default -x", "preset"}) {
        const auto result = tool(bad);
        EXPECT_EQ(result.status, 2) << bad;
        EXPECT_EQ(result.out, "") << bad;
    }
    // The command line is well formed here and only the folder "no" is missing, hence status 1 and
    // not 2.
    EXPECT_EQ(tool("preset export --default -o '" + (m_dir / "no" / "x.tn4").string() + "'").status, 1);
}

TEST_F(PresetTool, ImportPrintsTheReExportedText) {
    // Importing parses the text and writes it again, so equality with the input shows that the
    // round trip loses nothing for this preset.
    const auto text = builtin_text(2);
    const auto imported = tool("preset import '" + write("flanders.tn4", text) + "'");
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(imported.out, text);

    // A record in the older layout, with bare numbers and 16 sliders, must come out in the current
    // one, where values are quoted strings: 0.5 is printed as "0.5".
    const auto legacy =
        tool("preset import '" +
             write("old.qel", R"({"transparency": 0.5, "saturation": 0, "sliders": [1, 1, 0, 0, 1, 0, 0, 1,
                                                  0, 0, 0, 1, 1, 1, 0, 1]})") +
             "'");
    EXPECT_EQ(legacy.status, 0);
    EXPECT_NE(legacy.out.find("\"opacity\": \"0.5\""), std::string::npos) << legacy.out;
}

// Texts no editor writes but the format reads: more stops than the table has entries, and a position that
// is not a number (read as 0).
TEST_F(PresetTool, ImportReadsLongListsAndNonFiniteNumbers) {
    // Builds 1100 stops with empty colours; the comma goes before each stop but the first, which
    // keeps the JSON valid.
    std::string many = R"({"custom_min_rgba": {}, "custom_max_rgba": {}, "ranges": [)";
    for (int i = 0; i < 1100; ++i) many += std::string(i ? "," : "") + R"({"rgba": {}})";
    many += "]}";
    auto result = tool("preset import '" + write("many.tn4", many) + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    std::size_t stops = 0;
    // The search resumes one character after each hit, so every "pos" key is counted once. 1100
    // hits mean that no stop was dropped or merged on the way through.
    for (auto at = result.out.find("\"pos\""); at != std::string::npos;
         at = result.out.find("\"pos\"", at + 1))
        ++stops;
    EXPECT_EQ(stops, 1100u);

    const auto text = builtin_text(0);
    // The 8 is the length of the searched key, colon, space and opening quote, so `first` is the
    // index of the value's first character.
    const auto first = text.find("\"pos\": \"") + 8;
    // Replaces only the value: the tail starts at the closing quote, which stays in the text.
    const auto position = text.substr(0, first) + "nan" + text.substr(text.find('"', first));
    result = tool("preset import '" + write("position.tn4", position) + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    // The text before the first position is unchanged by the import, so the same offset is valid
    // in the output. Comparing the closing quote as well rules out a value such as 0.5.
    EXPECT_EQ(result.out.substr(first, 2), "0\"") << result.out;
}

TEST_F(PresetTool, BadFilesFailWithOneLine) {
    const auto text = builtin_text(0);
    // The binary entry needs its explicit length of 10, because it starts with a zero byte and
    // would otherwise become an empty string. The deep entry nests 200000 brackets, which a parser
    // must refuse rather than recurse into until the stack ends. The big entry is valid text
    // padded with spaces to exceed k_max_preset_text by the length of the text itself.
    const std::pair<const char*, std::string> files[] = {
        {"truncated.tn4", text.substr(0, 300)},
        {"deep.tn4", std::string(200000, '[')},
        {"binary.tn4", std::string("\x00\xff\xfe{\"mode\"", 10)},
        {"record.qel", R"({"transparency": 1, "saturation": 0, "sliders": [1, 1, 0, 0, 1, 0, 7, 1]})"},
        {"empty.qelp", ""},
        {"big.tn4", text + std::string(qel::k_max_preset_text, ' ')},
    };
    for (const auto& [name, content] : files) {
        const auto result = tool("preset import '" + write(name, content) + "'");
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.out, "") << name;
        // rfind with position 0 tests for a prefix: it can match only at the start of the message.
        EXPECT_EQ(result.err.rfind("tintara-tool: cannot import ", 0), 0u) << name << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << name << ": " << result.err;
    }
    // A file that does not exist is reported like an unreadable one, with status 1 and a single
    // line.
    const auto missing = tool("preset import '" + (m_dir / "missing.tn4").string() + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
}

TEST_F(PresetTool, LutFilesComeFromTheEnginesExport) {
    ASSERT_EQ(tool("lut cube --size 17 --default -o '" + (m_dir / "d.cube").string() + "'").status, 0);
    tintara engine;
    // This comparison must come before load_legacy_preset below, as the same engine then holds
    // preset 4 instead of the default.
    EXPECT_EQ(read("d.cube"), engine.generate_lut_cube(tintara_settings{}, 17));

    // No size is given for the vlt file; the comparison below expects 17 points per axis.
    ASSERT_EQ(tool("lut vlt --builtin 4 -o '" + (m_dir / "b.vlt").string() + "'").status, 0);
    engine.load_legacy_preset(4);
    EXPECT_EQ(read("b.vlt"), engine.generate_lut_vlt(tintara_settings{}, 17));

    tintara source;
    tintara_settings hue;
    // The tool gets no mode on its command line, so a matching cube shows that the mode was read
    // from the preset file.
    hue.mode = 4;
    const auto preset = write("hue.tn4", source.serialize(hue));
    ASSERT_EQ(
        tool("lut cube --size 5 --preset '" + preset + "' -o '" + (m_dir / "h.cube").string() + "'").status,
        0);
    EXPECT_EQ(read("h.cube"), source.generate_lut_cube(hue, 5));
}

TEST_F(PresetTool, LutRefusals) {
    // Shared by most cases below, so that the final check for this one path covers them together.
    const auto out = "-o '" + (m_dir / "x").string() + "'";
    // Status 1 goes with values the export refuses and with files that cannot be read or written;
    // status 2 goes with a missing size, preset source or output, or an unknown format.
    const std::pair<std::string, int> cases[] = {
        {"lut vlt --size 33 --default " + out, 1},
        {"lut cube --size 1 --default " + out, 1},
        {"lut cube --size 300 --default " + out, 1},
        {"lut cube --size 17 --preset '" + write("bad.tn4", "{") + "' " + out, 1},
        {"lut cube --size 17 --default -o '" + (m_dir / "no" / "x.cube").string() + "'", 1},
        {"lut cube --default " + out, 2},
        {"lut cube --size 17 " + out, 2},
        {"lut cube --size 17 --default", 2},
        {"lut png --default " + out, 2},
    };
    for (const auto& [arguments, status] : cases) {
        const auto result = tool(arguments);
        EXPECT_EQ(result.status, status) << arguments;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
            << arguments << ": " << result.err;
    }
    // A refused export must not leave an empty or partial file behind.
    EXPECT_FALSE(stdfs::exists(m_dir / "x"));
}
