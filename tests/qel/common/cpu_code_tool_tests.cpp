// tintara-tool cpu-code: raw buffers and PNG pictures in and out, size checks and usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_python.h"
#include "tests/support/tool_runner.h"

namespace {

// TEST_TMPDIR is used when set and not empty, otherwise /tmp. mkdtemp overwrites the six X
// characters in place, so it needs a writable string; the returned pointer refers to that string
// and is copied into the path before the string is destroyed.
std::filesystem::path make_temp_dir(const char* name) {
    const char* base = std::getenv("TEST_TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + "_XXXXXX";
    std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
    return mkdtemp(pattern.data());
}

std::string read_bytes(const std::filesystem::path& path) {
    std::stringstream s;
    // The temporary stream lives until the end of the full statement, long enough for its buffer
    // to be copied. A missing file gives an empty string.
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// The independent PNG peer (numpy + zlib): "write W H C RAW PNG" or "read PNG RAW"; one line "W H C",
// no lines on failure.
std::vector<std::string> png_peer(const std::string& arguments) {
    return test_support::run_python("tests/qel/common/png_peer.py " + arguments);
}

TEST(cpu_code_tool, codes_a_raw_buffer_and_checks_its_size) {
    const std::filesystem::path dir = make_temp_dir("cpu_code");
    const int w = 256, h = 128;
    // Every byte is zero, alpha included, so the 255 expected below for alpha must come from the
    // tool and not from the input.
    std::ofstream(dir / "black.raw", std::ios::binary) << std::string(w * h * 4, '\0');
    auto r =
        run_tintara_tool(dir, "cpu-code --in " + (dir / "black.raw").string() + " --out " +
                                  (dir / "out.raw").string() + " --size 256x128 --channels 4 --format u8");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = read_bytes(dir / "out.raw");
    ASSERT_EQ(out.size(), static_cast<std::size_t>(w * h * 4));
    // Row 64, column 200: 64 * 256 + 200 = 16584 pixels in, at 4 bytes each, is byte 66336.
    const auto* p = reinterpret_cast<const unsigned char*>(out.data()) + 4 * (64 * w + 200);
    EXPECT_EQ(p[0], 160);
    EXPECT_EQ(p[1], 61);
    EXPECT_EQ(p[2], 181);
    EXPECT_EQ(p[3], 255);

    // The same 131072-byte file is now declared with 3 channels, which needs 256 * 128 * 3 = 98304
    // bytes. The mismatch is a runtime failure, status 1, and must not leave an output file
    // behind.
    r = run_tintara_tool(dir, "cpu-code --in " + (dir / "black.raw").string() + " --out " +
                                  (dir / "o2.raw").string() + " --size 256x128 --channels 3 --format u8");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "o2.raw"));

    // Each bad option follows a complete set of good ones. Status 2 marks a usage error, as
    // opposed to status 1 for a failure at run time; the input "a" is never created.
    for (const char* bad : {"--size 0x5", "--channels 5", "--format f16", "--colour 1"}) {
        r = run_tintara_tool(
            dir, std::string("cpu-code --in a --out b --size 2x2 --channels 4 --format u8 ") + bad);
        EXPECT_EQ(r.status, 2) << bad;
        // The text up to the first blank is the option's name, such as "--size", and the message
        // has to contain it.
        EXPECT_NE(r.err.find(std::string(bad).substr(0, std::string(bad).find(' '))), std::string::npos)
            << bad << ": " << r.err;
    }
    std::filesystem::remove_all(dir);
}

// A picture read by the image library and written as PNG holds the bytes that the raw path gives for the
// same pixels in the layout the library delivered (RGBA when OpenImageIO reads it, else as stored).
TEST(cpu_code_tool, png_pictures_give_the_raw_paths_bytes) {
    const std::filesystem::path dir = make_temp_dir("cpu_code_png");
    const int w = 96, h = 64;
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        std::string pixels(std::size_t(w) * h * channels, '\0');
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const std::size_t p = i / channels, c = i % channels;
            // The value changes with column, row and channel, so swapped rows or channels would
            // show, and the last term adds uneven steps of 0 to 22. For p = 1, c = 1: 5 + 0 + 71 +
            // (2654435761 >> 13) % 23 = 5 + 71 + 3 = 79.
            const unsigned v = (p % w) * 5 + (p / w) * 3 + c * 71 + (p * 2654435761u >> 13) % 23;
            pixels[i] = static_cast<char>(channels == 4 && c == 3 ? 255 : v % 256);  // opaque
        }
        std::ofstream(dir / "in.raw", std::ios::binary) << pixels;
        // The peer prints one line on success and none on failure, so the line count serves as its
        // status.
        ASSERT_EQ(
            png_peer("write " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(channels) +
                     " " + (dir / "in.raw").string() + " " + (dir / "in.png").string())
                .size(),
            1u);

