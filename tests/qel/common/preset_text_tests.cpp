// Tests of preset text: the exact form against an independent writer, round trips, reading rules, the
// table of values read as defaults or safe values, and the table of texts that must leave the preset
// untouched.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "qel/common/preset_text.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_presets.h"
#include "tests/support/preset_test_support.h"
#include "tests/support/run_python.h"

using qel::indicator_data;
using qel::tintara;
using qel::tintara_settings;

namespace {

// Writes the bit pattern as eight hex digits, 1.0f as 3f800000. The reference script thus gets the
// exact float, with no decimal rounding that could hide or cause a difference.
std::string hex(float v) {
    return fmt::format("{:08x}", std::bit_cast<std::uint32_t>(v));
}
std::string hex(const glm::vec4& v) {
    return hex(v.r) + " " + hex(v.g) + " " + hex(v.b) + " " + hex(v.a);
}

// One preset in the input format of preset_text_reference.py.
std::string describe(const std::vector<indicator_data>& stops, const tintara_settings& s) {
    // The order of the fields is a contract with the script. Each colour expands to four words, so
    // the 11 placeholders give 17 values.
    std::string text = fmt::format("settings {} {} {} {} {} {} {} {} {} {} {}\n", s.mode,
                                   hex(s.mastering_level), s.white_level_idx, hex(s.opacity), s.blur,
                                   int(s.use_custom_range), hex(s.custom_min_rgba), hex(s.custom_max_rgba),
                                   hex(s.custom_min), hex(s.custom_max), s.scale_type);
    // ind_id is passed on in every mode, although the preset text carries it only in mode 1.
    // Leaving it out is therefore up to the writer on each side.
    for (const auto& p : stops)
        text += fmt::format("stop {} {} {} {} {} {} {} {}\n", hex(p.pos), int(p.locked), hex(p.rgba),
                            int(p.grayscale_up), int(p.grayscale_down), int(p.sharp_up), int(p.sharp_down),
                            p.ind_id);
    return text + "end\n";
}

// Holds its own copy of the stops, so an engine can load the next preset without changing the ones
// already collected. The name only labels failure messages.
struct named_preset {
    std::string name;
    std::vector<indicator_data> stops;
    tintara_settings settings;
};

// Inputs for both the comparison with the reference writer and the round trip. Each entry must
// therefore be readable again, which takes at least two stops, and its settings.mode must fit the
// list it carries.
std::vector<named_preset> presets_to_check() {
    std::vector<named_preset> presets;
    tintara engine;
    tintara_settings s;
    presets.push_back({"default SDR", engine.indicators, s});
    s.mode = 1;
    presets.push_back({"default HDR", engine.indicators_hdr, s});
    // Each load replaces engine.indicators, so the list is copied into the result before the next
    // turn.
    for (int i = 0; i < qel::builtin_preset_count; ++i) {
        engine.load_legacy_preset(i);
        presets.push_back({qel::preset_name[i], engine.indicators, tintara_settings{}});
    }
    tintara_settings custom;
    // These values differ from the defaults (opacity 1, blur 0, range 40 to 70), so a key that is
    // dropped or read wrongly shows up as a difference.
    custom.opacity = 0.75f;
    custom.blur = 3;
    custom.use_custom_range = true;
    custom.custom_min = 12.5f;
    custom.custom_max = 88.25f;
    custom.custom_min_rgba = {0.1f, 0.2f, 0.3f, 0.4f};
    custom.scale_type = 2;
    custom.mode = 4;
    presets.push_back({"custom settings", tintara().indicators, custom});
    // The same object is reused: opacity, blur and the range stay as set above, and mode 1 adds
    // the mastering level and white level, which other modes do not write.
    custom.mode = 1;
    custom.mastering_level = 4000.0f;
    custom.white_level_idx = 2;
    presets.push_back({"custom HDR settings", tintara().indicators_hdr, custom});
    std::vector<indicator_data> long_list(1500);  // more stops than table entries
    for (std::size_t k = 0; k < long_list.size(); ++k) {
        // Positions fall from 100 to about 0.067 in steps of 1/15. Neither these steps nor the
        // sevenths in red are exact in binary, so many values need all their digits to survive a
        // round trip.
        long_list[k].pos = 100.0f - static_cast<float>(k) / 15.0f;
        long_list[k].rgba = {static_cast<float>(k % 7) / 7.0f, 0.5f, 1.0f, 1.0f};
        long_list[k].sharp_down = k % 3 == 0;
    }
    presets.push_back({"1,500 stops", long_list, tintara_settings{}});
    return presets;
}

}  // namespace

