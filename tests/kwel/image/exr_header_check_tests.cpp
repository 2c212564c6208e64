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
