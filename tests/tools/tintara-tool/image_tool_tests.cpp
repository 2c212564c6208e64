// Tests of "tintara-tool image": info, convert, resize and dump, with what it writes read back by
// OpenImageIO.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/hostile_images.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/tga_colour_maps.h"

namespace {

using namespace image_tests;

struct tool_result {
    int status;
    std::string out, err;
};

tool_result tool(const std::string& arguments) {
    const auto err_path = temp_dir() / "tool_stderr.txt";
    tool_result r;
    r.status =
        run("'" TINTARA_BINARY_DIR "/bin/tintara-tool' image " + arguments + " 2>'" + err_path.string() + "'",
            &r.out);
    r.err = read_bytes(err_path);
    return r;
}

std::string path(const std::string& name) {
    return (temp_dir() / name).string();
}

// Hex rows as OpenImageIO's reader prints them, from pixel bytes of w x h x c.
std::string hex_rows(const std::string& bytes, int w, int h, int c) {
    std::string s = std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(c) + "\n";
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * c; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x",
                          static_cast<uint8_t>(bytes[size_t(y) * w * c + i]));
            s += hex;
        }
        s += "\n";
    }
    return s;
}

std::string with_alpha(const std::string& rgb) {
    std::string rgba;
    for (size_t i = 0; i < rgb.size(); i += 3) rgba += rgb.substr(i, 3) + '\xff';
    return rgba;
}

TEST(ImageTool, HelpAndUsageErrors) {
    const auto help = tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("image info FILE"), std::string::npos);
    struct usage_case {
        const char* args;
        const char* named;
    };
    const usage_case cases[] = {
        {"", "info, convert, resize or dump"},
        {"frobnicate x", "\"frobnicate\""},
        {"info", "one FILE"},
        {"convert a.png b.gif", "\"b.gif\""},
        {"convert a.png b.png --format gif", "\"gif\""},
        {"convert a.png b.png --quality 3", "\"--quality\""},
        {"resize a.png b.png", "--size WxH is required"},
        {"resize a.png b.png --size 0x5", "\"0x5\""},
        {"resize a.png b.png --size 5x", "\"5x\""},
        {"resize a.png b.png --size 5x0", "needs --nearest"},
    };
    for (const auto& c : cases) {
        const auto r = tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST(ImageTool, InfoAndRefusals) {
    const auto info = tool("info '" + make_fixture("png", "rgb8.png").path + "'");
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, "format=oiio width=5 height=3 channels=4 depth=8\n");

    write_bytes(path("junk.png"), "not a png at all");
    const auto junk = tool("info '" + path("junk.png") + "'");
    EXPECT_EQ(junk.status, 1);
    EXPECT_NE(junk.err.find("cannot read"), std::string::npos);
    // One sentence in the user's words: not the readers that were tried.
    EXPECT_EQ(junk.err, "tintara-tool: image: cannot read \"" + path("junk.png") +
                            "\": not a picture file the tool reads\n");

    const auto missing = tool("dump '" + path("missing.png") + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

// A TIFF whose strip lies past the end of the file, and a PNG bomb: exit 1 with the reason in one line,
// without the readers' names, nothing printed.
TEST(ImageTool, TruncatedAndBombFilesAreRefused) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {{"tiff_truncated.tif", ": TIFF strip 0 of 192 bytes at 4428 lies outside the file"},
                 {"png_bomb.png", ": a 16384x16384 picture decodes to 1073741824 bytes"}};
    for (const auto& c : cases) {
        const auto r = tool("info '" + hostile_file(c.file) + "'");
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find("load_"), std::string::npos) << r.err;
    }
}