TEST(PresetText, MatchesTheIndependentWriter) {
    auto presets = presets_to_check();
    // Added only here: the writer accepts an empty list, but the reader refuses fewer than two
    // stops, so this entry would fail the round trip test.
    presets.push_back({"empty list", {}, tintara_settings{}});
    const auto input = std::filesystem::path(testing::TempDir()) / "preset_text_input.txt";
    {
        // The inner block closes the stream, so the whole input is on disk before the script opens
        // it.
        std::ofstream file(input);
        for (const auto& p : presets) file << describe(p.stops, p.settings);
    }
    const auto lines =
        test_support::run_python("tests/qel/common/preset_text_reference.py '" + input.string() + "'");
    ASSERT_FALSE(lines.empty()) << "reference script failed";
    // Starts with one empty text, and each separator line opens another. A separator after every
    // preset therefore leaves one more text than there are presets, which the size check below
    // expects.
    std::vector<std::string> expected(1);
    for (const auto& line : lines) {
        if (line == "=====")
            expected.emplace_back();
        else
            expected.back() += line + "\n";
    }
    ASSERT_EQ(expected.size(), presets.size() + 1);
    for (std::size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ(qel::serialize(presets[i].stops, presets[i].settings), expected[i]) << presets[i].name;
}

TEST(PresetText, DefaultPresetForm) {
    tintara engine;
    const auto text = engine.serialize(tintara_settings{});
    // These 60 characters run up to the indentation after "blur". They show that "opacity"
    // directly follows "mode" when the two HDR keys are left out.
    EXPECT_EQ(text.substr(0, 60),
              "{\n    \"mode\": \"0\",\n    \"opacity\": \"1\",\n    \"blur\": \"0\",\n    ");
    // The stored float nearest to 0.63 is written with nine significant digits, enough for any
    // float to be read back as the same value.
    EXPECT_NE(text.find("        {\n            \"pos\": \"2.5\",\n            \"locked\": \"false\",\n"
                        "            \"rgba\": {\n                \"r\": \"0.629999995\",\n"),
              std::string::npos);
    for (const char* key : {"mastering_level", "white_level_idx", "ind_id"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    // The list of stops is the last member, and the text ends with a newline.
    EXPECT_EQ(text.substr(text.size() - 8), "    ]\n}\n");
}

TEST(PresetText, ExportImportExportIsAFixedPoint) {
    for (const auto& p : presets_to_check()) {
        const auto first = qel::serialize(p.stops, p.settings);
        // A fresh engine and fresh settings for each preset, so nothing read from the previous one
        // can fill in for a value missing from this text.
        tintara engine;
        tintara_settings read;
        ASSERT_TRUE(engine.deserialize(first, read)) << p.name;
        EXPECT_EQ(engine.serialize(read), first) << p.name;
        EXPECT_EQ(read.mode, p.settings.mode) << p.name;
        // Follows the mode that was read, since deserialize() fills only the list belonging to
        // that mode.
        const auto& list = read.mode == 1 ? engine.indicators_hdr : engine.indicators;
        ASSERT_EQ(list.size(), p.stops.size()) << p.name;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Exact comparison is intended. Equal texts alone would not show a loss that happens
            // in the same way on both writes.
            EXPECT_EQ(list[i].pos, p.stops[i].pos) << p.name << " stop " << i;
            EXPECT_EQ(list[i].rgba, p.stops[i].rgba) << p.name << " stop " << i;
        }
    }
}

TEST(PresetText, TheTextsModePicksTheList) {
    tintara source;
    tintara_settings hdr;
    hdr.mode = 1;
    hdr.mastering_level = 2000.0f;
    // Makes the source list one stop shorter than the default HDR list. The size of 5 checked
    // below can then only come from the text, not from the reading engine's own defaults.
    source.indicators_hdr.pop_back();
    const auto text = source.serialize(hdr);

    tintara engine;
    // Gives the SDR list content of its own, to show that reading an HDR text leaves its size
    // alone.
    engine.load_legacy_preset(3);
    const auto sdr_before = engine.indicators.size();
    tintara_settings settings;  // mode 0
    ASSERT_TRUE(engine.deserialize(text, settings));
    EXPECT_EQ(settings.mode, 1);
    EXPECT_EQ(settings.mastering_level, 2000.0f);
    EXPECT_EQ(engine.indicators_hdr.size(), 5u);
    EXPECT_EQ(engine.indicators_hdr[1].ind_id, 0);
    EXPECT_EQ(engine.indicators.size(), sdr_before);
}

TEST(PresetText, OutsideModeOneTheHdrFieldsAreNeitherWrittenNorRead) {
    tintara_settings settings;
    // Both values differ from the defaults (1000 and 1) and from those inserted into the text
    // below (600 and 2). The final check can thus tell a kept value from a reset one and from one
    // read by mistake.
    settings.mastering_level = 4000.0f;
    settings.white_level_idx = 0;
    std::vector<indicator_data> stops = tintara().indicators;
    stops[0].ind_id = 1;
    auto text = qel::serialize(stops, settings);
    // The keys are spliced in by hand because the writer leaves them out in mode 0. If the key
    // searched for were absent, insert() would throw at npos and the test would fail.
    text.insert(text.find("\"opacity\""),
                "\"mastering_level\": \"600\",\n    \"white_level_idx\": \"2\",\n    ");
    text.insert(text.find("\"sharp_down\""), "\"ind_id\": \"1\",\n            ");
    ASSERT_TRUE(qel::deserialize(text, stops, settings));
    EXPECT_EQ(settings.mastering_level, 4000.0f);
    EXPECT_EQ(settings.white_level_idx, 0);
    // Unlike the two settings, the anchor is not kept: the stops are built anew from the text, so
    // it falls back to -1 although stops[0] held 1 before.
    EXPECT_EQ(stops[0].ind_id, -1);
}

namespace {

const std::string k_colour = R"({"r": "0", "g": "0", "b": "1", "a": "1"})";

// The position is pasted in as it stands, so a caller can pass a bare number, a quoted one or a
// word. Extra members must bring their own leading comma. Green and blue are left out on purpose
// and read as 0.
std::string stop_json(const std::string& pos, const std::string& members = "") {
    return R"({"pos": )" + pos + R"(, "rgba": {"r": "1", "a": "1"})" + members + "}";
}
// Two stops are the fewest the reader accepts. Extra members go to the second one, which is why
// many cases below look at l[1] and expect "stop 1" in the warning.
std::string two_stops(const std::string& second_members = "") {
    return "[" + stop_json("0") + ", " + stop_json("100", second_members) + "]";
}
// A small valid preset text with extra top-level members and the given "ranges" value.
std::string preset_json(const std::string& members, const std::string& ranges = two_stops()) {
    // The two range colours and "ranges" are the members the reader insists on. Extra members come
    // first and need no trailing comma: "mode": 4 gives {"mode": 4, "custom_min_rgba": and so on.
    // "ranges" stays last, which lets tests cut it off or append after it.
    return "{" + members + (members.empty() ? "" : ", ") + R"("custom_min_rgba": )" + k_colour +
           R"(, "custom_max_rgba": )" + k_colour + R"(, "ranges": )" + ranges + "}";
}

}  // namespace

TEST(PresetText, ReadingRulesOfASmallText) {
    std::vector<indicator_data> stops;
    tintara_settings settings;
    // Values other than the defaults, so the checks for 1 and 0 below prove that missing keys are
    // reset and not left as the caller had them.
    settings.opacity = 0.5f;
    settings.blur = 7;
    // Mixes bare numbers with a quoted one: both forms are accepted, and "1" reads as true.
    ASSERT_TRUE(qel::deserialize(preset_json(R"("mode": 4, "use_custom_range": "1", "custom_min": 12)"),
                                 stops, settings));
    EXPECT_EQ(settings.mode, 4);
    EXPECT_EQ(settings.opacity, 1.0f);  // missing keys read as the defaults
    EXPECT_EQ(settings.blur, 0);
    EXPECT_TRUE(settings.use_custom_range);
    EXPECT_EQ(settings.custom_min, 12.0f);
    EXPECT_EQ(settings.custom_max, 70.0f);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[1].pos, 100.0f);
    EXPECT_EQ(stops[1].rgba, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));  // missing channels read as 0
    EXPECT_FALSE(stops[1].locked || stops[1].grayscale_up || stops[1].grayscale_down || stops[1].sharp_up ||
                 stops[1].sharp_down);
    EXPECT_EQ(stops[1].ind_id, -1);
}