        // No size or channel options here: the picture itself supplies them.
        auto r = run_tintara_tool(
            dir, "cpu-code --in " + (dir / "in.png").string() + " --out " + (dir / "out.png").string());
        ASSERT_EQ(r.status, 0) << r.err;
        const auto shape = png_peer("read " + (dir / "out.png").string() + " " + (dir / "out.raw").string());
        ASSERT_EQ(shape.size(), 1u);
        int ow = 0, oh = 0, oc = 0;
        std::istringstream(shape[0]) >> ow >> oh >> oc;
        ASSERT_EQ(ow, w);
        ASSERT_EQ(oh, h);
        // A three-channel picture may come back with three or four channels; a four-channel one
        // must keep four.
        ASSERT_TRUE(oc == channels || oc == 4) << oc;

        std::string same_layout;  // the input pixels with alpha 255 added when the library gave RGBA
        for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
            // Takes the three colour bytes and skips any alpha. Nothing is lost, since
            // four-channel inputs were made with alpha 255, the value appended below.
            same_layout.append(pixels, p * channels, 3);
            if (oc == 4) same_layout += static_cast<char>(255);
        }
        std::ofstream(dir / "same.raw", std::ios::binary) << same_layout;
        // The string ends in "--out " so that both raw runs share their input and layout and
        // differ only in the target file.
        const std::string raw_args = "cpu-code --in " + (dir / "same.raw").string() + " --size " +
                                     std::to_string(w) + "x" + std::to_string(h) + " --channels " +
                                     std::to_string(oc) + " --out ";
        r = run_tintara_tool(dir, raw_args + (dir / "coded.raw").string());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string coded = read_bytes(dir / "coded.raw");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both buffers, up to 24576
        // binary bytes each, on a mismatch.
        EXPECT_TRUE(read_bytes(dir / "out.raw") == coded) << "picture path differs from the raw path";
        // Without this check a tool that copied its input unchanged would pass all the equalities.
        EXPECT_NE(coded, same_layout);

        // A raw buffer written as PNG holds the same bytes.
        r = run_tintara_tool(dir, raw_args + (dir / "coded.png").string());
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(png_peer("read " + (dir / "coded.png").string() + " " + (dir / "back.raw").string()).size(),
                  1u);
        EXPECT_TRUE(read_bytes(dir / "back.raw") == coded) << "raw to PNG path differs";
    }

    // A file no reader takes is a runtime failure with the reason; layout options need a raw input.
    std::ofstream(dir / "junk.png", std::ios::binary) << "not a picture at all";
    auto r = run_tintara_tool(
        dir, "cpu-code --in " + (dir / "junk.png").string() + " --out " + (dir / "o.png").string());
    // The arguments are valid and the file exists, so this is status 1, unlike the usage errors
    // that follow.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.png"));
    for (const char* option : {"--channels 4", "--format u16"}) {
        r = run_tintara_tool(dir, "cpu-code --in a.png --out b.png " + std::string(option));
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find(std::string(option).substr(0, std::string(option).find(' '))), std::string::npos)
            << r.err;
    }
    // The width is refused as a usage error that names the option; a.raw does not exist, so the
    // answer cannot depend on its contents.
    r = run_tintara_tool(dir, "cpu-code --in a.raw --out b.png --size 65536x2 --channels 3");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--size"), std::string::npos) << r.err;
    // A failed ASSERT returns before this line, so the folder stays behind with the files of the
    // failing step.
    std::filesystem::remove_all(dir);
}

}  // namespace
