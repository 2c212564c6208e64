// Built-in presets and packed tables against the independent Python/numpy reference.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <sstream>

#include "qel/common/tintara.h"
#include "qel/common/tintara_presets.h"
#include "qel/common/tintara_table.h"
#include "tests/support/run_python.h"

namespace {

// Runs the Python reference script once for the suite and checks the engine's built-in presets and
// packed tables against the lines it prints. SetUpTestSuite fills the static lines_, and both
// tests only read it. Each test picks its lines by their first word: name and stop lines describe
// the presets, while table lines hold a settings name followed by the packed entries in
// hexadecimal. The comparison is exact, so a difference of one bit fails.
class ReferenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lines_ = test_support::run_python("tests/qel/common/tintara_reference.py");
        ASSERT_FALSE(lines_.empty()) << "reference script failed";
    }
    static std::vector<std::string> lines_;
};
std::vector<std::string> ReferenceTest::lines_;

// std::stoul throws when the text holds no hex digit, so a word missing from the reference output
// fails the test instead of reading as 0.
std::uint32_t hex(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

std::vector<unsigned> packed(qel::tintara& engine, const qel::tintara_settings& settings) {
    std::vector<unsigned> table(qel::table_size);
    engine.process(settings, table.data());
    return table;
}

TEST_F(ReferenceTest, BuiltinNamesOrderAndStops) {
    std::map<int, std::vector<std::string>> stops;
    int names = 0;
    for (const auto& line : lines_) {
        std::istringstream in(line);
        std::string kind;
        int index = 0;
        in >> kind >> index;
        std::string rest;
        // The rest of the line still starts with the separating blank, which substr(1) drops; a
        // name with spaces stays whole.
        std::getline(in, rest);
        if (kind == "name") {
            EXPECT_EQ(qel::preset_name[index], rest.substr(1));
            ++names;
        } else if (kind == "stop") {
            stops[index].push_back(rest);
        }
    }
    EXPECT_EQ(names, qel::builtin_preset_count);
    for (int i = 0; i < qel::builtin_preset_count; ++i) {
        qel::tintara engine;
        engine.load_legacy_preset(i);
        // Fatal, because the loop below indexes indicators by the reference's count.
        ASSERT_EQ(engine.indicators.size(), stops[i].size()) << qel::preset_name[i];
        for (std::size_t k = 0; k < stops[i].size(); ++k) {
            const qel::indicator_data& s = engine.indicators[k];
            std::istringstream in(stops[i][k]);
            std::string pos, r, g, b, a;
            int locked, grey_up, grey_down, sharp_up, sharp_down;
            in >> pos >> r >> g >> b >> a >> locked >> grey_up >> grey_down >> sharp_up >> sharp_down;
            const std::string where = std::string(qel::preset_name[i]) + " stop " + std::to_string(k);
            // Floats are compared as bit patterns, 100.0f as 42c80000 for example, so even 0.0 and
            // -0.0 differ.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(s.pos), hex(pos)) << where;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(s.rgba.r), hex(r)) << where;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(s.rgba.g), hex(g)) << where;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(s.rgba.b), hex(b)) << where;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(s.rgba.a), hex(a)) << where;
            EXPECT_EQ(s.locked, locked != 0) << where;
            EXPECT_EQ(s.grayscale_up, grey_up != 0) << where;
            EXPECT_EQ(s.grayscale_down, grey_down != 0) << where;
            EXPECT_EQ(s.sharp_up, sharp_up != 0) << where;
            EXPECT_EQ(s.sharp_down, sharp_down != 0) << where;
            EXPECT_EQ(s.ind_id, -1) << where;
        }
    }
}

TEST_F(ReferenceTest, PackedTablesMatchEntryForEntry) {
    int tables = 0;
    for (const auto& line : lines_) {
        std::istringstream in(line);
        std::string kind, name;
        in >> kind >> name;
        if (kind != "table") continue;
        qel::tintara engine;
        qel::tintara_settings settings;
        // Eight is the length of the prefix. std::stoi stops at the first non-digit, so a suffix
        // after the index does no harm.
        if (name.rfind("builtin:", 0) == 0) engine.load_legacy_preset(std::stoi(name.substr(8)));
        if (name == "default-custom") settings.use_custom_range = true;
        if (name.ends_with("-blur3")) settings.blur = 3;
        const std::vector<unsigned> table = packed(engine, settings);
        for (int i = 0; i < qel::table_size; ++i) {
            std::string word;
            in >> word;
            ASSERT_EQ(table[i], hex(word)) << name << " entry " << i;
        }
        ++tables;
    }
    // Without this count, output lacking table lines would pass.
    EXPECT_EQ(tables, qel::builtin_preset_count + 3);
}

}  // namespace
