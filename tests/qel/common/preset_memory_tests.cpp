// Memory of a preset import at the size limit: reading the file and writing the text back (what
// "tintara-tool preset import" does) grows the resident memory by at most 64 times the text plus 64 MiB.
#include <gtest/gtest.h>

#include <string>

#include "qel/common/preset_text.h"
#include "qel/common/tintara.h"
#include "tests/support/preset_test_support.h"
#include "tests/support/resident_memory.h"

using qel::tintara;
using qel::tintara_settings;

namespace {

constexpr long long k_kib = 1024;

const std::string k_colours = R"({"custom_min_rgba": {}, "custom_max_rgba": {}, )";

// `head`, then `element` repeated with commas as often as the size limit allows, then `tail`.
std::string filling_the_limit(const std::string& head, const std::string& element, const std::string& tail) {
    std::string text = head;
    text.reserve(qel::k_max_preset_text);
    const std::size_t room = qel::k_max_preset_text - tail.size();
    for (bool first = true; text.size() + element.size() + 1 <= room; first = false) {
        if (!first) text += ',';
        text += element;
    }
    return text + tail;
}

using PresetMemory = TempDirTest;

}  // namespace

TEST_F(PresetMemory, ImportAtTheLimitStaysWithinSixtyFourTimesTheText) {
    if (!test_support::k_resident_memory_measurable) GTEST_SKIP() << "resident sizes say nothing here";
    const struct {
        const char* name;
        std::string text;
        std::size_t stops;  // at least
    } cases[] = {
        {"minimal stops", filling_the_limit(k_colours + R"("ranges": [)", R"({"rgba":{}})", "]}"), 300'000},
        {"stops with members no reader keeps",
         filling_the_limit(k_colours + R"("ranges": [)", R"({"rgba":{"x":[1,[2]]},"y":{}})", "]}"), 100'000},
        {"a large member no reader keeps",
         filling_the_limit(k_colours + R"("ranges": [{"rgba":{}}, {"rgba":{}}], "junk": [)", "0", "]}"), 2},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.text.size(), qel::k_max_preset_text) << c.name;
        const std::string file = write("limit.tn4", c.text);
        tintara engine;
        tintara_settings settings;
        ASSERT_TRUE(test_support::reset_peak_resident());
        const long long before = test_support::resident_kib();
        ASSERT_TRUE(engine.import_preset(file, settings)) << c.name;
        const std::string written = engine.serialize(settings);
        const long long growth = test_support::peak_resident_kib() - before;
        EXPECT_GE(engine.indicators.size(), c.stops) << c.name;
        EXPECT_FALSE(written.empty());
        const long long bound = 64 * static_cast<long long>(c.text.size()) / k_kib + 64 * k_kib;
        EXPECT_LE(growth, bound) << c.name << ": KiB above the resident size before the import";
    }
}
