// Drives the Tintara4 bundle through tintara-ofxhost: exports, description per host, instances and Load.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the host tool as a separate process through the shell and checks its printed text, its exit
// status and the log it leaves behind. The fixture gives a test an emptied home folder, one helper
// that builds and runs the command line, and another that reads golden files and logs as whole
// texts. Because the plug-in lives in the child process, it has been unloaded by the time the run
// helper returns, and tests share no plug-in state.
const std::string kBundle = std::string(TINTARA_BINARY_DIR) + "/plugins/Tintara4.ofx.bundle";
const std::string kHostTool = std::string(TINTARA_BINARY_DIR) + "/bin/tintara-ofxhost";
const std::string kGolden = std::string(TINTARA_SOURCE_DIR) + "/tests/ofx/golden/";

// Runs the host tool with HOME in a fresh folder, so the plug-in's log and configuration stay there.
struct Tintara4Bundle : ::testing::Test {
    std::string home;
    void SetUp() override {
        // The test's name keeps the folders apart. Whatever an earlier run left is removed first,
        // since its old log lines would satisfy the searches below.
        home = testing::TempDir() + "/tintara4_home_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
    }
    // An empty home_dir stands for the fixture's own folder. The status is what pclose returns, so
    // 0 means a normal exit with code 0, and -1 also covers a pipe that could not be opened. The
    // last argument is a shell redirection: the default drops the error stream, "2>&1" mixes it
    // into the result.
    std::string run(const std::string& arguments, int* status = nullptr, const std::string& home_dir = {},
                    const char* errors = "2>/dev/null") {
        // The arguments enter the shell line as they are, so callers put their own quotes around
        // paths that may hold spaces.
        const std::string command = "HOME='" + (home_dir.empty() ? home : home_dir) + "' '" + kHostTool +
                                    "' " + arguments + " " + errors;
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        const int rc = pipe ? pclose(pipe) : -1;
        if (status) *status = rc;
        return out;
    }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Tintara4Bundle, ExportsOnlyTheTwoEntryPointsAndCarriesItsVersion) {
    std::string out;
    FILE* pipe =
        popen(("nm -D --defined-only '" + kBundle + "/Contents/Linux-x86-64/Tintara4.ofx'").c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        // A line of nm reads "address type name", so the text after the last space is the name
        // with its newline. The list comes sorted by name, which fixes the order expected below.
        out += line.substr(line.rfind(' ') + 1);
    }
    if (pipe) pclose(pipe);
    EXPECT_EQ(out, "OfxGetNumberOfPlugins\nOfxGetPlugin\n");
    EXPECT_EQ(read_file(kBundle + "/Contents/Resources/version.txt"), "4.0.7\n");
}

// The golden texts were checked once against the effect's specified clips and fourteen parameters.
TEST_F(Tintara4Bundle, DescriptionDependsOnlyOnWhetherTheHostIsDaVinciResolve) {
    struct Case {
        const char* host;
        const char* context;
        const char* golden;
    };
    // The Resolve hosts carry "DaVinciResolve" at the start, inside and at the end of the name;
    // "davinciresolve" shows that case counts, and "DaVinci" that a part is not enough. Contexts
    // vary within one golden text, so they must not change the description.
    const Case cases[] = {
        {"DaVinciResolve", "filter", "tintara4_describe_resolve.txt"},
        {"Blackmagic DaVinciResolveLite", "general", "tintara4_describe_resolve.txt"},
        {"xDaVinciResolve", "paint", "tintara4_describe_resolve.txt"},
        {"Nuke", "filter", "tintara4_describe_other.txt"},
        {"davinciresolve", "filter", "tintara4_describe_other.txt"},
        {"DaVinci", "general", "tintara4_describe_other.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("describe --bundle '") + kBundle + "' --host-name '" + c.host +
                      "' --context " + c.context),
                  read_file(kGolden + c.golden))
            << c.host;
}

TEST_F(Tintara4Bundle, InstanceStartsAtTheDeclaredDefaultsAndClampsTheLutSize) {
    // The whole output is compared, so a parameter set or a message during creation fails the test
    // just like a wrong default.
    EXPECT_EQ(
        run("params --bundle '" + kBundle + "'"),
        "values\n  param_remote_quality: 1\n  param_lut_size: 64\n  SerializedDataParam: \nsets\nmessages\n");
    const std::string out =
        run("params --bundle '" + kBundle + "' --set param_lut_size=5 --set param_lut_size=99");
    // 5 is raised to the lower bound 17 and 99 is lowered to the upper bound 64, in the order of
    // the two --set arguments.
    EXPECT_NE(out.find("  user param_lut_size: 17\n  user param_lut_size: 64\n"), std::string::npos) << out;
}

// The plug-in's info lines, the shutdown lines among them, go to its log file; the host's output stays the
// host's.
TEST_F(Tintara4Bundle, InfoLinesStayInTheLogFile) {
    int status = -1;
    // Both streams are captured together, so a log line printed to either one is found.
    const std::string output = run("params --bundle '" + kBundle + "'", &status, {}, "2>&1");
    EXPECT_EQ(status, 0);
    const std::string log = read_file(home + "/Library/Application Support/Tintara/ofx.log");
    for (const char* line :
         {"~TintaraPluginOFX()", "TintaraOFXBase::~TintaraOFXBase", "Shutting down the logger."}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
        EXPECT_EQ(output.find(line), std::string::npos) << line << " reached the host's output:\n" << output;
    }
}

TEST_F(Tintara4Bundle, LoadStartsTheLogAndAnUnwritableLogFolderDoesNotFailIt) {
    const std::string product = home + "/Library/Application Support/Tintara";
    std::filesystem::create_directories(product);
    // The temporary stream closes at the end of this statement, so the setting is on disk before
    // the host tool starts.
    std::ofstream(product + "/config.ini") << "debug_log=true\n";
    int status = -1;
    run("params --bundle '" + kBundle + "'", &status);
    EXPECT_EQ(status, 0);
    const std::string log = read_file(product + "/ofx.log");
    for (const char* line :
         {"TintaraFactory::load()", "TintaraFactory::describeInContext()", "TintaraFactory::createInstance()",
          "TintaraPluginOFX Tintara 4.0.7", "TintaraFactory::unload()"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("Shutting down server..."), std::string::npos);  // nothing rendered, no server made
    // A HOME below a plain file: the log folder cannot be made, yet the plug-in loads and describes.
    const std::string blocked = home + "/plain_file";
    // A folder cannot be made below a plain file whatever the user's rights, so this also holds
    // for a test run as root.
    std::ofstream(blocked) << "x";
    EXPECT_FALSE(run("describe --bundle '" + kBundle + "'", &status, blocked + "/home").empty());
    EXPECT_EQ(status, 0);
}

}  // namespace
