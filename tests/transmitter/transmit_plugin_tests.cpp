// The plug-in's entry, Startup and Shutdown through the test editor: table, description, suites, failures.
#include <cstring>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "tests/support/child_process.h"

namespace {

const std::vector<std::string> k_suites = {"Premiere Playmod Audio Suite 4", "Premiere PPix Suite 1",
                                           "MediaCore Sequence Info Suite 9",
                                           "Premiere Threaded Work Suite 3", "Premiere Time Suite 1"};

using EntryTest = TransmitterTest;

TEST_F(EntryTest, ZeroFlagLeavesTheTableAndNonzeroFillsAllTwelveSlots) {
    tmCallbackTable table;
    std::memset(&table, 0x5A, sizeof(table));
    const tmCallbackTable before = table;
    EXPECT_EQ(host_.entry()(1, 0, nullptr, &table), 0);
    EXPECT_EQ(std::memcmp(&table, &before, sizeof(table)), 0);

    std::memset(&table, 0, sizeof(table));
    EXPECT_EQ(host_.entry()(1, 1, nullptr, &table), 0);
    const auto* slots = reinterpret_cast<void* const*>(&table);
    for (int i = 0; i < 12; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
}

// The host binds the plug-in through its entry alone; everything else stays hidden (read back by nm).
TEST_F(EntryTest, TheEntryIsTheOnlyExport) {
    std::string symbols;
    ASSERT_EQ(test_support::run_to_end({"/usr/bin/nm", "-D", "--defined-only", plugin_path()}, symbols), 0)
        << symbols;
    std::vector<std::string> names;
    for (const std::string& line : test_support::output_lines(symbols))
        names.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, std::vector<std::string>{"xTransmitEntry"}) << symbols;
}

TEST_F(EntryTest, StartupDescribesThePluginAndTouchesNothingElse) {
    ASSERT_EQ(startup(), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&host_.plugin_info());
    const auto int32_at = [&](std::size_t at) {
        int32_t value;
        std::memcpy(&value, bytes + at, 4);
        return value;
    };
    EXPECT_EQ(int32_at(41), 1);
    EXPECT_EQ(int32_at(45), 0);
    EXPECT_EQ(int32_at(49), 1);
    EXPECT_EQ(int32_at(53), 1);
    EXPECT_EQ(int32_at(57), 1);
    EXPECT_EQ(int32_at(577), 0);
    const std::string name = "Tintara Transmitter";
    for (std::size_t i = 0; i <= name.size(); ++i) {
        uint16_t unit;
        std::memcpy(&unit, bytes + 61 + 2 * i, 2);
        EXPECT_EQ(unit, i < name.size() ? static_cast<uint16_t>(name[i]) : 0) << "unit " << i;
    }
    const std::size_t name_end = 61 + 2 * (name.size() + 1);
    for (std::size_t at = 0; at < sizeof(tmPluginInfo); ++at) {
        const bool written = (at >= 41 && at < name_end) || (at >= 577 && at < 581);
        if (!written) {
            EXPECT_EQ(bytes[at], 0xAB) << "byte " << at;
        }
    }
    EXPECT_NE(static_cast<void*>(host_.std_parms().privatePluginData), nullptr);
    EXPECT_EQ(shutdown(), 0);
}

TEST_F(EntryTest, SuitesAreAcquiredAndReleasedInOrderAndShutdownRepeats) {
    ASSERT_EQ(startup(), 0);
    std::vector<std::string> expected;
    for (const auto& suite : k_suites) expected.push_back("acquire " + suite);
    EXPECT_EQ(host_.suite_log(), expected);
    EXPECT_EQ(host_.unreleased_suites(), 5);

    EXPECT_EQ(shutdown(), 0);
    for (const auto& suite : k_suites) expected.push_back("release " + suite);
    EXPECT_EQ(host_.suite_log(), expected);
    EXPECT_EQ(host_.unreleased_suites(), 0);
    EXPECT_EQ(static_cast<void*>(host_.std_parms().privatePluginData), nullptr);

    EXPECT_EQ(shutdown(), 0);  // a second Shutdown changes nothing
    EXPECT_EQ(host_.suite_log(), expected);
    EXPECT_EQ(table().DisposeInstance(&host_.std_parms(), &host_.instance()), 0);  // empty slot

    ASSERT_EQ(startup(), 0);  // a later Startup builds a new object
    EXPECT_EQ(host_.unreleased_suites(), 5);
    EXPECT_EQ(shutdown(), 0);
    EXPECT_TRUE(std::filesystem::exists(product_folder() / "adbpp.log"));  // without config.ini
}

TEST_F(EntryTest, SetupDialogAndNeedsResetAnswerZeroAndWriteNothing) {
    ASSERT_EQ(startup(), 0);
    EXPECT_EQ(table().SetupDialog(&host_.std_parms(), nullptr), 0);
    int32_t reset = 77;
    EXPECT_EQ(table().NeedsReset(&host_.std_parms(), &reset), 0);
    EXPECT_EQ(reset, 77);
    EXPECT_EQ(shutdown(), 0);
}

TEST_F(EntryTest, StartupFailsWhenAnySuiteIsMissingAndGivesBackTheOthers) {
    const std::pair<const char*, transmit_host::fault_kind> faults[] = {
        {"basic-suite", transmit_host::fault_kind::null},
        {"acquire-audio", transmit_host::fault_kind::code},
        {"acquire-ppix", transmit_host::fault_kind::null},
        {"acquire-sequence-info", transmit_host::fault_kind::code},
        {"acquire-threaded-work", transmit_host::fault_kind::null},
        {"acquire-time", transmit_host::fault_kind::code},
    };
    for (const auto& [operation, kind] : faults) {
        transmit_host::host editor;  // replaces the fixture's host as the current one for this case
        std::string error;
        ASSERT_TRUE(editor.load(plugin_path(), error)) << error;
        ASSERT_EQ(editor.call_entry(), 0);
        editor.set_fault(operation, kind);
        EXPECT_EQ(editor.table().Startup(&editor.std_parms(), &editor.plugin_info()), -1) << operation;
        EXPECT_EQ(static_cast<void*>(editor.std_parms().privatePluginData), nullptr) << operation;
        EXPECT_EQ(editor.unreleased_suites(), 0) << operation;
        EXPECT_EQ(editor.table().Shutdown(&editor.std_parms()), 0) << operation;
        const std::string log = log_text();
        EXPECT_NE(log.find(std::string(operation) == "basic-suite" ? "no basic suite" : "cannot acquire"),
                  std::string::npos)
            << operation << ": " << log;
    }
}

}  // namespace