// What the format reads: a wrong kind for an optional key gives its default, a number outside the range
// the editor offers is read as it stands, and only a mode, unit, white level or anchor outside its table
// is replaced by a safe value. Each replacement is named in one warning line.
TEST(PresetText, ValuesReadAsTheFormatReadsThem) {
    using check = std::function<bool(const std::vector<indicator_data>&, const tintara_settings&)>;
    // Each row holds a text that must be read successfully, a check on the resulting list and
    // settings, and a piece of the expected warning. The piece is searched for within the line, so
    // a row may give only its telling part.
    const struct {
        const char* name;
        std::string text;
        check read_as;
        const char* note;  // part of the warning line, or nullptr for none
    } cases[] = {
        // Wrong kinds read as the defaults.
        {"mode is a word", preset_json(R"("mode": "zero")"), [](auto&, auto& s) { return s.mode == 0; },
         "\"mode\" is not an integer, read as 0"},
        {"mode is a fraction", preset_json(R"("mode": 1.5)"), [](auto&, auto& s) { return s.mode == 0; },
         "\"mode\" is not an integer"},
        {"mode is null", preset_json(R"("mode": null)"), [](auto&, auto& s) { return s.mode == 0; },
         "\"mode\" is not an integer"},
        {"opacity is an object", preset_json(R"("opacity": {"v": "0.5"})"),
         [](auto&, auto& s) { return s.opacity == 1.0f; }, "\"opacity\" is not a number, read as 1"},
        {"blur is a list", preset_json(R"("blur": [1, 2])"), [](auto&, auto& s) { return s.blur == 0; },
         "\"blur\" is not an integer"},
        {"blur beyond 32 bits", preset_json(R"("blur": 99999999999)"),
         [](auto&, auto& s) { return s.blur == 0; }, "\"blur\" is not an integer"},
        {"boolean is a word", preset_json(R"("use_custom_range": "yes")"),
         [](auto&, auto& s) { return !s.use_custom_range; },
         "\"use_custom_range\" is not a boolean, read as false"},
        {"custom level is a word", preset_json(R"("custom_max": "high")"),
         [](auto&, auto& s) { return s.custom_max == 70.0f; }, "\"custom_max\" is not a number, read as 70"},
        {"colour channel is a word", preset_json(R"("custom_max_rgba": {"r": "1", "g": "green", "a": "1"})"),
         [](auto&, auto& s) { return s.custom_max_rgba == glm::vec4(1.0f, 0.0f, 0.0f, 1.0f); },
         "\"custom_max_rgba.g\" is not a number, read as 0"},
        {"mastering level is a word", preset_json(R"("mode": 1, "mastering_level": "bright")"),
         [](auto&, auto& s) { return s.mastering_level == 1000.0f; }, "\"mastering_level\" is not a number"},
        {"white level is a list", preset_json(R"("mode": 1, "white_level_idx": [0])"),
         [](auto&, auto& s) { return s.white_level_idx == 1; }, "\"white_level_idx\" is not an integer"},
        {"stop flag is a word", preset_json("", two_stops(R"(, "locked": "maybe")")),
         [](auto& l, auto&) { return !l[1].locked; }, "stop 1: \"locked\" is not a boolean, read as false"},
        {"position is a word",
         preset_json("", "[" + stop_json("0") + R"(, {"pos": "top", "rgba": {"r": 1}, "sharp_up": "1"}])"),
         [](auto& l, auto&) { return l[1].pos == 0.0f && l[1].sharp_up; }, "stop 1: \"pos\" is not a number"},
        {"stop colour channel is an object",
         preset_json("", "[" + stop_json("0") + R"(, {"rgba": {"b": {}}}])"),
         [](auto& l, auto&) { return l[1].rgba == glm::vec4(0.0f); }, "stop 1: \"rgba.b\" is not a number"},
        {"anchor is a word", preset_json(R"("mode": 1)", two_stops(R"(, "ind_id": "white")")),
         [](auto& l, auto&) { return l[1].ind_id == -1; },
         "stop 1: \"ind_id\" is not an integer, read as -1"},
        // Values outside the editor's ranges read as they stand.
        {"opacity above 1", preset_json(R"("opacity": 1.5)"),
         [](auto&, auto& s) { return s.opacity == 1.5f; }, nullptr},
        {"negative opacity", preset_json(R"("opacity": -0.25)"),
         [](auto&, auto& s) { return s.opacity == -0.25f; }, nullptr},
        {"huge blur", preset_json(R"("blur": 100000)"), [](auto&, auto& s) { return s.blur == 100000; },
         nullptr},
        {"negative blur", preset_json(R"("blur": -3)"), [](auto&, auto& s) { return s.blur == -3; }, nullptr},
        {"position 100.5", preset_json("", "[" + stop_json("0") + ", " + stop_json("100.5") + "]"),
         [](auto& l, auto&) { return l[1].pos == 100.5f; }, nullptr},
        {"position -20", preset_json("", "[" + stop_json("-20") + ", " + stop_json("100") + "]"),
         [](auto& l, auto&) { return l[0].pos == -20.0f; }, nullptr},
        {"colour above 1", preset_json("", "[" + stop_json("0") + R"(, {"rgba": {"g": 2}}])"),
         [](auto& l, auto&) { return l[1].rgba.g == 2.0f; }, nullptr},
        {"custom range above 100", preset_json(R"("custom_max": 101)"),
         [](auto&, auto& s) { return s.custom_max == 101.0f; }, nullptr},
        {"mastering level above 10000", preset_json(R"("mode": 1, "mastering_level": 20000)"),
         [](auto&, auto& s) { return s.mastering_level == 20000.0f; }, nullptr},
        {"a list of 1,500 stops",
         preset_json("",
                     [] {
                         std::string list = "[";
                         // Positions run through 0 to 99 fifteen times. All 1,500 stops must
                         // remain, so equal positions are not merged, and the last one is 1499 %
                         // 100 = 99.
                         for (int i = 0; i < 1500; ++i)
                             list += (i ? ", " : "") + stop_json(std::to_string(i % 100));
                         return list + "]";
                     }()),
         [](auto& l, auto&) { return l.size() == 1500u && l[1499].pos == 99.0f; }, nullptr},
        // Members read once, wherever they stand; others are skipped whatever they hold.
        {"the first of two equal keys", preset_json(R"("opacity": 0.5, "blur": 2, "opacity": 0.7)"),
         [](auto&, auto& s) { return s.opacity == 0.5f && s.blur == 2; }, nullptr},
        {"a second list of stops",
         [] {
             auto text = preset_json("");
             // Inserts before the closing brace. The second list has a single stop, so a reader
             // that let the later key win would refuse the text instead of returning two stops.
             return text.insert(text.size() - 1, R"(, "ranges": [{"rgba": {}}])");
         }(),
         [](auto& l, auto&) { return l.size() == 2u && l[1].pos == 100.0f; }, nullptr},
        {"mode after the stops",
         R"({"ranges": )" + two_stops(R"(, "ind_id": 0)") + R"(, "custom_min_rgba": )" + k_colour +
             R"(, "custom_max_rgba": )" + k_colour + R"(, "mode": 1})",
         [](auto& l, auto& s) { return s.mode == 1 && l.size() == 2u && l[1].ind_id == 0; }, nullptr},
        {"unknown members hold anything",
         preset_json(R"("notes": {"mode": 3, "list": [1, {"opacity": [null]}]}, "extra": [[], {}, "x"])",
                     "[" + stop_json("0", R"(, "more": {"pos": 7, "rgba": {"r": 9}})") + ", " +
                         stop_json("100") + "]"),
         [](auto& l, auto& s) {
             // The skipped members contain "mode", "opacity", "pos" and "rgba" at deeper levels.
             // None of them may reach the preset: mode stays 0, not 3, and the first stop keeps
             // position 0 and red 1, not 7 and 9.
             return s.mode == 0 && s.opacity == 1.0f && l[0].pos == 0.0f && l[0].rgba.r == 1.0f;
         },
         nullptr},
        // "ranges" as an object: its members are the stops, in their order, names ignored.
        {"ranges is an object",
         preset_json("", R"({"b": )" + stop_json("100") + R"(, "a": )" + stop_json("0") + R"(, "b": )" +
                             stop_json("50", R"(, "sharp_up": "true")") + "}"),
         [](auto& l, auto&) {
             // The stops stay as written (100, 0, 50) and are not sorted while reading. The name
             // "b" occurs twice, yet both members count, unlike a repeated key at the top level.
             return l.size() == 3u && l[0].pos == 100.0f && l[1].pos == 0.0f && l[2].pos == 50.0f &&
                    l[2].sharp_up;
         },
         nullptr},
        // Numbers that are not finite read as the key's default, a colour channel as 0.
        {"NaN opacity", preset_json(R"("opacity": "nan")"), [](auto&, auto& s) { return s.opacity == 1.0f; },
         "\"opacity\" is not a finite number, read as 1"},
        {"NaN position", preset_json("", "[" + stop_json("\"NaN\"") + ", " + stop_json("1") + "]"),
         [](auto& l, auto&) { return l[0].pos == 0.0f && l[1].pos == 1.0f; },
         "stop 0: \"pos\" is not a finite number, read as 0"},
        {"infinite colour", preset_json("", "[" + stop_json("0") + R"(, {"rgba": {"r": 1, "b": "inf"}}])"),
         [](auto& l, auto&) { return l[1].rgba == glm::vec4(1.0f, 0.0f, 0.0f, 0.0f); },
         "stop 1: \"rgba.b\" is not a finite number, read as 0"},
        {"infinite range colour", preset_json(R"("custom_min_rgba": {"b": 1, "a": "-inf"})"),
         [](auto&, auto& s) { return s.custom_min_rgba == glm::vec4(0.0f, 0.0f, 1.0f, 0.0f); },
         "\"custom_min_rgba.a\" is not a finite number, read as 0"},
        {"overflowing number", preset_json(R"("custom_min": 1e999)"),
         [](auto&, auto& s) { return s.custom_min == 40.0f; },
         "\"custom_min\" is not a finite number, read as 40"},
        {"mastering level NaN", preset_json(R"("mode": 1, "mastering_level": "NAN")"),
         [](auto&, auto& s) { return s.mode == 1 && s.mastering_level == 1000.0f; },
         "\"mastering_level\" is not a finite number, read as 1000"},
        {"custom range beyond float", preset_json(R"("custom_max": "-4e38")"),
         [](auto&, auto& s) { return s.custom_max == 70.0f; },
         "\"custom_max\" is not a finite number, read as 70"},
        // Values outside their tables: clamped to the value they stand for, or the default.
        {"mode 7", preset_json(R"("mode": 7)"), [](auto&, auto& s) { return s.mode == 0; },
         "\"mode\" 7 lies outside 0..4, read as 0"},
        {"mode -1", preset_json(R"("mode": -1)"), [](auto&, auto& s) { return s.mode == 0; },
         "\"mode\" -1 lies outside 0..4, read as 0"},
        {"unit 6", preset_json(R"("scale_type": 6)"), [](auto&, auto& s) { return s.scale_type == 0; },
         "\"scale_type\" 6 lies outside 0..5, read as 0"},
        {"white level 3", preset_json(R"("mode": 1, "white_level_idx": 3)"),
         [](auto&, auto& s) { return s.white_level_idx == 2; },
         "\"white_level_idx\" 3 lies outside 0..2, read as 2"},
        {"white level -1", preset_json(R"("mode": 1, "white_level_idx": -1)"),
         [](auto&, auto& s) { return s.white_level_idx == 2; }, "\"white_level_idx\" -1 lies outside 0..2"},
        {"anchor 7", preset_json(R"("mode": 1)", two_stops(R"(, "ind_id": 7)")),
         [](auto& l, auto&) { return l[1].ind_id == -1; },
         "stop 1: \"ind_id\" 7 lies outside -1..1, read as -1"},
    };
    for (const auto& c : cases) {
        tintara engine;
        // Start from a preset, a mode and a blur that are not the defaults. A value the reader
        // failed to set would then keep its old content and fail the check, as with the rows that
        // expect mode 0.
        engine.load_legacy_preset(6);
        tintara_settings settings;
        settings.mode = 2;
        settings.blur = 9;
        // Capture starts after the set-up, so only lines logged by deserialize() are counted.
        LogCapture log;
        ASSERT_TRUE(engine.deserialize(c.text, settings)) << c.name;
        // The list is chosen by the mode just read, so rows with "mode": 1 are checked against the
        // HDR list and the others against the SDR list.
        EXPECT_TRUE(c.read_as(engine.current_indicators(settings), settings)) << c.name;
        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.rfind("warning ", 0) == 0) warnings.push_back(line);
        if (!c.note) {
            // The streamed message is evaluated only when the expectation fails, so front() is not
            // called on an empty vector.
            EXPECT_TRUE(warnings.empty()) << c.name << ": " << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0].rfind("warning deserialize: ", 0), 0u) << c.name << ": " << warnings[0];
        EXPECT_NE(warnings[0].find(c.note), std::string::npos) << c.name << ": " << warnings[0];
    }
}

