// The viewer's command-line help: the usage, and the help of each start-up word.
#include "remote/viewer_usage.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "kwel/core/command_line.h"

namespace qel {

namespace {

namespace cl = kwel::core::command_line;

// Decides from the arguments whether the viewer should print help instead of starting. An answered
// request yields an exit status, and an empty optional tells the caller to go on. The usage text
// serves both requested help on standard output and errors on standard error, while the word table
// supplies the text for a single start-up word.
constexpr const char* k_program = "RemoteTintara";

constexpr const char* k_usage =
    "usage: RemoteTintara "
    "[connect|--connect|resolve|--resolve|premiere|--premiere|transmitter|--transmitter]\n"
    "                     [--quit-after-ms MS [--screenshot FILE]]\n"
    "  connect, resolve, ...     connect to the OpenFX plug-in at start\n"
    "  premiere, transmitter, ...  connect to the transmit plug-in at start\n"
    "  --quit-after-ms MS        close the window after MS milliseconds\n"
    "  --screenshot FILE         before closing, write the window as PNG\n"
    "Other arguments are ignored. \"RemoteTintara help WORD\" explains a start-up word.\n";

constexpr const char* k_timing =
    "  --quit-after-ms MS   close the window after MS milliseconds\n"
    "  --screenshot FILE    before closing, write the window as PNG\n";

// One help per start-up word; the words of one source share it.
struct word_help {
    std::vector<std::string_view> words;
    const char* what;
};

const word_help k_words[] = {
    {{"connect", "--connect", "resolve", "--resolve"},
     "Starts connected to the OpenFX plug-in (\"connect\", \"--connect\", \"resolve\" and \"--resolve\" are "
     "the same).\n"},
    {{"transmitter", "--transmitter", "premiere", "--premiere"},
     "Starts connected to the transmit plug-in (\"transmitter\", \"--transmitter\", \"premiere\" and "
     "\"--premiere\" are the same).\n"},
};

}  // namespace

std::optional<int> answer_viewer_help(int argc, const char* const* argv) {
    // The whole line is searched first, so -h or --help wins wherever it stands, even after "help
    // WORD" or in the place of an option's value.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::fputs(k_usage, stdout);
            return 0;
        }
    }
    // Only the first argument can be the help command: "connect help" starts the viewer. The count
    // is tested first because argv[1] is no usable string without arguments.
    if (argc < 2 || std::string_view(argv[1]) != "help") return std::nullopt;
    if (argc == 2) {
        std::fputs(k_usage, stdout);
        return 0;
    }
    if (argc > 3)
        return cl::usage_error(k_program, std::string("help takes one WORD, got \"") + argv[3] + "\"");
    const std::string word = argv[2];
    // The match is exact and case-sensitive, and the help is printed under the spelling the user
    // typed, not under the first word of its group.
    for (const word_help& help : k_words)
        for (const std::string_view w : help.words)
            if (w == word)
                return cl::print_command_help(k_program,
                                              {word, word + " [--quit-after-ms MS [--screenshot FILE]]",
                                               help.what + std::string(k_timing)});
    return viewer_usage_error("help: unknown word \"" + word +
                              "\" (connect, resolve, premiere or transmitter)");
}

int viewer_usage_error(const std::string& message) {
    // The message is passed as data for %s, so a percent sign in a word the user typed is printed
    // as it is.
    std::fprintf(stderr, "%s: %s\n%s", k_program, message.c_str(), k_usage);
    return 2;
}

}  // namespace qel
