// Tests of the viewer's start-up words: the table, the first match winning, exact comparison.
#include <gtest/gtest.h>

#include <vector>

#include "remote/connect_device.h"

using qel::ConnectDevice;

namespace {
// Puts a program name in front, as in main's argument list. Unlike main's, the array has no
// closing null, so the count alone bounds it.
ConnectDevice source_of(std::vector<const char*> args) {
    args.insert(args.begin(), "RemoteTintara");
    return qel::startup_source(static_cast<int>(args.size()), args.data());
}
}  // namespace

TEST(StartupWords, EachWordPicksItsSource) {
    const struct {
        const char* word;
        ConnectDevice source;
    } table[] = {
        {"connect", ConnectDevice::Ofx},
        {"--connect", ConnectDevice::Ofx},
        {"resolve", ConnectDevice::Ofx},
        {"--resolve", ConnectDevice::Ofx},
        {"premiere", ConnectDevice::Transmitter},
        {"--premiere", ConnectDevice::Transmitter},
        {"transmitter", ConnectDevice::Transmitter},
        {"--transmitter", ConnectDevice::Transmitter},
    };
    for (const auto& row : table) EXPECT_EQ(source_of({row.word}), row.source) << row.word;
}

TEST(StartupWords, FirstMatchWinsAndOthersAreSkipped) {
    EXPECT_EQ(source_of({"--connect", "transmitter"}), ConnectDevice::Ofx);
    // The order of the arguments decides, not that of the table above: "transmitter" comes before
    // "connect" here and wins, after the unknown first word is passed over.
    EXPECT_EQ(source_of({"-psn_0_1234", "transmitter", "connect"}), ConnectDevice::Transmitter);
    EXPECT_EQ(source_of({nullptr, "resolve"}), ConnectDevice::Ofx) << "null entries are skipped";
}

TEST(StartupWords, NearMissesMatchNothing) {
    // Each word breaks an exact match in its own way, such as a capital letter, a trailing space
    // or an added "=1".
    for (const char* word : {"Connect", "--Transmitter", "connect ", "--connect=1", "screen", "capture", ""})
        EXPECT_EQ(source_of({word}), ConnectDevice::None) << '"' << word << '"';
    EXPECT_EQ(source_of({}), ConnectDevice::None);
    // With a count of zero the array must not be read, as it is null here.
    EXPECT_EQ(qel::startup_source(0, nullptr), ConnectDevice::None);
}