// A list longer than the table, written top first: the build sorts it and blends between neighbours, so
// the red channel climbs with the signal.
TEST(PresetText, ListsLongerThanTheTableBuildATable) {
    // 2001 stops in steps of 0.05 cover exactly 0 to 100 (2000 * 0.05), and red is k / 2000. Red
    // therefore equals the position divided by 100 at every stop.
    constexpr int count = 2001;
    std::string list = "[";
    for (int k = count - 1; k >= 0; --k)
        list += fmt::format("{}{{\"pos\": {}, \"rgba\": {{\"r\": {}, \"a\": 1}}}}",
                            k == count - 1 ? "" : ", ", k * 0.05, k / 2000.0);
    tintara engine;
    tintara_settings settings;
    ASSERT_TRUE(engine.deserialize(preset_json("", list + "]"), settings));
    ASSERT_EQ(engine.indicators.size(), std::size_t{count});
    // 1024 entries of four channels. process() gets only a pointer, so the buffer must have its
    // full size beforehand.
    std::vector<float> table(4096);
    engine.process(settings, table.data());
    // The text began with position 100, so a front of 0 shows that process() sorted the engine's
    // own list and not a copy.
    EXPECT_EQ(engine.indicators.front().pos, 0.0f);
    EXPECT_EQ(engine.indicators.back().pos, 100.0f);
    // Entry i stands for signal i / 1024, so entry 512 should hold red 0.5. The tolerance is about
    // one and a half entries, wide enough for rounding but not for a shift by two.
    for (int i : {0, 1, 100, 511, 512, 900, 1023}) EXPECT_NEAR(table[4 * i], i / 1024.0f, 1.5e-3f) << i;
}

