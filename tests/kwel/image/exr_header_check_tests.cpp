// The OpenEXR header walk: complete headers pass, attributes claiming more bytes than the file are refused.
#include "kwel/image/exr_header_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/image_fixtures.h"
#include "tests/support/log_capture.h"

namespace {

using image_tests::make_fixture;
using image_tests::put32;

const std::string k_magic("\x76\x2f\x31\x01", 4);

std::string attribute(const std::string& name, const std::string& type, const std::string& value) {
    std::string s = name + '\0' + type + '\0';
    put32(s, static_cast<uint32_t>(value.size()));
    return s + value;
}

// Magic, version 2 with `flags`, then the headers as given.
std::string exr_file(uint32_t flags, const std::string& headers) {
    std::string s = k_magic;
    put32(s, 2 | flags);
    return s + headers;
}

bool fits(const std::string& bytes) {
    return kwel::image::exr_attributes_fit(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A string attribute whose size field claims 0x76000013 bytes in a file of a few dozen: found by the fuzzer,
// it made the library fill 2 GB and spend half a minute before reporting the end of the file.
std::string huge_string_attribute() {
    std::string s = exr_file(0, std::string("capDate\0string\0", 15));
    put32(s, 0x76000013);
    return s + "2026:12:16 11:59:58";
}

TEST(ExrHeaderCheck, CompleteHeadersPassAndOverlongAttributesAreRefused) {
    const std::string good = attribute("lineOrder", "lineOrder", std::string(1, '\0'));
    std::string negative = std::string("a\0int\0", 6);
    put32(negative, 0xFFFFFFFF);
    const struct {
        const char* name;
        std::string bytes;
        bool fits;
    } cases[] = {
        {"one attribute", exr_file(0, good + '\0'), true},
        {"pixel data after the header", exr_file(0, good + '\0' + std::string(64, '\x55')), true},
        {"two parts", exr_file(0x1000, good + '\0' + good + '\0' + '\0'), true},
        {"size claims 2 GB", huge_string_attribute(), false},
        {"negative size", exr_file(0, negative + "abcd" + '\0'), false},
        {"value cut short", exr_file(0, good.substr(0, good.size() - 1)), false},
        {"no terminating zero", exr_file(0, good), false},
        {"no attributes", exr_file(0, std::string(1, '\0')), false},
        {"empty type name", exr_file(0, std::string("a\0\0", 3) + std::string(4, '\0') + '\0'), false},
        {"name without end", exr_file(0, std::string(300, 'n')), false},
        {"second part claims too much", exr_file(0x1000, good + '\0' + negative + '\0' + '\0'), false},
        {"part list without its end", exr_file(0x1000, good + '\0' + good + '\0'), false},
        {"no parts", exr_file(0x1000, std::string(1, '\0')), false},
        {"magic only", k_magic, false},
        {"not OpenEXR", "P6\n1 1\n255\n" + std::string(3, '\0'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(fits(c.bytes), c.fits) << c.name;
}

// The library reads channel lists, previews, string vectors and fixed-size types by their contents or
// type, not by the size field: the walk must follow it, or a value it skips can hide a hostile attribute.
TEST(ExrHeaderCheck, ValuesAreWalkedTheWayTheLibraryReadsThem) {
    const std::string channel = std::string("R\0", 2) + std::string(16, '\x01');
    std::string huge_string = std::string("note\0string\0", 12);
    put32(huge_string, 0x76000013);
    // A channel list whose size field also covers a huge string attribute after its real end.
    std::string hiding_list = std::string("channels\0chlist\0", 16);
    put32(hiding_list, static_cast<uint32_t>(channel.size() + 1 + huge_string.size() + 4));
    hiding_list += channel + '\0' + huge_string + "abcd";
    // A box whose size field says 0: the library still reads its 16 bytes.
    std::string short_box = std::string("dataWindow\0box2i\0", 17);
    put32(short_box, 0);
    std::string preview = std::string("preview\0preview\0", 16), huge_preview = preview;
    put32(preview, 8 + 2 * 1 * 4);
    put32(preview, 2);
    put32(preview, 1);
    preview += std::string(8, '\x7f');
    put32(huge_preview, 8);
    put32(huge_preview, 0x10000);
    put32(huge_preview, 0x10000);
    std::string strings = std::string("names\0stringvector\0", 19), huge_strings = strings;
    put32(strings, 4 + 2 + 4 + 1);
    put32(strings, 2);
    strings += "ab";
    put32(strings, 1);
    strings += "c";
    put32(huge_strings, 8);
    put32(huge_strings, 0x7ffffff0);
    huge_strings += "abcd";
    const struct {
        const char* name;
        std::string bytes;
        bool fits;
    } cases[] = {
        {"channel list", exr_file(0, attribute("channels", "chlist", channel + channel + '\0') + '\0'), true},
        {"channel list hiding a huge string", exr_file(0, hiding_list + '\0'), false},
        {"box read by its type", exr_file(0, short_box + std::string(16, '\x02') + '\0'), true},
        {"box cut short", exr_file(0, short_box + std::string(15, '\x02')), false},
        {"preview", exr_file(0, preview + '\0'), true},
        {"preview claiming 16 GiB", exr_file(0, huge_preview + '\0'), false},
        {"string vector", exr_file(0, strings + '\0'), true},
        {"string vector claiming 2 GiB", exr_file(0, huge_strings + '\0'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(fits(c.bytes), c.fits) << c.name;
}

TEST(ExrHeaderCheck, FileWrittenByTheLibraryPasses) {
    EXPECT_TRUE(fits(make_fixture("oiio", "exr.exr").file));
}

TEST(ExrHeaderCheck, LoadRefusesTheHugeAttributeBeforeTheLibrarySizesIt) {
    const std::string path = testing::TempDir() + "/huge_attribute.exr";
    std::ofstream(path, std::ios::binary) << huge_string_attribute();
    LogCapture log;
    kwel::image::image img(1, 1, 3, glm::vec3(0));
    EXPECT_FALSE(img.load(path));
    EXPECT_EQ(log.count_containing("a header attribute is incomplete or larger than the file"), 2)
        << "both the library path and the own reader refuse it before reading";
}

}  // namespace