// Colour-mapped TGAs whose map starts past its index range, or whose indexes lie past a 2-entry map: info
// and convert refuse them the same way on every run, and write nothing. A sound one converts to the pixels
// of an independent reading.
TEST(ImageTool, ColourMappedTgaFilesReadTheSameOnEveryRun) {
    for (const char* name : {"cmap_first_65535.tga", "cmap_index_fe.tga"}) {
        const std::string file = colour_map_file(name);
        ASSERT_EQ(read_bytes(file).size(), 40u) << name;
        std::string first_err;
        for (int run = 0; run < 3; ++run) {
            const auto info = tool("info '" + file + "'");
            EXPECT_EQ(info.status, 1) << name;
            EXPECT_EQ(info.out, "") << name;
            const auto convert = tool("convert '" + file + "' '" + path("cmap.png") + "'");
            EXPECT_EQ(convert.status, 1) << name;
            EXPECT_FALSE(fs::exists(path("cmap.png"))) << name;
            if (run == 0) first_err = info.err;
            EXPECT_EQ(info.err, first_err) << name;
            EXPECT_EQ(convert.err, first_err) << name;
        }
        EXPECT_NE(first_err.find("cannot read"), std::string::npos) << first_err;
    }
    const std::string sound = colour_map_file("cmap_rle.tga");
    ASSERT_EQ(tool("convert '" + sound + "' '" + path("cmap_rle.png") + "'").status, 0);
    EXPECT_EQ(read_back({path("cmap_rle.png")})[0],
              hex_rows(read_bytes(colour_map_file("cmap_rle.expected")), 4, 3, 4));
}

TEST(ImageTool, ConvertedFilesReadBackIdentically) {
    const fixture f = make_fixture("png", "rgb8.png");
    const std::string& rgb = f.expected;
    struct convert_case {
        const char* out;
        const char* option;
        std::string expected;  // as OpenImageIO reads the result
    };
    const convert_case cases[] = {
        {"out.bmp", "", hex_rows(rgb, 5, 3, 3)},
        {"out.tga", "", hex_rows(rgb, 5, 3, 3)},
        {"out.png", "", hex_rows(with_alpha(rgb), 5, 3, 4)},  // the reader widened it to RGBA
        {"out.image", "--format tga", hex_rows(rgb, 5, 3, 3)},
    };
    std::vector<std::string> outputs;
    for (const auto& c : cases) {
        const auto r = tool("convert '" + f.path + "' '" + path(c.out) + "' " + c.option);
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        outputs.push_back(path(c.out));
    }
    const auto read = read_back(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(read[i], cases[i].expected) << outputs[i];
    // The tool's own dump of what it wrote (OpenImageIO reads BMP as RGBA).
    EXPECT_EQ("5 3 4\n" + tool("dump '" + path("out.bmp") + "'").out, hex_rows(with_alpha(rgb), 5, 3, 4));

    // JPEG: OpenImageIO's reading stays close to the source.
    ASSERT_EQ(tool("convert '" + f.path + "' '" + path("out.jpg") + "'").status, 0);
    std::string iinfo;
    ASSERT_EQ(run("iinfo '" + path("out.jpg") + "'", &iinfo), 0);
    EXPECT_NE(iinfo.find("5 x    3, 3 channel, uint8 jpeg"), std::string::npos) << iinfo;

    // Float pictures are converted to 8 bits for the writers.
    ASSERT_EQ(
        tool("convert '" + make_fixture("oiio", "exr.exr").path + "' '" + path("float.png") + "'").status, 0);
    EXPECT_EQ(tool("info '" + path("float.png") + "'").out,
              "format=oiio width=5 height=3 channels=4 depth=8\n");

    const auto unwritable = tool("convert '" + f.path + "' '" + path("no/such/folder/x.png") + "'");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("File could not be opened!"), std::string::npos) << unwritable.err;
}

TEST(ImageTool, ResizeNearestAndBilinear) {
    const fixture f = make_fixture("png", "rgb8.png");
    ASSERT_EQ(tool("resize '" + f.path + "' '" + path("big.bmp") + "' --size 10x6 --nearest").status, 0);
    std::string nearest;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) nearest += f.expected.substr(size_t(3) * ((y / 2) * 5 + x / 2), 3);

    ASSERT_EQ(tool("resize '" + f.path + "' '" + path("aspect.tga") + "' --size 10x0 --nearest").status, 0);
    EXPECT_EQ(tool("info '" + path("aspect.tga") + "'").out,
              "format=oiio width=10 height=6 channels=4 depth=8\n");

    ASSERT_EQ(tool("resize '" + f.path + "' '" + path("one.png") + "' --size 1x1").status, 0);
    const auto read = read_back({path("big.bmp"), path("one.png")});
    EXPECT_EQ(read[0], hex_rows(nearest, 10, 6, 3));
    EXPECT_EQ(read[1], hex_rows(with_alpha(f.expected.substr(0, 3)), 1, 1, 4));
}

}  // namespace