// Every replaced value is named in the one warning line, up to a bound.
TEST(PresetText, OneWarningNamesTheReplacedValues) {
    std::string list = "[";
    // With the mode and the unit, these 20 stops make 22 replaced values. The line names the first
    // eight, two settings and stops 0 to 5, and counts the other 14.
    for (int i = 0; i < 20; ++i) list += (i ? ", " : "") + stop_json(std::to_string(i), R"(, "locked": "x")");
    const auto text = preset_json(R"("mode": 9, "scale_type": "feet")", list + "]");
    tintara engine;
    tintara_settings settings;
    LogCapture log;
    ASSERT_TRUE(engine.deserialize(text, settings));
    const auto lines = log.lines();
    // Counts every captured line and not just warnings, so the reader may log nothing else for
    // this text.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        "warning deserialize: \"mode\" 9 lies outside 0..4, read as 0; \"scale_type\" is not an integer, "
        "read as 0; stop 0: \"locked\" is not a boolean, read as false; stop 1: \"locked\" is not a "
        "boolean, read as false; stop 2: \"locked\" is not a boolean, read as false; stop 3: \"locked\" "
        "is not a boolean, read as false; stop 4: \"locked\" is not a boolean, read as false; stop 5: "
        "\"locked\" is not a boolean, read as false (and 14 more)");
}

TEST(PresetText, MalformedTextsLeaveThePresetUntouched) {
    const std::string valid = tintara().serialize(tintara_settings{});
    const std::string no_min_colour =
        "{\"custom_max_rgba\": " + k_colour + ", \"ranges\": " + two_stops() + "}";

    // Each row pairs a text with a part of the message its refusal must give, so a text refused
    // for another reason fails the row. The deep nesting row has 100,000 open brackets and must
    // end in a depth error. The last row pads a valid text with spaces to 4194304 + 1 bytes, so
    // only its length is wrong.
    const std::vector<refused_case> cases = {
        {"truncated JSON", valid.substr(0, valid.size() / 2), "expected"},
        {"not JSON", "mode=1", "expected"},
        {"empty text", "", "expected"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "nests deeper"},
        {"top-level array", "[1, 2]", "\"custom_min_rgba\" is missing"},
        {"ranges is a word", preset_json("", "\"abc\""), "\"ranges\" is not a list"},
        {"ranges is an object of one stop", preset_json("", "{\"a\": " + stop_json("0") + "}"), "1 stops"},
        {"ranges is an empty object", preset_json("", "{}"), "0 stops"},
        {"stop is a word", preset_json("", "[\"x\", " + stop_json("1") + "]"), "stop 0: \"rgba\" is missing"},
        {"missing colour object", no_min_colour, "\"custom_min_rgba\" is missing"},
        {"missing ranges", preset_json("").substr(0, preset_json("").find(", \"ranges\"")) + "}",
         "\"ranges\" is missing"},
        {"stop without colour", preset_json("", "[{\"pos\": 0}, {\"pos\": 100}]"), "\"rgba\" is missing"},
        {"no stops", preset_json("", "\"\""), "0 stops"},
        {"one stop", preset_json("", "[" + stop_json("50") + "]"), "1 stops"},
        {"longer than the limit", valid + std::string(qel::k_max_preset_text + 1 - valid.size(), ' '),
         "the text of 4194305 bytes is longer than the 4194304 bytes a preset may have"},
    };
    tintara_settings scratch;
    // Most rows are this base text with one part changed. Unless the base itself is accepted,
    // their refusals would prove nothing about the change.
    ASSERT_TRUE(tintara().deserialize(preset_json(""), scratch));  // the texts' common base is valid
    expect_refusals(cases,
                    "deserialize: ", [](tintara& engine, const std::string& text, tintara_settings& s) {
                        return engine.deserialize(text, s);
                    });
}

// The size limit counts the whole text: a preset padded to the limit is read, one byte more is refused.
TEST(PresetText, TextsUpToTheSizeLimitAreRead) {
    tintara_settings hue;
    hue.mode = 4;
    auto text = tintara().serialize(hue);
    // Pads with spaces after the closing brace. JSON allows white space there, so the text remains
    // valid at exactly the limit.
    text.resize(qel::k_max_preset_text, ' ');
    tintara engine;
    tintara_settings settings;
    ASSERT_TRUE(engine.deserialize(text, settings));
    EXPECT_EQ(settings.mode, 4);
    // One more white space character keeps the JSON valid, so the length is the only reason left
    // to refuse it.
    text += '\n';
    // Neither the text's mode 4 nor the default 0, so finding 2 afterwards shows that the refused
    // read changed nothing.
    settings.mode = 2;
    EXPECT_FALSE(engine.deserialize(text, settings));
    EXPECT_EQ(settings.mode, 2);
}
